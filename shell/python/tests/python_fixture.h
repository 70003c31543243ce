/*
 * Gives each test a folder of its own and a PythonContext wired to it. The constructor points HOME
 * and PATH into the folder, the helpers put shell scripts where the manager looks for uv and
 * interpreters, and the context's callbacks collect output in `printed` and `events`. The
 * environment belongs to the whole process, so use one sandbox at a time; the next constructor
 * resets the variables it sets or clears.
 */
#pragma once

// A sandbox for the Python manager: its own HOME, a PATH holding only the fake system
// interpreters a test puts there, a fake `uv` beside a stand-in executable, and the console and
// events captured.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "python_context.h"
#include "python_jobs.h"

namespace zentil::python::test {

namespace fs = std::filesystem;

// The fake uv: logs each run, creates the environment's interpreter on "venv", and fails or
// stalls the step named by FAKE_UV_FAIL / FAKE_UV_SLOW.
inline constexpr const char* kFakeUv = R"SH(
log="$(/usr/bin/dirname "$0")/../uv.log"
echo "$*" >> "$log"
echo "mirror=$UV_PYTHON_INSTALL_MIRROR index=$UV_INDEX_URL" >> "$log"
[ "$FAKE_UV_SLOW" = "$1" ] && { echo $$ > "$log.pid"; /bin/sleep 30; }
[ "$FAKE_UV_FAIL" = "$1" ] && { echo "$1 went wrong" >&2; exit 2; }
case "$1" in
  --version) echo "uv 0.5.0 (fake)";;
  venv) /bin/mkdir -p "$2/bin"
        printf '#!/bin/sh\necho "%s"\n' "${FAKE_VENV_VERSION-Python 3.12.8}" > "$2/bin/python"
        /bin/chmod 755 "$2/bin/python";;
esac
exit 0
)SH";

class PythonSandbox {
 public:
  PythonSandbox() {
    static int counter = 0;
    // The process id separates test programs running side by side, the counter separates sandboxes
    // within one.
    root = fs::temp_directory_path() / ("zentil-python-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A folder left by an earlier process with the same id would bring in old logs and scripts.
    fs::remove_all(root);
    for (auto* sub : {"bin", "home", "path"}) fs::create_directories(root / sub);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("ZENTIL_FORCE_NO_PYTHON");
    ::unsetenv("FAKE_UV_FAIL");
    ::unsetenv("FAKE_UV_SLOW");
    ::setenv("PATH", (root / "path").c_str(), 1);
    ctx.sidecar_dir = root / "bin";
    ctx.print = [this](std::string_view text) {
      // A set-up may run on a second thread while the test reads, hence the lock here and in
      // console() and sent().
      std::lock_guard lock(mutex);
      printed.append(text);
    };
    ctx.emit = [this](std::string event, nlohmann::ordered_json payload) {
      std::lock_guard lock(mutex);
      // One string per event, name, space, then JSON, so tests can compare whole events including
      // field order.
      events.push_back(event + " " + payload.dump());
    };
    ctx.jobs = std::make_shared<PythonJobs>();
  }
  ~PythonSandbox() { fs::remove_all(root); }

  static void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement; a script still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  void install_uv(const std::string& body = kFakeUv) { write_script(root / "bin" / "uv", body); }
  void system_python(const std::string& name, const std::string& body) { write_script(root / "path" / name, body); }
  // Must match what get_python_env_dir() builds from the HOME set above.
  fs::path env_dir() const { return root / "home" / ".zentil" / "python-env"; }
  void make_venv(const std::string& body) { write_script(env_dir() / "bin" / "python", body); }

  // The fake uv logs two lines per run; this keeps the arguments and drops the "mirror=" line. No
  // log file means no runs.
  std::vector<std::string> uv_runs() const {
    std::vector<std::string> runs;
    std::ifstream in(root / "uv.log");
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("mirror=")) runs.push_back(line);
    return runs;
  }
  std::string uv_log() const {
    std::ifstream in(root / "uv.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string console() {
    std::lock_guard lock(mutex);
    return printed;
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex);
    return events;
  }

  fs::path root;
  PythonContext ctx;
  std::mutex mutex;
  std::string printed;
  std::vector<std::string> events;
};

}  // namespace zentil::python::test
