#pragma once

// What the agent's tests share: temporary folders and a server on a loopback port.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "server/api.h"
#include "server/http_server.h"

namespace agentry::testing {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
  void write(const std::string& rel, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

struct HttpResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  json json_body() const;
  std::string header(const std::string& name) const;
};

// A TCP connection to 127.0.0.1:`port`, or -1 (out of descriptors, say).
int try_connect_loopback(std::uint16_t port);

// One blocking request over a fresh connection (Connection: close).
HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = {},
                        const std::vector<std::pair<std::string, std::string>>& headers = {});

struct ServerSetup {
  std::string password;
  GatewayFactory gateways;
  std::chrono::milliseconds heartbeat = std::chrono::seconds(10);
  std::size_t max_subscriber_backlog = 8 * 1024 * 1024;
  std::size_t max_body = 32 * 1024 * 1024;
  bool watch_files = false;
  pty::PtyOptions terminals;
};

// The real server in this process on a loopback port, over temporary XDG folders.
class TestServer {
 public:
  explicit TestServer(ServerSetup setup = {});
  ~TestServer();

  std::uint16_t port() const { return port_; }
  App& app() { return *app_; }
  http::ApiBackend& backend() { return *backend_; }
  const Paths& paths() const { return paths_; }
  const TempDir& root() const { return dir_; }
  // A project folder inside the temporary tree.
  std::filesystem::path project() const { return dir_ / "project"; }

  // Requests with the right credentials (when the server has a password).
  HttpResult get(const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {});
  HttpResult send(const std::string& method, const std::string& target,
                  const std::string& body = {},
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  TempDir dir_;
  Paths paths_;
  std::string password_;
  std::unique_ptr<App> app_;
  std::unique_ptr<http::HttpServer> server_;
  std::shared_ptr<http::ApiBackend> backend_;
  std::uint16_t port_ = 0;
};

// `agentry-cli serve --port 0` (the program at `cli`) over the folders of `dir`, optionally
// behind a launcher such as prlimit (which execs it, so the pid is the server's). The port is
// read from its first line; it is ready once its health route answers (after it has loaded).
// Sends `request` on a fresh connection and leaves the connection open, unread; -1 when it
// could not connect.
int send_only(std::uint16_t port, const std::string& request, int receive_buffer = 0);
// Gone, or a zombie nobody has reaped yet.
bool dead(pid_t pid);
// Polls `done` every 20 ms until it holds (true) or `limit` passes (false).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

class SpawnedServer {
 public:
  SpawnedServer(const std::string& cli, const TempDir& dir, std::vector<std::string> extra_env = {},
                std::vector<std::string> prefix = {});
  ~SpawnedServer() { kill9(); }
  SpawnedServer(const SpawnedServer&) = delete;
  SpawnedServer& operator=(const SpawnedServer&) = delete;
  void kill9();
  std::uint16_t port() const { return port_; }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int out_ = -1;
  std::uint16_t port_ = 0;
};

// Reads the event stream: events (`data:` blocks) and heartbeat comments.
class EventReader {
 public:
  struct Event {
    std::string id;
    json data;
    bool comment = false;
  };
  EventReader(std::uint16_t port, const std::vector<std::pair<std::string, std::string>>& headers = {},
              bool read_nothing = false);
  ~EventReader();
  int status() const { return status_; }
  // The next block, or nothing when `limit` passes or the stream ends.
  std::optional<Event> next(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next event of `type` (skipping others), or nothing.
  std::optional<Event> next_of(const std::string& type,
                               std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  int status_ = 0;
  std::string raw_;      // bytes from the socket not yet de-chunked
  std::string text_;     // de-chunked event text
  bool ended_ = false;
};

std::string url_encode(const std::string& text);
std::string basic_auth(const std::string& user, const std::string& password);

}  // namespace agentry::testing
