#pragma once

// Accepts connections on a loopback port and hands each to its own thread, which owns the socket.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentil::test {

class LoopbackListener {
 public:
  using Serve = std::function<void(int fd)>;

  // Port 0 picks a free one.
  explicit LoopbackListener(Serve serve, int port = 0);
  // Stops accepting and waits for the connection threads.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Set once the listener is going away: connection threads should end soon.
  bool stopping() const { return stopping_; }

 private:
  void accept_loop();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

// Writes all of `data`; false once the peer is gone.
bool write_all(int fd, const std::string& data);
// One chunk of a chunked body.
bool write_chunk(int fd, const std::string& data);

}  // namespace zentil::test
