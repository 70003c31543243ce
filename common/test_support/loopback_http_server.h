#pragma once

// A scripted HTTP/1.1 server on a loopback port, for tests of HTTP clients. Each connection is
// served by its own thread and closed after one reply.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http_request_reader.h"
#include "loopback_listener.h"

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
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return listener_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<ReceivedRequest> requests() const;

 private:
  void serve(int fd);

  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  LoopbackListener listener_;  // last: its threads stop before the members they use go
};

}  // namespace zentil::test
