#pragma once

// Terminals: a command on a pseudo-terminal each, its output sent to the attached sockets. A
// socket that falls behind pauses the terminal's reading; no call blocks on it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/event_bus.h"
#include "core/failure.h"
#include "core/ids.h"
#include "zentil/common/process_ledger.h"

namespace agentry::pty {

// One end of a terminal's socket as the service sees it. No call may block: the transport
// queues the text and closes after what it queued.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void send_text(std::string text) = 0;
  virtual void close(int code) = 0;
  // Bytes handed to `send_text` that the transport has not written out yet.
  virtual std::size_t backlog() const = 0;
  // Ends the socket at once, dropping what is queued (a reader too slow to wait for).
  virtual void drop() = 0;
};

// A peer's place on a terminal; releasing it detaches the peer.
class Attachment {
 public:
  virtual ~Attachment() = default;
  // The peer's transport wrote some of its backlog out: a terminal waiting for it looks again.
  virtual void written() = 0;
};

struct PtyOptions {
  // A terminal stops reading its output while a peer has this much unwritten, and reads again
  // once every peer is below `resume_below`.
  std::size_t pause_at = 1024 * 1024;
  std::size_t resume_below = 256 * 1024;
  // With several peers, how long the others wait for one that is behind before it is dropped.
  // A terminal's only peer is waited for as long as it takes.
  std::chrono::milliseconds slow_peer_wait{10'000};
};

// Whether a terminal reads its output, and why not.
struct PtyFlow {
  enum class Pause { None, Peers, Detached };
  Pause pause = Pause::None;
  std::uint64_t bytes_read = 0;  // from the terminal, since it started
  std::size_t peers = 0;
};

struct PtySpec {
  std::string directory;  // the request's folder: events go there, and the shell starts there
  std::string title;
  std::string command;  // empty: the user's shell
  std::vector<std::string> args;
  std::string cwd;      // empty: `directory`
  std::map<std::string, std::string> env;
};

class Terminal;

// Terminals on pseudo-terminals (`forkpty`): each runs its command in its own session and
// process group, with a thread that reads its output. Output goes to every attached peer as
// valid UTF-8; while none is attached up to 1 MiB is kept and handed, once, to the next peer
// that attaches. Reading pauses while a peer is behind (`PtyOptions`) and while no peer is
// attached and 1 MiB is kept, so the command waits in its write instead of running on. When
// the command exits, `pty.exited` goes out and the peers are closed with 1000. Events:
// `pty.created`, `pty.updated`, `pty.exited`, `pty.deleted`.
class PtyService {
 public:
  // With a ledger, every terminal's command carries the run's marker, so a restart after a hard
  // kill ends what it left running (a shell that ignores SIGHUP, its children).
  PtyService(EventBus& bus, IdGenerator& ids, std::shared_ptr<zentil::process::Ledger> ledger = nullptr,
             PtyOptions options = {});
  ~PtyService();  // shutdown()
  // Ends every terminal (SIGHUP, then SIGKILL) and joins its thread; none is made after.
  void shutdown();
  PtyService(const PtyService&) = delete;
  PtyService& operator=(const PtyService&) = delete;

  Outcome<json> create(const PtySpec& spec);
  json list() const;
  Outcome<json> get(const std::string& id) const;
  // `title` and/or a size of at least 1×1 (TIOCSWINSZ; the command gets SIGWINCH).
  Outcome<json> update(const std::string& id, const std::optional<std::string>& title,
                       std::optional<int> rows, std::optional<int> cols);
  // SIGHUP to the terminal's process group, SIGKILL 2 s later if it is still there.
  Outcome<json> remove(const std::string& id);

  bool exists(const std::string& id) const;
  // Attaches a peer: output kept while detached goes to it first. A terminal that already
  // exited hands over what it kept, closes the peer with 1000 and gives no attachment.
  Outcome<std::shared_ptr<Attachment>> attach(const std::string& id, std::shared_ptr<Peer> peer);
  // Input from a peer, written to the terminal unchanged (queued; never blocks).
  void write(const std::string& id, std::string_view bytes);
  std::optional<PtyFlow> flow(const std::string& id) const;

  static constexpr size_t kDetachedLimit = 1024 * 1024;
  static constexpr size_t kInputLimit = 8 * 1024 * 1024;

 private:
  std::shared_ptr<Terminal> find(const std::string& id) const;

  EventBus& bus_;
  IdGenerator& ids_;
  std::shared_ptr<zentil::process::Ledger> ledger_;
  PtyOptions options_;
  mutable std::mutex mutex_;
  bool stopped_ = false;  // after shutdown(): no terminal is kept
  std::map<std::string, std::shared_ptr<Terminal>> terminals_;
  // Deleted terminals whose command may still be ending; joined once their thread is done.
  std::vector<std::shared_ptr<Terminal>> ending_;
  void reap_locked();
};

}  // namespace agentry::pty
