#pragma once

// The agent server's HTTP front: HTTP/1.1 with keep-alive on a loopback port, the access check
// (AccessPolicy), the server-sent event stream fed from the EventBus, and upgrades to WebSocket.
// Owns: the listening socket, `threads` I/O threads, and a pool of request handler threads
// that grows while handlers block (up to `max_workers`). Backend::handle runs on a handler
// thread, never on an I/O thread, so a slow request never stalls other connections.
// Errors: start() answers the bind failure as text; a malformed or oversized request gets its
// 4xx answer; a failing accept or a handler that throws is logged (zentil::log), and accepting
// goes on after a back-off.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "server/access.h"
#include "server/http_types.h"

namespace agentry {
class EventBus;
}

namespace agentry::http {

// What answers requests. While the server starts up it may have no event bus yet.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Response handle(Request& request) = 0;
  virtual EventBus* events() = 0;
  virtual std::string default_directory() = 0;
  // Before the transport stops: whatever still sends to its sockets from other threads ends
  // here, so no socket outlives the transport's I/O.
  virtual void stopping() {}
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  AccessPolicy access;
  int threads = 2;   // I/O
  int workers = 8;       // request handler threads kept ready
  int max_workers = 64;  // more start while handlers block, up to this
  std::size_t max_body = 32 * 1024 * 1024;
  std::size_t max_header = 64 * 1024;  // header and trailer fields together
  std::chrono::milliseconds heartbeat = std::chrono::seconds(10);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // An event subscriber whose unsent events pass this is dropped; it reconnects and replays.
  std::size_t max_subscriber_backlog = 8 * 1024 * 1024;
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
};

// HTTP/1.1 with keep-alive on a loopback port, plus the server-sent event stream.
class HttpServer {
 public:
  explicit HttpServer(ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts accepting; the port actually bound (useful with port 0).
  std::expected<std::uint16_t, std::string> start();
  // Until set, health answers and everything else is 503.
  void set_backend(std::shared_ptr<Backend> backend);
  // From now on SIGINT/SIGTERM end wait(). Called before start(), a stop asked for while the
  // rest of the process loads is kept, not left to the signal's default (death).
  void handle_signals();
  // Until a handled signal or stop().
  void wait();
  // Stops the I/O and waits up to `grace` for running handlers; false when some are still
  // running (stuck): their threads are left behind, and the caller should end the process
  // rather than free what they use.
  bool stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace agentry::http
