#pragma once

// What the Python environment manager needs from the application, injected so that tests run
// without a window. The set-up step builds one PythonContext and hands it to every command:
//   PythonContext ctx{.sidecar_dir = <folder of the executable>,
//                     .print = [](std::string_view t) { write to standard output },
//                     .emit = <event emission to every web view>,
//                     .jobs = std::make_shared<PythonJobs>()};   // one per process
// Command bodies (python_status.h, python_setup.h), each answering its result or the error text:
//   check_python_status(ctx)   async      get_python_path()                sync
//   setup_python_env(ctx)      async      install_python_packages(ctx, packages)  async
//   cancel_python_setup(ctx)   async
// They block their worker thread while uv or an interpreter runs (uv runs have no time limit).

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zentil::python {

class PythonJobs;

// Ordered, so that a payload keeps its fields in declaration order on the way to the page.
using EventEmitter = std::function<void(std::string event, nlohmann::ordered_json payload)>;
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

struct PythonContext {
  // The folder of the running executable, where the sidecar `uv` lives.
  std::expected<std::filesystem::path, std::string> sidecar_dir;
  // Standard output; each call gets whole lines, line break included.
  std::function<void(std::string_view)> print;
  EventEmitter emit;
  std::shared_ptr<PythonJobs> jobs;
  // Each run of an interpreter to learn its version is stopped after this long.
  std::chrono::milliseconds probe_limit{10'000};
};

}  // namespace zentil::python
