/*
 * Finds out which Python can be used and reports it as a PythonStatus. The managed interpreter
 * under the home directory comes first, and the system's Python on PATH is looked at only when
 * that file is absent. The set-up calls check_python_status() as its last step, and its path
 * helpers are shared with install and cancel, so a change of location here moves all of them.
 */
#include "python_status.h"

#include "uv_runner.h"
#include "zentil/common/env.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"
#include "zentil/common/utf8.h"

namespace zentil::python {
namespace {

// Running real code, rather than asking for --version, shows that the interpreter can execute a
// script.
constexpr const char* kProbeScript =
    "import sys; print(f'Python {sys.version_info.major}.{sys.version_info.minor}.{sys.version_info.micro}')";

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool is_present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Some("…") / None, the way the version is shown in the console.
std::string debug_rendering(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + zentil::text::debug_quote(*text) + ")";
}

}  // namespace

std::optional<std::string> home_directory() {
  // An empty HOME is taken as it is and USERPROFILE is not tried. The environment path then
  // becomes the relative ".zentil/python-env", which cancel_python_setup() refuses to delete.
  if (auto home = env::get("HOME")) return home;
  return env::get("USERPROFILE");
}

std::expected<std::filesystem::path, std::string> get_python_env_dir() {
  auto home = home_directory();
  if (!home) return std::unexpected(std::string(kNoHome));
  return std::filesystem::path(*home) / ".zentil" / "python-env";
}

std::expected<std::filesystem::path, std::string> venv_python_path() {
  auto dir = get_python_env_dir();
  if (!dir) return dir;
  return *dir / "bin" / "python";
}

std::string path_text(const std::filesystem::path& path) { return utf8::from_lossy(path.native()); }

std::optional<std::pair<std::string, std::string>> find_system_python(const PythonContext& ctx) {
  // python3 is preferred; a name that is not found, does not start, times out, fails or prints
  // nothing gives way to the next one.
  for (const char* name : {"python3", "python"}) {
    const auto found = process::find_in_path(name);
    if (!found) continue;
    const std::string path = path_text(*found);
    auto probe = process::run({.program = *found, .args = {"-c", kProbeScript}}, {.limit = ctx.probe_limit});
    if (!probe) continue;
    if (probe->timed_out || !probe->status.success()) {
      ctx.print("⚠️  Python at " + path + " exists but cannot execute code\n");
      continue;
    }
    std::string version(text::trim(utf8::from_lossy(probe->stdout_bytes)));
    if (version.empty()) continue;
    // Gives the version one form: "3.12.8" becomes "Python 3.12.8", and text that already has the
    // prefix stays.
    if (!version.starts_with("Python ")) version = "Python " + version;
    ctx.print("✅ Found system Python at: " + path + " (version: " + version + ")\n");
    return std::make_pair(path, version);
  }
  ctx.print("⚠️  No system Python found\n");
  return std::nullopt;
}

std::expected<PythonStatus, std::string> check_python_status(const PythonContext& ctx) {
  PythonStatus status;
  status.uv_available = check_uv_available(ctx);
  ctx.print(std::string("🔍 Checking Python status... (uv_available: ") + (status.uv_available ? "true" : "false") +
            ")\n");

  // The switch hides only the system's Python. With a managed interpreter present the normal check
  // goes on, so a set-up can still be seen to succeed.
  if (env::get("ZENTIL_FORCE_NO_PYTHON") == "1") {
    auto venv = venv_python_path();
    if (!venv) return std::unexpected(venv.error());
    if (!is_present(*venv)) {
      ctx.print("⚠️  [DEBUG] ZENTIL_FORCE_NO_PYTHON=1 — pretending Python is not installed\n");
      return status;
    }
  }

  auto venv = venv_python_path();
  if (!venv) return std::unexpected(venv.error());
  const std::string venv_text = path_text(*venv);
  ctx.print("🔍 Checking Zentil venv at: " + venv_text + "\n");

  if (is_present(*venv)) {
    std::optional<std::string> version;
    // The file's presence decides `installed`; a run that does not start or times out only leaves
    // the version unset.
    auto run = process::run({.program = *venv, .args = {"--version"}}, {.limit = ctx.probe_limit});
    if (run && !run->timed_out) {
      if (std::string out(text::trim(utf8::from_lossy(run->stdout_bytes))); !out.empty()) {
        version = out;
      } else if (std::string err(text::trim(utf8::from_lossy(run->stderr_bytes))); !err.empty()) {
        version = err;
      }
    }
    ctx.print("✅ Found Zentil Python: " + venv_text + " (version: " + debug_rendering(version) + ")\n");
    status.installed = true;
    status.python_path = venv_text;
    status.version = version;
    return status;
  }

  ctx.print("🔍 Checking system Python...\n");
  if (auto system = find_system_python(ctx)) {
    status.installed = true;
    status.python_path = system->first;
    status.version = system->second;
    return status;
  }
  ctx.print("❌ No Python installation found\n");
  return status;
}

// Answers only for the managed interpreter; a system Python is not offered here, even if
// check_python_status() reports one.
CommandResult get_python_path() {
  auto venv = venv_python_path();
  if (!venv) return std::unexpected(venv.error());
  if (!is_present(*venv)) return std::unexpected(std::string("Python environment not set up"));
  return nlohmann::ordered_json(path_text(*venv));
}

}  // namespace zentil::python
