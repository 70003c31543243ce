#pragma once

// Setting up the private Python environment with uv, its progress reported to the page.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "python_context.h"
#include "python_status.h"

namespace zentil::python {

inline constexpr const char* kSetupProgressEvent = "python-setup-progress";
inline constexpr const char* kPythonVersion = "3.12";
inline const std::vector<std::string> kBasePackages = {"numpy",    "pandas",   "openpyxl", "xlrd",
                                                       "matplotlib", "requests", "chardet",  "python-docx"};

// Payload of "python-setup-progress".
struct PythonSetupProgress {
  std::string stage;
  std::string message;
  float progress = 0;
  bool done = false;
  std::optional<std::string> error;

  // `progress` in its shortest 32-bit form: 0.1, not 0.10000000149011612.
  nlohmann::ordered_json to_json() const;
};

void emit_setup_progress(const PythonContext& ctx, const PythonSetupProgress& progress);

// Command `setup_python_env`: Python 3.12 through uv, the virtual environment, the base packages,
// then the status check, with progress events. One set-up runs at a time.
std::expected<PythonStatus, std::string> setup_python_env(const PythonContext& ctx);
// Command `install_python_packages`: "Installed: a, b".
CommandResult install_python_packages(const PythonContext& ctx, const std::vector<std::string>& packages);
// Command `cancel_python_setup`: ends running uv processes, removes the environment, sends
// "cancelled"; answers null.
CommandResult cancel_python_setup(const PythonContext& ctx);

}  // namespace zentil::python
