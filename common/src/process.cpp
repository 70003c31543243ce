/*
 * Starts child processes, feeds their input, collects their output and waits for their end. spawn
 * prepares arguments, environment and pipes, has the Spawner thread fork, and learns through a
 * pipe whether exec worked. Two detached threads then serve the child: one reaps it, the other
 * reads its output and calls the line handler. They share a State with the Child handle, whose
 * mutex and condition variable carry the exit and the end of output as two separate events. run
 * builds a complete call with a time limit on top of this, while spawn_detached goes its own way
 * and leaves the program to itself.
 */
#include "zentil/common/process.h"

#include "zentil/common/os_error.h"
#include "zentil/common/process_ledger.h"

#include <fcntl.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace zentil::process {
namespace {

// Everything the forked child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed.
struct ForkPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
  int error_fd = -1;  // the child writes its errno here when exec fails
  int hold_fd = -1;   // when set, the child waits for one byte here before it runs anything
  pid_t parent = 0;
};

// dup2 gives the copy no close-on-exec flag, but does nothing when both numbers are equal; then
// the flag must be cleared by hand or exec would close the descriptor.
void put_on(int fd, int target) {
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

[[noreturn]] void exec_child(const ForkPlan& plan) {
  // A process group of its own lets Child::kill reach the child's descendants with one killpg.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died between the fork and the prctl call.
  if (getppid() != plan.parent) _exit(127);
  // spawn sends this byte once the ledger holds the child, so nothing of the program runs
  // unrecorded.
  if (plan.hold_fd >= 0) {
    char go = 0;
    ssize_t got;
    while ((got = read(plan.hold_fd, &go, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) _exit(127);
  }
  put_on(plan.stdin_fd, 0);
  put_on(plan.stdout_fd, 1);
  put_on(plan.stderr_fd, 2);
  // Marks the descriptors from 3 up instead of closing them, as error_fd is still needed if exec
  // fails. A successful exec closes them all, and the parent sees end of file on the report pipe.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // The signal mask and ignored signals survive exec. The Spawner thread blocks all signals, so
  // without this the program would start with them blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  int err = 0;
  if (plan.cwd != nullptr && chdir(plan.cwd) != 0) {
    err = errno;
  } else {
    execve(plan.path, plan.argv, plan.envp);
    err = errno;
  }
  [[maybe_unused]] auto n = write(plan.error_fd, &err, sizeof err);
  // _exit and not exit: the parent's exit handlers and unflushed stream buffers were copied by the
  // fork and must not run or be written here.
  _exit(127);
}

// The one thread that forks every child, so that the parent-death signal is tied to the life of
// the process rather than to whichever worker happened to spawn.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner;  // never destroyed: its thread lives to the end
    return *spawner;
  }

  // The child's pid, or the fork's errno as a negative number.
  pid_t fork_child(const ForkPlan& plan) {
    // The queue holds a pointer to this local object. The wait in result.get() keeps it and the
    // plan alive until the loop has answered.
    Job job{&plan, {}};
    auto result = job.done.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  struct Job {
    const ForkPlan* plan;
    std::promise<pid_t> done;
  };

  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    // Keeps the process's signal handlers off this thread, and also out of the child between fork
    // and exec.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      const pid_t pid = fork();
      // exec_child does not return, so the child never goes on with this loop.
      if (pid == 0) exec_child(*job->plan);
      job->done.set_value(pid < 0 ? -errno : pid);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
};

struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int fds[2];
    // Close-on-exec keeps these ends out of programs started elsewhere at the same time; the
    // child's own standard streams are copies made by put_on.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_both() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

// Starts from this process's environment, then removes, then sets, so a name in both env_remove
// and env ends up set. The old entry is dropped before the new one is added, which leaves no
// duplicates of a name that is set.
std::vector<std::string> environment_for(const SpawnOptions& options) {
  std::vector<std::string> entries;
  auto remove = [&](const std::string& name) {
    std::erase_if(entries, [&](const std::string& e) {
      // The '=' must follow at once, so removing PATH leaves PATH_EXTRA=1 alone.
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  for (const auto& name : options.env_remove) remove(name);
  for (const auto& [name, value] : options.env) {
    remove(name);
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// Splits buffered bytes into pieces: up to the first "\n", else up to the first "\r". What was
// left over from the last call holds neither, so only the bytes from `scanned` on are searched;
// an unfinished line longer than kMaxPendingLine is handed on as it is.
void hand_on_pieces(std::string& buffer, size_t scanned, Stream stream, const LineHandler& on_line, bool at_end) {
  size_t start = 0;
  for (;;) {
    const size_t from = std::max(start, scanned);
    if (from >= buffer.size()) break;
    size_t end = buffer.find('\n', from);
    // A "\r" ends a piece only when no "\n" follows in the buffer: "a\rb\nc\rd" gives "a\rb\n" and
    // "c\r", and "d" stays for the next call.
    if (end == std::string::npos) end = buffer.find('\r', from);
    if (end == std::string::npos) break;
    // The view points into the buffer, which is cut below, so a handler must copy what it wants to
    // keep.
    on_line(stream, std::string_view(buffer).substr(start, end + 1 - start));
    start = end + 1;
  }
  if (start < buffer.size() && (at_end || buffer.size() - start > kMaxPendingLine)) {
    on_line(stream, std::string_view(buffer).substr(start));
    start = buffer.size();
  }
  buffer.erase(0, start);
}

}  // namespace

// Held by the Child and by both detached threads, so it lives until the last of them is done. The
// mutex guards stdin_fd, reaped, status and output_done; pid and ledger are set before the threads
// start and then only read.
struct Child::State {
  pid_t pid = 0;
  std::mutex mutex;
  std::condition_variable changed;
  int stdin_fd = -1;
  bool reaped = false;
  ExitStatus status;
  bool output_done = false;
  std::shared_ptr<Ledger> ledger;

  // Dropping the Child neither kills the process nor closes its input at once: this runs when the
  // two threads have finished as well.
  ~State() {
    if (stdin_fd >= 0) ::close(stdin_fd);
  }
};

namespace {

void wait_for_exit(std::shared_ptr<Child::State> state) {
  siginfo_t info{};
  // Wait without reaping, so that a kill under the lock never hits a recycled pid.
  while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // Reaping and setting reaped happen under the lock that Child::kill takes, so kill sees either a
  // pid still reserved for this child or the flag.
  std::lock_guard lock(state->mutex);
  int raw = 0;
  pid_t r;
  while ((r = waitpid(state->pid, &raw, 0)) < 0 && errno == EINTR) {
  }
  if (r == state->pid) {
    if (WIFEXITED(raw)) state->status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) state->status.signal = WTERMSIG(raw);
  }
  // Set even if waitpid failed, as the waiters would otherwise sleep forever; the status then
  // keeps its defaults.
  state->reaped = true;
  if (state->ledger) state->ledger->forget(state->pid);
  state->changed.notify_all();
}

// Reads both pipes in one thread, so a child that fills one of them is not held up while the other
// is silent. The handler runs here without the State lock.
void read_output(std::shared_ptr<Child::State> state, int out_fd, int err_fd, LineHandler on_line) {
  struct Source {
    int fd;
    Stream stream;
    std::string buffer;
  } sources[2] = {{out_fd, Stream::Stdout, {}}, {err_fd, Stream::Stderr, {}}};
  char chunk[8192];
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Source* polled[2];
    for (auto& s : sources) {
      if (s.fd < 0) continue;
      fds[count] = {s.fd, POLLIN, 0};
      polled[count++] = &s;
    }
    if (count == 0) break;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Source& s = *polled[i];
      const ssize_t n = ::read(s.fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of file or a read error: the unfinished last line is handed on before the descriptor
      // is closed. End of file comes only when the last holder of the write end is gone, which may
      // be a descendant that outlives the child.
      if (n <= 0) {
        hand_on_pieces(s.buffer, s.buffer.size(), s.stream, on_line, true);
        ::close(s.fd);
        s.fd = -1;
        continue;
      }
      const size_t scanned = s.buffer.size();
      s.buffer.append(chunk, static_cast<size_t>(n));
      hand_on_pieces(s.buffer, scanned, s.stream, on_line, false);
    }
  }
  for (auto& s : sources)
    if (s.fd >= 0) ::close(s.fd);
  // Set after the last handler call, so whoever waits for output_done knows that no more pieces
  // follow.
  std::lock_guard lock(state->mutex);
  state->output_done = true;
  state->changed.notify_all();
}

}  // namespace

std::optional<std::filesystem::path> find_in_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is not searched for or checked; a missing file shows up as an exec error
  // in spawn.
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing colon count as an empty entry: for "a:" the second round starts at 2,
  // equal to the size, and tries the current folder.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    // An empty entry means the current folder.
    const std::filesystem::path dir =
        end > start ? std::filesystem::path(dirs.substr(start, end - start)) : std::filesystem::path(".");
    const std::filesystem::path candidate = dir / name;
    std::error_code ec;
    // Folders often pass the X_OK test too, hence the check for a regular file.
    if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Child::Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
Child::~Child() = default;

pid_t Child::pid() const { return state_->pid; }

// Signals the group and then the child itself, which may have moved to another group. Once the
// child is reaped it does nothing, as the pid may belong to another process.
void Child::kill() {
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return;
  ::killpg(state_->pid, SIGKILL);
  ::kill(state_->pid, SIGKILL);
}

// Gives nullopt when the limit passes; the child runs on and can be waited for again.
std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, limit, [&] { return state_->reaped; })) return std::nullopt;
  return state_->status;
}

ExitStatus Child::wait() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->reaped; });
  return state_->status;
}

bool Child::wait_output_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->output_done; });
}

// The descriptor does not block: a child that stops reading holds up only this writer, and
// close_stdin and kill still get the lock between two tries.
bool Child::write_stdin(std::string_view bytes) {
  std::unique_lock lock(state_->mutex);
  while (!bytes.empty()) {
    const int fd = state_->stdin_fd;
    // Looked up again in each round, because close_stdin may have run while the lock was free. A
    // false result can follow a partial write.
    if (fd < 0 || state_->reaped) return false;
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return false;
    lock.unlock();
    // The 100 ms limit brings the loop back to check for a closed input or a dead child even if
    // the pipe stays full.
    pollfd pfd{fd, POLLOUT, 0};
    ::poll(&pfd, 1, 100);
    lock.lock();
  }
  return true;
}

void Child::close_stdin() {
  std::lock_guard lock(state_->mutex);
  if (state_->stdin_fd >= 0) ::close(state_->stdin_fd);
  state_->stdin_fd = -1;
}

// Returns only after exec has succeeded or failed, so a program that cannot be run is an error
// here and not an exit status. The handler is called from the reader thread.
std::expected<std::unique_ptr<Child>, std::string> spawn(const SpawnOptions& options, LineHandler on_line) {
  const auto resolved = find_in_path(options.program.string());
  if (!resolved) return std::unexpected(os_error_text(ENOENT));
  const std::string path = resolved->string();

  std::vector<std::string> args{options.program.string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv and envp point into these strings, so args and env_entries must stay unchanged until the
  // fork is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_entries = environment_for(options);
  if (options.ledger) {
    const auto marker = options.ledger->marker();
    const std::string prefix = marker.first + "=";
    // Dropping any entry of that name first makes the ledger's marker win over one inherited or
    // set in options.env.
    std::erase_if(env_entries, [&](const std::string& e) { return e.starts_with(prefix); });
    env_entries.push_back(prefix + marker.second);
  }
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();

  Pipe in, out, err, report, hold;
  if (!in.open() || !out.open() || !err.open() || !report.open() || (options.ledger && !hold.open())) {
    // Saved first, as the closes below may overwrite errno.
    const int e = errno;
    in.close_both(), out.close_both(), err.close_both(), report.close_both(), hold.close_both();
    return std::unexpected(os_error_text(e));
  }

  ForkPlan plan;
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = options.cwd ? cwd.c_str() : nullptr;
  plan.stdin_fd = in.read;
  plan.stdout_fd = out.write;
  plan.stderr_fd = err.write;
  plan.error_fd = report.write;
  plan.hold_fd = hold.read;
  plan.parent = getpid();

  // After the fork the parent gives up its copies of the child's ends. If it kept report.write or
  // out.write, reads from the other end would never reach end of file.
  const pid_t pid = Spawner::instance().fork_child(plan);
  ::close(in.read);
  ::close(out.write);
  ::close(err.write);
  ::close(report.write);
  if (hold.read >= 0) ::close(hold.read);
  if (pid < 0) {
    ::close(in.write), ::close(out.read), ::close(err.read), ::close(report.read);
    if (hold.write >= 0) ::close(hold.write);
    return std::unexpected(os_error_text(-pid));
  }
  if (options.ledger) {
    // Written down before the child runs anything, so a kill at any later moment finds it.
    setpgid(pid, pid);
    options.ledger->record(pid);
    [[maybe_unused]] auto n = ::write(hold.write, "g", 1);
    ::close(hold.write);
  }

  int exec_error = 0;
  ssize_t n;
  // Nothing to read means that exec closed the pipe and the program runs; a whole int is the errno
  // of a failed chdir or exec.
  while ((n = ::read(report.read, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report.read);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    ::close(in.write), ::close(out.read), ::close(err.read);
    int ignored = 0;
    // No reaper thread exists yet for this child, so it is reaped here and then struck from the
    // ledger.
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    if (options.ledger) options.ledger->forget(pid);
    return std::unexpected(os_error_text(exec_error));
  }
  setpgid(pid, pid);  // the child did it too; this closes the race for an early killpg

  auto state = std::make_shared<Child::State>();
  state->pid = pid;
  state->ledger = options.ledger;
  state->stdin_fd = in.write;
  ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
  std::thread(wait_for_exit, state).detach();
  // An empty handler is replaced by one that does nothing, so the output is still drained and the
  // child cannot block on a full pipe.
  std::thread(read_output, state, out.read, err.read,
              on_line ? std::move(on_line) : LineHandler([](Stream, std::string_view) {}))
      .detach();
  return std::make_unique<Child>(std::move(state));
}

std::expected<RunResult, std::string> run(const SpawnOptions& options, const RunOptions& run_options) {
  struct Collector {
    std::mutex mutex;
    std::string out, err;
  };
  // Shared with the handler, because the reader thread may still be adding output after run has
  // returned.
  auto collected = std::make_shared<Collector>();
  bool timed_out = false;
  const bool add_newline = run_options.newline_after_each_piece;
  const std::size_t cap = run_options.max_output;
  auto started = spawn(options, [collected, add_newline, cap](Stream stream, std::string_view piece) {
    std::lock_guard lock(collected->mutex);
    std::string& target = stream == Stream::Stdout ? collected->out : collected->err;
    // Output beyond the cap is read but dropped. With a cap of 10 and 8 bytes held, a piece of 5
    // adds 2 bytes and no newline.
    if (target.size() >= cap) return;
    target.append(piece.substr(0, cap - target.size()));
    if (add_newline && target.size() < cap) target.push_back('\n');
  });
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<Child> child(std::move(*started));
  // run sends no input, so a program that reads its standard input gets end of file at once.
  child->close_stdin();
  if (run_options.on_started) run_options.on_started(child);

  using namespace std::chrono;
  const auto begin = steady_clock::now();
  std::optional<ExitStatus> status;
  if (run_options.limit) {
    status = child->wait_for(*run_options.limit);
    if (!status) {
      child->kill();
      timed_out = true;
      status = child->wait();
    }
  } else {
    status = child->wait();
  }

  if (timed_out) {
    child->wait_output_for(seconds(1));
  } else if (run_options.limit) {
    // The limit covers exit and output together: with 5000 ms and an exit after 1200 ms, the
    // output has 3800 ms left. If it is still open then, the run counts as timed out although the
    // child exited by itself.
    const auto spent = duration_cast<milliseconds>(steady_clock::now() - begin);
    const auto left = std::max(*run_options.limit - spent, milliseconds(0));
    if (!child->wait_output_for(left)) {
      // Something outside the child's group keeps the pipes open.
      child->kill();
      timed_out = true;
      child->wait_output_for(seconds(1));
    }
  } else {
    // Without a limit this waits as long as anything holds the pipes open.
    while (!child->wait_output_for(hours(1))) {
    }
  }

  RunResult result;
  {
    // The reader may still be running when its output was cut short.
    std::lock_guard lock(collected->mutex);
    result.stdout_bytes = collected->out;
    result.stderr_bytes = collected->err;
  }
  result.status = *status;
  result.timed_out = timed_out;
  return result;
}

// Here argv includes the program's own name as its first item, unlike SpawnOptions::args. The
// program gets a new session and no parent-death signal, so it can outlive this process.
std::expected<pid_t, std::string> spawn_detached(const std::filesystem::path& program,
                                                 std::vector<std::string> argv) {
  if (argv.empty()) argv.push_back(program.string());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t reset;  // ignored here (a closed pipe), not in the child
  sigemptyset(&reset);
  sigaddset(&reset, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, raw.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, not through errno.
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // This thread only collects the exit status, so that the ended program does not stay behind as a
  // zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace zentil::process
