#pragma once

// A scripted HTTP/1.1 server on a loopback port, for tests of HTTP clients. Each connection is
// served by its own thread and closed after one reply.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http_request_reader.h"

namespace zentil::test {

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent one after another with `chunk_delay` between them (chunked encoding) when not empty.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_delay{0};
  std::chrono::milliseconds delay{0};  // before anything is sent
  bool close_without_reply = false;
  // Declares the whole body's length but closes after its first half: an unreadable body.
  bool truncate_body = false;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<ReceivedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> workers_;
};

}  // namespace zentil::test
