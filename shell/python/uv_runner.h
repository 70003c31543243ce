#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "python_context.h"

namespace zentil::python {

// Where uv downloads Python builds and packages from, whatever the user's environment says.
inline constexpr const char* kUvPythonInstallMirror = "https://www.zentil.ai/downloads/python";
inline constexpr const char* kUvIndexUrl = "https://mirrors.aliyun.com/pypi/simple";

// Runs the uv sidecar with `args` to its end: its standard output on exit code 0, else
// "uv command failed: " and its standard error. With a generation the run can be cancelled
// through the context's jobs.
std::expected<std::string, std::string> run_uv(const PythonContext& ctx, const std::vector<std::string>& args,
                                               std::optional<std::uint64_t> generation = std::nullopt);

// True when "uv --version" runs and succeeds; prints one line either way.
bool check_uv_available(const PythonContext& ctx);

}  // namespace zentil::python
