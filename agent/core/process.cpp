/*
 * Spawns a child with its standard output on a pipe, collects that output until end of file or the
 * deadline, then reaps the child and reports its exit code. Failing to start and running out of
 * time come back as error text; a non-zero exit is still a result.
 */
#include "core/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace agentry {

std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& args,
                                                      const std::filesystem::path& cwd,
                                                      std::chrono::milliseconds limit,
                                                      size_t max_output) {
  if (args.empty()) return std::unexpected("no program");
  // Close-on-exec keeps both ends out of the spawned program; the adddup2 copy on standard output
  // does not carry the flag.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child lead a new process group whose id is its pid, so the kill below also
  // reaches the processes it started that stay in the group.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(std::string("cannot run ") + args[0] + ": " + std::strerror(rc));
  }

  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char buffer[65536];
  // End of file comes once no process holds the write end, which is why the parent closed its own
  // copy first.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the cap the data is still read but dropped, so the child does not block on a full pipe.
    // The size is tested before appending, so the last chunk may overshoot the cap.
    if (result.out.size() < max_output)
      result.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::unexpected(args[0] + " did not finish in time");
  // A child ended by a signal has no exit code and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace agentry
