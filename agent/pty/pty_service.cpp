/*
 * Runs commands in pseudo-terminals and carries bytes between them and the attached peers.
 * create() forks the child and starts one thread per Terminal, whose run() loop does the reading,
 * writing and reaping; other calls change state under the Terminal's mutex and poke an eventfd to
 * wake that loop. Output goes to the peers, or into a bounded buffer while none is attached, and
 * reading pauses when the buffer is full or a peer lags. A removed Terminal stays in ending_ until
 * its thread is joined.
 */
#include "pty/pty_service.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <atomic>

#include "pty/utf8_stream.h"
#include "zentil/common/fd.h"
#include "zentil/common/log.h"
#include "zentil/common/os_error.h"

extern char** environ;

namespace agentry::pty {
namespace {

using Clock = std::chrono::steady_clock;
// How long a removed command has between SIGHUP and SIGKILL; shutdown() allows 500 ms instead.
constexpr auto kKillGrace = std::chrono::seconds(2);

// SHELL is used only if it names something executable, so a stale value falls through to bash and
// then sh.
std::string user_shell() {
  if (const char* shell = std::getenv("SHELL"); shell && *shell && ::access(shell, X_OK) == 0) return shell;
  if (::access("/bin/bash", X_OK) == 0) return "/bin/bash";
  return "/bin/sh";
}

// The program a command names, searched in PATH as a shell would; done before fork, since
// the child may only make async-signal-safe calls.
std::string resolve_program(const std::string& command) {
  // A name with a slash is taken as a path and not checked here; if it cannot be run, the child
  // exits with 127.
  if (command.find('/') != std::string::npos) return command;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  // The test is <= so that an empty last entry is still seen: for "/bin:" pos becomes 5, equal to
  // the size, and the empty entry stands for the current folder.
  while (pos <= dirs.size()) {
    auto end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(pos, end - pos);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + command;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    pos = end + 1;
  }
  return {};
}

// Drops whole code points from the front until `text` fits `limit`.
void keep_tail(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  // The cut moves forward past continuation bytes, so the result can be shorter than the limit.
  // For the four bytes 61 C3 A9 62 and a limit of 2, cut goes from 2 to 3 and one byte is left.
  size_t cut = text.size() - limit;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  text.erase(0, cut);
}

}  // namespace

// State of one command and its terminal, shared by the service, the attachments and the thread in
// run(). The mutex guards what changes after the start, apart from the atomics; pid and the
// descriptors are set before the thread begins.
class Terminal {
 public:
  std::string id, directory, title, command, cwd;
  std::vector<std::string> args;
  pid_t pid = -1;
  zentil::Fd master;
  zentil::Fd wake;

  // Recursive: a peer may be released while output is handed to it (its socket already gone),
  // and releasing a peer detaches it, under this same lock.
  std::recursive_mutex mutex;
  // Set once the child has been reaped and the last output delivered. Signals, resizing and new
  // input are skipped from then on.
  bool exited = false;
  int exit_code = 0;
  std::map<std::uint64_t, std::shared_ptr<Peer>> peers;
  std::uint64_t next_peer = 1;
  std::string detached;  // output while no peer is attached
  std::string input;     // from peers, not yet written
  // Deadline after which run() sends SIGKILL to the group; empty when no end was asked for.
  std::optional<Clock::time_point> kill_at;
  // The last thing run() sets, so joining a thread that shows it does not wait for any work.
  std::atomic<bool> finished{false};
  std::thread thread;

  PtyOptions options;
  PtyFlow::Pause pause = PtyFlow::Pause::None;
  std::optional<Clock::time_point> behind_since;  // when a peer first held reading back
  // Atomic so that an attachment can look at it after each write without taking the mutex.
  std::atomic<bool> waiting_for_peers{false};
  std::atomic<std::uint64_t> bytes_read{0};

  json info() {
    std::lock_guard lock(mutex);
    return info_locked();
  }
  json info_locked() const {
    return {{"id", id},   {"title", title}, {"command", command},
            {"args", args}, {"cwd", cwd},     {"status", exited ? "exited" : "running"},
            {"pid", pid}};
  }

  // Wakes run() out of its poll. Pokes add up in the eventfd counter, so several before the loop
  // gets there cost one wake-up.
  void poke() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }

  // Output to the attached peers, or kept for the next one. Called with `mutex` held so that
  // a peer attaching meanwhile gets the kept output before anything newer.
  void deliver_locked(std::string text) {
    if (text.empty()) return;
    if (peers.empty()) {
      detached += text;
      keep_tail(detached, PtyService::kDetachedLimit);
      return;
    }
    const auto targets = peers;  // a peer may detach while it is handed the text
    for (auto& [key, peer] : targets) peer->send_text(text);
  }

  // How much output to read now (0: none). Detached, up to what fills the kept output, so
  // none is lost. Attached, nothing while a peer is `pause_at` behind, until all are below
  // `resume_below`; a peer still behind after `slow_peer_wait` while another keeps up is
  // dropped, so one slow page does not hold the others back for long.
  std::size_t read_budget_locked(Clock::time_point now, std::size_t most) {
    using Pause = PtyFlow::Pause;
    if (peers.empty()) {
      behind_since.reset();
      waiting_for_peers = false;
      // The min keeps the unsigned subtraction from wrapping.
      const std::size_t room = PtyService::kDetachedLimit - std::min(detached.size(), PtyService::kDetachedLimit);
      pause = room == 0 ? Pause::Detached : Pause::None;
      return std::min(room, most);
    }
    // Two thresholds keep reading from flickering on and off. With pause_at 100 and resume_below
    // 40, a peer at 100 stops the reading, at 60 it still does, and at 39 it no longer counts as
    // behind.
    const std::size_t limit = pause == Pause::Peers ? options.resume_below : options.pause_at;
    std::vector<std::uint64_t> behind;
    for (const auto& [key, peer] : peers)
      if (peer->backlog() >= limit) behind.push_back(key);
    // The clock starts when the pause begins and is not restarted while it lasts, so behind_since
    // is set whenever the next line reads it.
    if (!behind.empty() && pause != Pause::Peers) behind_since = now;
    // If all peers are behind, none is dropped and the command simply waits. A single slow peer is
    // therefore kept however long it takes.
    if (!behind.empty() && behind.size() < peers.size() && now - *behind_since >= options.slow_peer_wait) {
      for (const auto key : behind) {
        zentil::log::warn("pty ", id, ": a socket that stopped reading was dropped after ",
                          options.slow_peer_wait.count(), " ms; the others go on");
        peers[key]->drop();
        peers.erase(key);
      }
      behind.clear();
    }
    if (behind.empty()) {
      behind_since.reset();
      waiting_for_peers = false;
      pause = Pause::None;
      return most;
    }
    pause = Pause::Peers;
    waiting_for_peers = true;
    return 0;
  }

  ssize_t read_output(std::string& buffer, std::size_t most) {
    const ssize_t n = ::read(master.get(), buffer.data(), std::min(most, buffer.size()));
    if (n > 0) bytes_read += static_cast<std::uint64_t>(n);
    return n;
  }

  // Body of the Terminal's thread. It loops until the child has ended, drains what is left, then
  // marks the exit, publishes it and closes the peers, in that order.
  void run(EventBus& bus) {
    // Kept across reads, because a character may be split between two of them.
    Utf8Stream utf8;
    std::string buffer(64 * 1024, '\0');
    bool child_done = false;
    bool hangup = false;
    int status = 0;
    for (;;) {
      bool want_write;
      std::size_t budget;
      {
        // Held only to decide what to wait for; keeping it during the poll would block callers for
        // up to 100 ms.
        std::lock_guard lock(mutex);
        want_write = !input.empty();
        budget = read_budget_locked(Clock::now(), buffer.size());
      }
      const bool want_read = budget > 0;
      // Not reading leaves the output in the terminal, whose command then waits in its write.
      // A hang-up is still reported while paused.
      pollfd fds[2] = {{master.get(), static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0},
                       {wake.get(), POLLIN, 0}};
      ::poll(fds, 2, 100);
      // Reading sets the counter back to zero; otherwise the poll would return at once from then
      // on.
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(wake.get(), &count, sizeof count);
      }
      if (fds[0].revents & POLLOUT) {
        std::lock_guard lock(mutex);
        const ssize_t n = ::write(master.get(), input.data(), input.size());
        // The descriptor does not block and may take only part. If 3 of 10 bytes are written, the
        // other 7 stay queued for the next round.
        if (n > 0) input.erase(0, static_cast<size_t>(n));
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        // A hang-up while paused still reads, so that it is seen.
        const ssize_t n = read_output(buffer, want_read ? budget : buffer.size());
        if (n > 0) {
          std::string text = utf8.feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
          std::lock_guard lock(mutex);
          deliver_locked(std::move(text));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          hangup = true;  // EIO: nothing holds the terminal's other end any more
        }
      }
      {
        std::lock_guard lock(mutex);
        // The poll's 100 ms timeout bounds how late this is noticed. The negative pid addresses
        // the whole process group, which the child leads.
        if (kill_at && Clock::now() >= *kill_at) {
          ::kill(-pid, SIGKILL);
          kill_at.reset();
        }
      }
      // Does not wait. Once the child is reaped child_done stays set, so it is not waited for
      // again.
      if (!child_done && ::waitpid(pid, &status, WNOHANG) == pid) child_done = true;
      if (hangup && !child_done) {
        // The command closed the terminal but lives on: it is ended with its group.
        ::kill(-pid, SIGHUP);
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        child_done = true;
      }
      if (child_done) {
        // What the command wrote just before it ended; bounded, since a background process
        // may still hold the terminal and keep writing.
        for (int i = 0; i < 64 && !hangup; ++i) {
          // At most 64 reads of 64 KiB, 4 MiB in all, and 20 ms of silence ends the drain sooner.
          // The read budget is not consulted here, so lagging peers are sent this output too.
          pollfd fd{master.get(), POLLIN, 0};
          if (::poll(&fd, 1, 20) <= 0) break;
          const ssize_t n = read_output(buffer, buffer.size());
          if (n <= 0) break;
          std::string text = utf8.feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
          std::lock_guard lock(mutex);
          deliver_locked(std::move(text));
        }
        break;
      }
    }
    // A normal exit keeps its code; death by a signal gives 128 plus its number as shells do, so
    // SIGKILL, 9, becomes 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::map<std::uint64_t, std::shared_ptr<Peer>> closing;
    {
      std::lock_guard lock(mutex);
      // The last text and the exited flag change under one lock. A peer attaching before gets the
      // text and is in the copy closed below; one attaching later sees exited and is closed by
      // attach().
      deliver_locked(utf8.finish());
      exited = true;
      exit_code = code;
      closing = peers;
    }
    bus.publish(directory, events::pty_updated, {{"info", info()}});
    bus.publish(directory, events::pty_exited, {{"id", id}, {"exitCode", code}});
    {
      std::lock_guard lock(mutex);
      for (auto& [key, peer] : closing) peer->close(1000);
    }
    finished = true;
  }
};

PtyService::PtyService(EventBus& bus, IdGenerator& ids, std::shared_ptr<zentil::process::Ledger> ledger,
                       PtyOptions options)
    : bus_(bus), ids_(ids), ledger_(std::move(ledger)), options_(options) {}

PtyService::~PtyService() { shutdown(); }

// Signals every terminal first and joins afterwards, so the grace periods run side by side instead
// of adding up. The maps are emptied under the lock, so a second call, as from the destructor,
// finds nothing left to do.
void PtyService::shutdown() {
  std::vector<std::shared_ptr<Terminal>> all;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [id, t] : terminals_) all.push_back(t);
    terminals_.clear();
    for (auto& t : ending_) all.push_back(t);
    ending_.clear();
  }
  for (auto& t : all) {
    {
      std::lock_guard lock(t->mutex);
      if (!t->exited) ::kill(-t->pid, SIGHUP);
      t->kill_at = Clock::now() + std::chrono::milliseconds(500);
    }
    t->poke();
  }
  for (auto& t : all)
    if (t->thread.joinable()) t->thread.join();
}

// Needs mutex_ held. Threads that have not finished are left for a later call, so removing one
// terminal does not wait for another to end.
void PtyService::reap_locked() {
  std::erase_if(ending_, [](const std::shared_ptr<Terminal>& t) {
    if (!t->finished) return false;
    if (t->thread.joinable()) t->thread.join();
    return true;
  });
}

// Checks the request, prepares all the child needs, forks and starts the thread. Only then is the
// Terminal put in the map, so a failed request leaves nothing there.
Outcome<json> PtyService::create(const PtySpec& spec) {
  std::string program = spec.command.empty() ? user_shell() : resolve_program(spec.command);
  if (program.empty()) return std::unexpected(bad_request("Command not found: " + spec.command));
  const std::string cwd = spec.cwd.empty() ? spec.directory : spec.cwd;
  std::error_code ec;
  if (cwd.empty() || !std::filesystem::is_directory(cwd, ec))
    return std::unexpected(bad_request("Not a folder: " + cwd));

  // Everything the child needs is built here: after fork it may only make async-signal-safe
  // calls.
  std::vector<std::string> argv_text{spec.command.empty() ? program : spec.command};
  // The first argument stays the name as it was asked for, while execve gets the resolved path.
  for (const auto& a : spec.args) argv_text.push_back(a);
  // Later assignments win: the inherited environment first, then TERM and PWD, then the caller's
  // entries.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["TERM"] = "xterm-256color";
  env["PWD"] = cwd;
  for (const auto& [k, v] : spec.env)
    if (!k.empty() && k.find('=') == std::string::npos && k.find('\0') == std::string::npos) env[k] = v;
  if (ledger_) {
    const auto [name, token] = ledger_->marker();
    env[name] = token;  // after the caller's entries: a terminal never loses it
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // These pointers lead into argv_text and env_text, so neither vector may change between here and
  // the execve.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto t = std::make_shared<Terminal>();
  t->id = ids_.ascending("pty");
  t->directory = spec.directory;
  t->title = spec.title.empty() ? "Terminal" : spec.title;
  t->command = program;
  t->args = spec.args;
  t->cwd = cwd;
  t->options = options_;
  t->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!t->wake) return std::unexpected(unknown_error("eventfd: " + zentil::os_error_text(errno)));

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int master = -1;
  // The child gets the terminal as its standard streams and leads a new session, which is why its
  // pid can later be used as a group to signal.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return std::unexpected(unknown_error("forkpty: " + zentil::os_error_text(errno)));
  if (pid == 0) {
    ::close_range(3, ~0U, 0);
    // A blocked signal mask and ignored signals survive execve, so both are put back before the
    // command starts.
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
    // The parent does not learn of a failure here through create(); it appears later as exit code
    // 126, or 127 if execve fails.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  t->pid = pid;
  t->master.reset(master);
  // The thread holds its own shared_ptr, so the Terminal outlives its removal from the map. pid
  // and master must be set before this line, since run() reads them without the lock.
  t->thread = std::thread([t, &bus = bus_] { t->run(bus); });
  json info = t->info();
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    // shutdown() may have run since the fork. Testing the flag and inserting under one lock means
    // that either shutdown() finds this terminal or it is ended right here.
    stopped = stopped_;
    if (!stopped) terminals_[t->id] = t;
  }
  if (stopped) {
    {
      std::lock_guard lock(t->mutex);
      if (!t->exited) ::kill(-t->pid, SIGHUP);
      t->kill_at = Clock::now() + std::chrono::milliseconds(500);
    }
    t->poke();
    t->thread.join();
    return std::unexpected(unknown_error("The server is stopping"));
  }
  bus_.publish(spec.directory, events::pty_created, {{"info", info}});
  return info;
}

// The shared_ptr stays usable after the lock is released, even if remove() takes the terminal out
// of the map meanwhile.
std::shared_ptr<Terminal> PtyService::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = terminals_.find(id);
  return it == terminals_.end() ? nullptr : it->second;
}

bool PtyService::exists(const std::string& id) const { return find(id) != nullptr; }

json PtyService::list() const {
  // The pointers are copied first, so mutex_ is not held while each terminal's own lock is taken.
  std::vector<std::shared_ptr<Terminal>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, t] : terminals_) all.push_back(t);
  }
  json out = json::array();
  for (auto& t : all) out.push_back(t->info());
  return out;
}

Outcome<json> PtyService::get(const std::string& id) const {
  auto t = find(id);
  if (!t) return std::unexpected(not_found("Terminal not found: " + id));
  return t->info();
}

Outcome<json> PtyService::update(const std::string& id, const std::optional<std::string>& title,
                                 std::optional<int> rows, std::optional<int> cols) {
  auto t = find(id);
  if (!t) return std::unexpected(not_found("Terminal not found: " + id));
  // Rows and cols go together, and they are checked before anything changes: a new title sent with
  // a bad size is not applied. The upper bound also keeps both within an unsigned short.
  if (rows || cols) {
    if (!rows || !cols || *rows < 1 || *cols < 1 || *rows > 10000 || *cols > 10000)
      return std::unexpected(bad_request("size needs rows and cols between 1 and 10000"));
  }
  json info;
  {
    std::lock_guard lock(t->mutex);
    if (title) t->title = *title;
    if (rows && !t->exited) {
      winsize size{};
      size.ws_row = static_cast<unsigned short>(*rows);
      size.ws_col = static_cast<unsigned short>(*cols);
      ::ioctl(t->master.get(), TIOCSWINSZ, &size);
    }
    info = t->info_locked();
  }
  bus_.publish(t->directory, events::pty_updated, {{"info", info}});
  return info;
}

// Returns without waiting for the command to end. The terminal can no longer be found by id, but
// ending_ keeps it so that its thread can be joined later.
Outcome<json> PtyService::remove(const std::string& id) {
  std::shared_ptr<Terminal> t;
  {
    std::lock_guard lock(mutex_);
    auto it = terminals_.find(id);
    if (it == terminals_.end()) return std::unexpected(not_found("Terminal not found: " + id));
    t = it->second;
    terminals_.erase(it);
    reap_locked();
    ending_.push_back(t);
  }
  {
    std::lock_guard lock(t->mutex);
    if (!t->exited) {
      ::kill(-t->pid, SIGHUP);
      t->kill_at = Clock::now() + kKillGrace;
    }
  }
  t->poke();
  bus_.publish(t->directory, events::pty_deleted, {{"id", id}, {"info", t->info()}});
  return json(true);
}

namespace {

// Ties a peer's place in the terminal to the lifetime of this object: destroying it detaches the
// peer. The weak pointer keeps an attachment from holding the terminal alive.
class TerminalAttachment final : public Attachment {
 public:
  TerminalAttachment(std::weak_ptr<Terminal> terminal, std::uint64_t key) : terminal_(std::move(terminal)), key_(key) {}
  ~TerminalAttachment() override {
    if (auto t = terminal_.lock()) {
      {
        std::lock_guard lock(t->mutex);
        // Does nothing if run() has already dropped this peer.
        t->peers.erase(key_);
      }
      t->poke();  // the others may have been waiting for this one
    }
  }
  void written() override {
    // Wakes the loop only when it is paused for peers, so ordinary writes do not cost a wake-up
    // each.
    if (auto t = terminal_.lock(); t && t->waiting_for_peers) t->poke();
  }

 private:
  std::weak_ptr<Terminal> terminal_;
  std::uint64_t key_;
};

}  // namespace

// The lock is held throughout, so the kept output is sent before the peer is registered and newer
// output can only follow it.
Outcome<std::shared_ptr<Attachment>> PtyService::attach(const std::string& id, std::shared_ptr<Peer> peer) {
  auto t = find(id);
  if (!t) return std::unexpected(not_found("Terminal not found: " + id));
  std::lock_guard lock(t->mutex);
  if (!t->detached.empty()) {
    peer->send_text(std::move(t->detached));
    t->detached.clear();
  }
  // An ended terminal still hands over its kept output above. The call then succeeds with a null
  // attachment, which callers must expect.
  if (t->exited) {
    peer->close(1000);
    return std::shared_ptr<Attachment>();
  }
  const auto key = t->next_peer++;
  t->peers[key] = peer;
  t->poke();  // a terminal that stopped reading while detached reads again
  return std::make_shared<TerminalAttachment>(t, key);
}

void PtyService::write(const std::string& id, std::string_view bytes) {
  auto t = find(id);
  if (!t || bytes.empty()) return;
  {
    std::lock_guard lock(t->mutex);
    if (t->exited) return;
    // Input is taken whole or not at all, so a write that would pass the limit is not cut in the
    // middle.
    if (t->input.size() + bytes.size() > kInputLimit) {
      zentil::log::warn("pty " + id + ": input dropped, the terminal is not reading");
      return;
    }
    t->input.append(bytes);
  }
  t->poke();
}

std::optional<PtyFlow> PtyService::flow(const std::string& id) const {
  auto t = find(id);
  if (!t) return std::nullopt;
  std::lock_guard lock(t->mutex);
  // Taken under the lock, so the pause state and the number of peers belong to the same moment.
  return PtyFlow{.pause = t->pause, .bytes_read = t->bytes_read, .peers = t->peers.size()};
}

}  // namespace agentry::pty
