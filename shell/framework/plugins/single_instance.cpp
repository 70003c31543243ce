/*
 * Lets the first start own a Unix socket, while later starts pass their arguments to it and end.
 * setup tries to connect under a lock: success means an instance is running, failure makes this
 * process bind the path and give the socket to a Listener. The Listener accepts on the
 * application's async runtime, reads one JSON hand-over per connection, answers "ok" and passes
 * the result to the main thread. If the socket cannot be set up, setup returns and the start goes
 * on without it.
 */
#include "framework/plugins/single_instance.h"

#include "framework/async_runtime.h"
#include "framework/plugins/deep_link.h"
#include "zentil/common/env.h"
#include "zentil/common/fd.h"
#include "zentil/common/log.h"
#include "zentil/common/os_error.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

namespace asio = boost::asio;
using asio::local::stream_protocol;

namespace zentil::framework::plugins {
namespace {

// 1,048,576 bytes. The size is checked after each read, so the text can pass it by at most one
// 4096-byte buffer.
constexpr size_t kMaxHandover = 1 << 20;

// Must be owned by a shared_ptr: the accept loop, each connection and the posted close all hold
// one to keep the object alive.
class Listener : public SingleInstanceState, public std::enable_shared_from_this<Listener> {
 public:
  Listener(AppHandle app, std::filesystem::path path, SecondInstanceCallback callback,
           std::chrono::milliseconds handover_limit)
      : app_(std::move(app)), path_(std::move(path)), callback_(std::move(callback)),
        handover_limit_(handover_limit), acceptor_(app_.runtime().context()) {}

  // Takes over `fd` only once assign succeeds; on false the caller still owns it.
  bool listen(int fd) {
    boost::system::error_code ec;
    acceptor_.assign(stream_protocol(), fd, ec);
    if (ec) return false;
    app_.runtime().spawn(accept_loop(shared_from_this()));
    return true;
  }

  void release() override {
    auto self = shared_from_this();
    // The close is posted to the acceptor's executor because release may be called from another
    // thread than the one running the accept loop. The socket file is removed at once.
    asio::post(acceptor_.get_executor(), [self] {
      boost::system::error_code ec;
      self->acceptor_.close(ec);
    });
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

 private:
  static asio::awaitable<void> accept_loop(std::shared_ptr<Listener> self) {
    for (;;) {
      // Each connection on a strand of its own, shared with its deadline.
      auto socket = std::make_shared<stream_protocol::socket>(asio::make_strand(self->acceptor_.get_executor()));
      boost::system::error_code ec;
      co_await self->acceptor_.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
      // Closing during a pending accept gives operation_aborted; closing during the pause below is
      // caught by is_open.
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) co_return;
      if (ec) {
        // Out of descriptors, say: pause instead of spinning on the error.
        asio::steady_timer pause(self->acceptor_.get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      // Runs apart from this loop, so a slow peer does not hold up the next accept.
      asio::co_spawn(socket->get_executor(), serve(self, socket), asio::detached);
    }
  }

  static asio::awaitable<void> serve(std::shared_ptr<Listener> self, std::shared_ptr<stream_protocol::socket> socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id, not the peer itself. A connection of another user is
    // dropped without a reply.
    if (getsockopt(socket->native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
      co_return;
    // A peer that never finishes its hand-over is cut off, so it cannot hold the listener's
    // descriptors and backlog for good.
    asio::steady_timer deadline(socket->get_executor(), self->handover_limit_);
    // Cancelling the timer sets `ec`, so only a real timeout closes the socket, which ends the
    // pending read with an error.
    deadline.async_wait([socket](boost::system::error_code ec) {
      if (!ec) socket->close(ec);
    });
    std::string text;
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      const size_t n = co_await socket->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      text.append(buf, n);
      // End of stream also arrives as an error, so this is the normal way out; decode_handover
      // then judges whether the text is usable.
      if (ec || text.size() > kMaxHandover) break;
    }
    deadline.cancel();
    std::vector<std::string> args;
    std::string cwd;
    if (!decode_handover(text, args, cwd)) co_return;
    boost::system::error_code ec;
    // Sent before the main thread does its part, so the other process need not wait for it. A
    // failed write is ignored and the arguments are still used.
    co_await asio::async_write(*socket, asio::buffer(std::string("ok\n")), asio::redirect_error(asio::use_awaitable, ec));
    AppHandle app = self->app_;
    auto callback = self->callback_;
    app.run_on_main_thread([app, callback, args, cwd]() mutable {
      handle_deep_link_args(app, args);
      if (callback) callback(app, args, cwd);
    });
  }

  AppHandle app_;
  std::filesystem::path path_;
  SecondInstanceCallback callback_;
  std::chrono::milliseconds handover_limit_;
  stream_protocol::acceptor acceptor_;
};

// The zeroed struct and the size minus one keep the path terminated. setup has already refused
// paths that would be cut.
sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

// Sends the hand-over to a running instance. True when it took it.
bool hand_over(int fd, const std::string& message) {
  size_t sent = 0;
  while (sent < message.size()) {
    // send may take only part of the message, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error here, where SIGPIPE would end the process.
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The listener answers after it sees the end of the stream, which the shutdown provides. A
  // timeout after 10 seconds counts as not taken.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return false;
  char reply[8] = {};
  return ::recv(fd, reply, sizeof reply, 0) > 0 && reply[0] == 'o';
}

}  // namespace

std::filesystem::path single_instance_socket_path(const std::string& identifier) {
  // A relative directory is refused, since starts from different working directories would then
  // use different sockets. /tmp is shared between users, so the user id goes into the name: "app"
  // for user 1000 gives /tmp/app-1000.sock.
  if (auto runtime = env::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/')
    return std::filesystem::path(*runtime) / (identifier + ".sock");
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(getuid()) + ".sock");
}

std::string encode_handover(const std::vector<std::string>& args, const std::string& cwd) {
  // Arguments need not be valid UTF-8; bad bytes are replaced, where a strict dump would throw.
  return nlohmann::json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parsing does not throw: bad text gives a value that is not an object. On false, `args` may
// already be cleared or partly filled, so use the outputs only on true.
bool decode_handover(const std::string& text, std::vector<std::string>& args, std::string& cwd) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return false;
  auto a = j.find("args");
  auto c = j.find("cwd");
  if (a == j.end() || !a->is_array() || c == j.end() || !c->is_string()) return false;
  args.clear();
  for (const auto& v : *a) {
    if (!v.is_string()) return false;
    args.push_back(v.get<std::string>());
  }
  cwd = c->get<std::string>();
  return true;
}

void SingleInstancePlugin::setup(AppHandle& app) {
  const auto path = single_instance_socket_path(app.config().identifier);
  // The comparison leaves room for the terminating zero: with Linux's 108-byte field, 107 bytes
  // fit and 108 do not.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    log::warn("single-instance socket path too long: ", path);
    return;
  }
  const auto addr = address_of(path);

  // Two starts at once must not both become the first: decide under a lock file.
  const std::string lock_path = path.string() + ".lock";
  Fd lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  // Waits until another start has decided. If the lock file could not be opened, setup goes on
  // without a lock.
  if (lock) ::flock(lock.get(), LOCK_EX);

  Fd client{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (client && ::connect(client.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    // Released before the hand-over, which can take seconds, so that other starts need not queue
    // behind it.
    lock.reset();
    char cwd[4096] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    const bool taken = hand_over(client.get(), encode_handover(app.args(), cwd));
    client.reset();
    if (!taken) log::warn("Zentil is already running but did not answer");
    // Ends even when the hand-over failed, because the other instance still holds the socket.
    end_process(0);
  }
  client.reset();

  // No instance answers: a socket file left behind by a crash is stale.
  std::error_code ec;
  // bind fails if the path exists. Under the lock, this cannot remove the socket of another start
  // that has just bound it.
  std::filesystem::remove(path, ec);
  Fd server{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  // Masking with 0177 leaves the socket file at 0600, for its owner only. The mask belongs to the
  // whole process, so it is put back right after bind.
  const mode_t old_mask = ::umask(0177);
  const bool bound = server && ::bind(server.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(server.get(), 16) != 0) {
    log::warn("single-instance socket ", path, ": ", os_error_text(errno));
    return;
  }
  // Held until listen has succeeded: from here a new start can connect and wait in the backlog,
  // even before the accept loop runs.
  lock.reset();
  auto listener = std::make_shared<Listener>(app, path, callback_, handover_limit_);
  if (!listener->listen(server.get())) return;
  server.release();  // the acceptor's now
  app.manage<SingleInstanceState>(listener);
}

}  // namespace zentil::framework::plugins
