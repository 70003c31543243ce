#pragma once

// Whether the private Python environment is there and usable, as the page shows it.

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "python_context.h"
#include "zentil/common/record.h"

namespace zentil::python {

struct PythonStatus {
  bool installed = false;
  std::optional<std::string> python_path;
  std::optional<std::string> version;
  bool uv_available = false;

  static constexpr std::string_view record_name = "PythonStatus";
  static constexpr std::string_view record_doc = " Python environment status";
  static constexpr auto fields() {
    return std::tuple{record::field("installed", &PythonStatus::installed),
                      record::field("python_path", &PythonStatus::python_path),
                      record::field("version", &PythonStatus::version),
                      record::field("uv_available", &PythonStatus::uv_available)};
  }
};

inline constexpr const char* kNoHome = "Cannot determine home directory";

// HOME, else USERPROFILE (set and valid UTF-8; an empty value counts).
std::optional<std::string> home_directory();
// {home}/.zentil/python-env
std::expected<std::filesystem::path, std::string> get_python_env_dir();
// The managed interpreter: bin/python inside the environment.
std::expected<std::filesystem::path, std::string> venv_python_path();
// The path as text, anything not representable replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The first of "python3", "python" along PATH that runs code: its path and "Python x.y.z".
std::optional<std::pair<std::string, std::string>> find_system_python(const PythonContext& ctx);

// Command `check_python_status`: the status record.
std::expected<PythonStatus, std::string> check_python_status(const PythonContext& ctx);
// Command `get_python_path`: the managed interpreter's path, or "Python environment not set up".
CommandResult get_python_path();

}  // namespace zentil::python
