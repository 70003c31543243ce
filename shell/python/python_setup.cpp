/*
 * Builds the private Python environment by running uv step by step, adds packages to it and
 * removes it on cancel. A set-up takes the single slot in PythonJobs, notes the generation, then
 * goes through interpreter, venv, base packages and status check, sending an event as a step opens
 * and asking after a uv run whether the generation has moved. Cancel raises the generation and
 * ends the uv processes before it deletes the folder, and the set-up learns of it from the changed
 * number.
 */
#include "python_setup.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "python_jobs.h"
#include "python_status.h"
#include "uv_runner.h"
#include "zentil/common/os_error.h"

namespace zentil::python {
namespace {

constexpr const char* kCancelledByUser = "Installation cancelled by user";

// The float's shortest decimal form read back as a double, so any JSON writer prints it short.
nlohmann::ordered_json shortest(float value) {
  // JSON has no infinity or NaN, so such a value becomes null.
  if (!std::isfinite(value)) return nullptr;
  char buf[32];
  // A plain cast of 0.4f gives 0.4000000059604645; to_chars writes "0.4" for the float, which
  // reads back as the double 0.4. to_chars adds no terminating null, so the text is cut at `end`.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return static_cast<double>(value);
  return std::strtod(std::string(buf, end).c_str(), nullptr);
}

void send(const PythonContext& ctx, std::string stage, std::string message, float progress) {
  emit_setup_progress(ctx, {std::move(stage), std::move(message), progress, false, std::nullopt});
}

// Clears the running flag however the set-up ends.
struct SetupSlot {
  explicit SetupSlot(PythonJobs* jobs) : jobs(jobs) {}
  ~SetupSlot() {
    if (jobs) jobs->end_setup();
  }
  PythonJobs* jobs;
};

}  // namespace

nlohmann::ordered_json PythonSetupProgress::to_json() const {
  nlohmann::ordered_json j;
  j["stage"] = stage;
  j["message"] = message;
  j["progress"] = shortest(progress);
  j["done"] = done;
  j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return j;
}

void emit_setup_progress(const PythonContext& ctx, const PythonSetupProgress& progress) {
  if (!ctx.emit) return;
  try {
    ctx.emit(kSetupProgressEvent, progress.to_json());
  } catch (...) {
    // A failed delivery never fails the command.
  }
}

std::expected<PythonStatus, std::string> setup_python_env(const PythonContext& ctx) {
  PythonJobs* jobs = ctx.jobs.get();
  if (jobs && !jobs->begin_setup()) return std::unexpected(std::string("Python setup is already running"));
  // Built only after begin_setup() succeeded: a refused call must not clear the flag of the set-up
  // that is running. From here every return frees the slot.
  SetupSlot slot(jobs);
  // Read before the first uv run, so that a cancel at any later point changes the number. Without
  // jobs, cancelled() stays false.
  const auto generation = jobs ? jobs->generation() : 0;
  auto cancelled = [&] { return jobs && jobs->cancelled_since(generation); };
  auto uv = [&](const std::vector<std::string>& args) { return run_uv(ctx, args, generation); };

  const bool uv_ready = check_uv_available(ctx);
  // Asked before uv_ready, so a cancel during the check is reported as a cancel and not as a
  // missing uv.
  if (cancelled()) return std::unexpected(std::string(kCancelledByUser));
  if (!uv_ready) return std::unexpected(std::string("uv 工具不可用，请重新安装 Zentil。"));

  send(ctx, "install", "Installing Python...", 0.1f);
  ctx.print(std::string("🐍 Installing Python ") + kPythonVersion + " via uv...\n");
  if (auto r = uv({"python", "install", kPythonVersion}); !r)
    return std::unexpected(cancelled() ? kCancelledByUser : "Failed to install Python: " + r.error());
  ctx.print("✅ Python installed\n");
  // Catches a cancel that arrives when uv has already ended well; without it the next step would
  // start after the cancel.
  if (cancelled()) return std::unexpected(std::string(kCancelledByUser));

  send(ctx, "venv", "Creating virtual environment...", 0.4f);
  auto dir = get_python_env_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::string dir_text = path_text(*dir);
  ctx.print("📦 Creating venv at " + dir_text + "\n");
  // Only the parent is created here; the environment folder itself is left to uv, and --clear lets
  // it replace one from an earlier run.
  if (auto parent = dir->parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected("Failed to create directory: " + os_error_text(ec));
  }
  if (auto r = uv({"venv", dir_text, "--python", kPythonVersion, "--clear"}); !r)
    return std::unexpected(cancelled() ? kCancelledByUser : "Failed to create venv: " + r.error());
  ctx.print("✅ Virtual environment created\n");
  if (cancelled()) return std::unexpected(std::string(kCancelledByUser));

  send(ctx, "packages", "Installing base packages...", 0.6f);
  std::string listed;
  // Builds the quoted list for the console: "numpy", then "numpy", "pandas", and so on.
  for (const auto& name : kBasePackages) listed += (listed.empty() ? "\"" : ", \"") + name + "\"";
  ctx.print("📦 Installing base packages: [" + listed + "]\n");
  std::vector<std::string> args{"pip", "install", "--python", dir_text};
  args.insert(args.end(), kBasePackages.begin(), kBasePackages.end());
  if (auto r = uv(args); !r)
    return std::unexpected(cancelled() ? kCancelledByUser : "Failed to install packages: " + r.error());
  ctx.print("✅ Base packages installed\n");
  if (cancelled()) return std::unexpected(std::string(kCancelledByUser));

  send(ctx, "verify", "Verifying installation...", 0.9f);
  // The answer is the status as checked now, not an assumption drawn from the uv results.
  auto status = check_python_status(ctx);
  if (!status) return std::unexpected(status.error());
  if (status->installed) {
    emit_setup_progress(ctx, {"done", "Python environment ready!", 1.0f, true, std::nullopt});
    ctx.print("🎉 Python environment setup complete\n");
  } else {
    // A failed verification is told through the event's error field, while the command still
    // returns a status with installed false.
    emit_setup_progress(ctx, {"verify", "Installation verification failed", 0.9f, false, "安装验证失败，请重试"});
    ctx.print("❌ Python environment setup verification failed\n");
  }
  return status;
}

CommandResult install_python_packages(const PythonContext& ctx, const std::vector<std::string>& packages) {
  auto dir = get_python_env_dir();
  if (!dir) return std::unexpected(dir.error());
  const std::string dir_text = path_text(*dir);
  std::error_code ec;
  if (!std::filesystem::exists(*dir, ec))
    return std::unexpected(std::string("Python environment not set up. Run setup first."));
  std::vector<std::string> args{"pip", "install", "--python", dir_text};
  args.insert(args.end(), packages.begin(), packages.end());
  // A cancel from now on ends this install's uv as well.
  const auto generation = ctx.jobs ? std::optional(ctx.jobs->generation()) : std::nullopt;
  if (auto r = run_uv(ctx, args, generation); !r) return std::unexpected(r.error());
  std::string installed = "Installed: ";
  // The separator goes before every name but the first, so an empty list gives just "Installed: ".
  for (size_t i = 0; i < packages.size(); ++i) installed += (i ? ", " : "") + packages[i];
  return nlohmann::ordered_json(installed);
}

CommandResult cancel_python_setup(const PythonContext& ctx) {
  ctx.print("🗑️  Canceling Python installation and cleaning up...\n");
  auto dir = get_python_env_dir();
  if (!dir) return std::unexpected(dir.error());
  // Never delete relative to wherever the process happens to run.
  if (!dir->is_absolute()) return std::unexpected(std::string(kNoHome));
  // Comes after both path checks, so a refused cancel leaves running work alone, and before the
  // removal, so that no tracked uv is still writing into the folder.
  if (ctx.jobs) ctx.jobs->cancel_all();

  std::error_code ec;
  if (std::filesystem::exists(*dir, ec)) {
    std::filesystem::remove_all(*dir, ec);
    if (ec) return std::unexpected("Failed to remove Python environment: " + os_error_text(ec));
    ctx.print("✅ Removed partial installation at: " + path_text(*dir) + "\n");
  }
  // Sent even when there was no folder to remove, so the page can leave its progress view in
  // either case.
  emit_setup_progress(ctx, {"cancelled", "Installation cancelled", 0.0f, false, kCancelledByUser});
  ctx.print("✅ Python installation cancelled and cleaned up\n");
  return nullptr;
}

}  // namespace zentil::python
