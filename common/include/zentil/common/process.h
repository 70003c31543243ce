#pragma once

// Child processes: spawn with piped, line-wise output; kill the whole process group; wait with a
// time limit; run to completion.
//
// Every child starts in a process group of its own and gets SIGKILL when the application dies
// (PR_SET_PDEATHSIG). The kernel sends that signal when the *thread* that forked the child ends,
// so all forks happen on one long-lived spawner thread that lives as long as the process.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentil::process {

class Ledger;

// The first executable file called `name` along PATH; a name with a slash is returned as is.
std::optional<std::filesystem::path> find_in_path(const std::string& name);

struct SpawnOptions {
  std::filesystem::path program;  // a path, or a bare name looked up along PATH
  std::vector<std::string> args;  // without the program name
  // Added to the inherited environment in this order; a name already there is replaced.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> env_remove;
  std::optional<std::filesystem::path> cwd;
  // Records the child's process group there (with its marker) until the child is reaped.
  std::shared_ptr<Ledger> ledger;
};

enum class Stream { Stdout, Stderr };

// A line still unfinished after this many bytes is handed on without its terminator, so a
// child that never writes one cannot make the reader hold more.
inline constexpr std::size_t kMaxPendingLine = 64 * 1024;

// One output piece: the bytes up to and including the first "\n" buffered so far, or, when none
// has arrived, the first "\r"; a piece without a terminator is the start of a line over
// kMaxPendingLine (the rest follows) or the last piece of a stream. Called on the child's
// reader thread, one call at a time.
using LineHandler = std::function<void(Stream, std::string_view)>;

struct ExitStatus {
  std::optional<int> code;    // exit code when the process exited
  std::optional<int> signal;  // terminating signal when it was killed
  bool success() const { return code && *code == 0; }
};

class Child {
 public:
  struct State;
  explicit Child(std::shared_ptr<State> state);
  // Dropping the handle neither kills nor waits: the child and its output readers go on.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const;
  // SIGKILL to the child's whole process group; nothing happens once the child has been reaped.
  void kill();
  // The exit status, or nothing when the child still runs after `limit`.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  ExitStatus wait();
  // True once both output streams have ended and every piece has been handed on.
  bool wait_output_for(std::chrono::milliseconds limit);
  // Writes to the child's standard input; false when it is closed.
  bool write_stdin(std::string_view bytes);
  void close_stdin();

 private:
  std::shared_ptr<State> state_;
};

// Starts the program with piped standard input, output and error. The error is the system's
// text for a program that cannot be started ("No such file or directory (os error 2)").
std::expected<std::unique_ptr<Child>, std::string> spawn(const SpawnOptions& options,
                                                         LineHandler on_line);

struct RunOptions {
  // Kill the process group after this long; nothing means no limit.
  std::optional<std::chrono::milliseconds> limit;
  // Append one "\n" after every collected piece (the form some callers report).
  bool newline_after_each_piece = false;
  // Bytes kept of each stream; the rest is read and dropped.
  std::size_t max_output = static_cast<std::size_t>(-1);
  // Called with the child once it runs, e.g. to keep it for cancellation.
  std::function<void(const std::shared_ptr<Child>&)> on_started;
};

struct RunResult {
  std::string stdout_bytes;
  std::string stderr_bytes;
  ExitStatus status;
  bool timed_out = false;
  // Exited with code 0 within the limit.
  bool succeeded() const { return !timed_out && status.success(); }
};

// Runs the program to its end and collects both streams; standard input is closed at once.
std::expected<RunResult, std::string> run(const SpawnOptions& options, const RunOptions& run_options = {});

// Starts a child meant to outlive the application (a handler the desktop opens, the
// application started again): a session of its own, no parent-death signal, no pipes (it
// shares this process's standard streams), the environment inherited, no blocked signals.
// `program` is a path, or a bare name looked up along PATH; `argv` is the whole argument
// vector, argv[0] included (the program itself when empty). A background thread reaps it.
// The error is the system's text.
std::expected<pid_t, std::string> spawn_detached(const std::filesystem::path& program,
                                                 std::vector<std::string> argv = {});

}  // namespace zentil::process
