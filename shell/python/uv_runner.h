#pragma once

// Running uv: which one, where it downloads from, and runs that can be cancelled.

#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "python_context.h"

namespace zentil::python {

// Where uv downloads Python builds and packages from, whatever the user's environment says.
inline constexpr const char* kUvPythonInstallMirror = "https://www.zentil.ai/downloads/python";
inline constexpr const char* kUvIndexUrl = "https://mirrors.aliyun.com/pypi/simple";

struct UvProgram {
  std::filesystem::path path;
  bool from_path = false;  // not bundled: the first `uv` along PATH
};

// The uv to run: the one beside the executable when it is there, else the first one on PATH (a
// build from source ships none), else the bundled name, whose run then fails with the system's text.
std::expected<UvProgram, std::string> locate_uv(const PythonContext& ctx);

// Runs the uv sidecar with `args` to its end: its standard output on exit code 0, else
// "uv command failed: " and its standard error. With a generation the run can be cancelled
// through the context's jobs.
std::expected<std::string, std::string> run_uv(const PythonContext& ctx, const std::vector<std::string>& args,
                                               std::optional<std::uint64_t> generation = std::nullopt);

// True when "uv --version" runs and succeeds; prints one line either way.
bool check_uv_available(const PythonContext& ctx);

}  // namespace zentil::python
