/*
 * Talks to the server under test with raw sockets and hand-written HTTP/1.1. One builder makes the
 * request text for both the one-shot http_request and the long-lived EventReader, and both split
 * the reply with parse_head. TestServer runs the server inside the test process, while
 * SpawnedServer starts it as a child and learns the port from its output. EventReader moves bytes
 * through two buffers: complete chunks go from raw_ to text_, and finished events are cut from
 * text_.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <thread>
#include <stdexcept>

#include "core/files.h"
#include "server/api.h"
#include "zentil/common/text.h"

namespace agentry::testing {

// The caller owns the returned descriptor. SOCK_CLOEXEC keeps it out of programs the tests spawn,
// where an inherited copy would hold the connection open after this process has closed its own.
int try_connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Throws in place of -1, so its callers can use the descriptor without a check.
int connect_loopback(std::uint16_t port) {
  const int fd = try_connect_loopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
  return fd;
}

// Loops because send may take only part of the data. An error ends it silently, which lets the
// caller still read whatever reply the server sent before closing. MSG_NOSIGNAL turns a closed
// peer into an error return, where SIGPIPE would end the whole test process.
void send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string request_text(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         bool close) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  bool has_host = false;
  for (const auto& [name, value] : headers) has_host |= name == "Host";
  // A caller's own Host replaces the default one, so the request does not carry two. The
  // comparison is exact: the name has to be spelled "Host" to be noticed.
  if (has_host) text = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (!body.empty()) text += "Content-Type: application/json\r\n";
  // Sent for an empty body too, as 0, so the end of the request is always explicit.
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) text += "Connection: close\r\n";
  return text + "\r\n" + body;
}

// Status and headers from the head of a reply; returns the offset of the body.
size_t parse_head(const std::string& raw, int& status, std::map<std::string, std::string>& headers) {
  // Until the blank line has arrived, status and headers stay untouched, so this can be called
  // again on a growing buffer.
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return std::string::npos;
  // "HTTP/1.1 " is 9 characters, so "HTTP/1.1 404 Not Found" gives "404".
  status = std::atoi(raw.substr(9, 3).c_str());
  size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    // Always found: the last header's line end is the first half of the blank-line marker at
    // `end`.
    const auto eol = raw.find("\r\n", pos);
    const auto line = raw.substr(pos, eol - pos);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // Names are stored in lower case, which HttpResult::header relies on. When a header is
      // repeated, the last value wins.
      headers[zentil::text::ascii_lower(line.substr(0, colon))] = value;
    }
    pos = eol + 2;
  }
  return end + 4;
}

}  // namespace

TempDir::TempDir() {
  std::random_device device;
  // The random number and the process id together keep test processes running side by side in
  // separate folders.
  path_ = std::filesystem::temp_directory_path() /
          ("agentry-test-" + std::to_string(device()) + std::to_string(::getpid()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw for a file that cannot be removed, as an exception must not
  // leave a destructor.
  std::filesystem::remove_all(path_, ec);
}

// Creates the missing parent folders and replaces a file that already exists.
void TempDir::write(const std::string& rel, const std::string& content) const {
  const auto file = path_ / rel;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// A body that does not parse becomes a JSON string quoting it, so a failed comparison shows what
// the server really sent.
json HttpResult::json_body() const {
  auto parsed = parse_json(body);
  return parsed ? *parsed : json("<not JSON: " + body + ">");
}

// A missing header and an empty one both come back as an empty string.
std::string HttpResult::header(const std::string& name) const {
  const auto it = headers.find(zentil::text::ascii_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

// Throws when it cannot connect. After that, a timeout, an error or an early close just ends the
// reading: without a complete head, the status stays 0 and the body empty.
HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  const int fd = connect_loopback(port);
  send_all(fd, request_text(port, method, target, body, headers, true));
  std::string raw;
  char buffer[65536];
  for (;;) {
    // generous: git-backed routes (an undo of 150 files finishing an interrupted one) took over
    // 30 s at a load of 55 on 8 cores
    pollfd pfd{fd, POLLIN, 0};
    // The 120 s limit the silence between two reads, not the whole request.
    if (::poll(&pfd, 1, 120000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
    // a response with a length is whole without the close (a refused upgrade keeps the connection)
    int status = 0;
    std::map<std::string, std::string> head;
    const size_t body_at = parse_head(raw, status, head);
    const auto length = head.find("content-length");
    // Counts only the bytes after the head: with an 80-byte head and a length of 20, reading stops
    // at 100 bytes. A reply without a length is read until the server closes.
    if (body_at != std::string::npos && length != head.end() &&
        raw.size() - body_at >= std::strtoull(length->second.c_str(), nullptr, 10))
      break;
  }
  ::close(fd);
  HttpResult result;
  const size_t body_at = parse_head(raw, result.status, result.headers);
  // Kept as received: a chunked reply still has its chunk sizes in it.
  if (body_at != std::string::npos) result.body = raw.substr(body_at);
  return result;
}

std::string url_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Has to be unsigned: a negative char would be invalid for isalnum and would give a negative
  // index into kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else out += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

std::string basic_auth(const std::string& user, const std::string& password) {
  return "Basic " + base64_encode(user + ":" + password);
}

// Throws when the app or the server cannot start. dir_ is the first member and so is destroyed
// last, after everything that works in its folders.
TestServer::TestServer(ServerSetup setup) : password_(setup.password) {
  paths_.home = dir_ / "home";
  paths_.config_home = dir_ / "config";
  paths_.data_home = dir_ / "data";
  paths_.state_home = dir_ / "state";
  std::filesystem::create_directories(project());
  AppOptions options;
  options.paths = paths_;
  options.cwd = dir_.path();
  options.gateways = setup.gateways;
  // Each lookup finds nothing, so variables set on the developer's machine do not reach the app
  // through this hook.
  options.env = [](const std::string&) { return std::optional<std::string>(); };
  auto app = App::create(options);
  if (!app) throw std::runtime_error(app.error());
  app_ = std::move(*app);
  http::ServerOptions server_options;
  // Port 0 lets the system choose a free port; start() reports which one it was.
  server_options.port = 0;
  server_options.threads = 2;
  server_options.access.password = setup.password;
  server_options.access.bound_host = "127.0.0.1";
  server_options.heartbeat = setup.heartbeat;
  server_options.max_subscriber_backlog = setup.max_subscriber_backlog;
  server_options.max_body = setup.max_body;
  server_ = std::make_unique<http::HttpServer>(server_options);
  auto port = server_->start();
  if (!port) throw std::runtime_error(port.error());
  port_ = *port;
  backend_ = std::make_shared<http::ApiBackend>(
      *app_, http::BackendOptions{.watch_files = setup.watch_files, .terminals = setup.terminals});
  server_->set_backend(backend_);
}

// The server goes first and explicitly. Member order alone would release backend_ before it.
TestServer::~TestServer() {
  server_->stop();
  server_.reset();
}

HttpResult TestServer::get(const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  return send("GET", target, {}, headers);
}

HttpResult TestServer::send(const std::string& method, const std::string& target,
                            const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& headers) {
  auto all = headers;
  // Added after the caller's headers, not in place of them. To test missing or wrong credentials,
  // call http_request with port() directly.
  if (!password_.empty()) all.emplace_back("Authorization", basic_auth("agentry", password_));
  return http_request(port_, method, target, body, all);
}

EventReader::EventReader(std::uint16_t port,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         bool read_nothing) {
  fd_ = connect_loopback(port);
  if (read_nothing) {
    // A tiny receive window so an unread stream backs up quickly.
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  send_all(fd_, request_text(port, "GET", "/global/event", {}, headers, false));
  // The head stays unread and status_ stays 0, so such a reader only holds a connection open:
  // next() expects the head to be gone from raw_.
  if (read_nothing) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::map<std::string, std::string> head;
  while (raw_.find("\r\n\r\n") == std::string::npos && fill(deadline)) {
  }
  const size_t body_at = parse_head(raw_, status_, head);
  // The last read may have brought the first chunks along with the head; they stay in raw_ for
  // next().
  if (body_at != std::string::npos) raw_.erase(0, body_at);
}

EventReader::~EventReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool EventReader::fill(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A negative timeout would make poll wait forever, so a deadline that has passed must return
  // here.
  if (left.count() <= 0 || ended_) return false;
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  raw_.append(buffer, static_cast<size_t>(n));
  return true;
}

// Events already buffered are returned before the clock matters, since fill() is asked only when
// no complete block is left.
std::optional<EventReader::Event> EventReader::next(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // De-chunk what is complete.
    for (;;) {
      const auto eol = raw_.find("\r\n");
      if (eol == std::string::npos) break;
      const size_t size = std::strtoul(raw_.substr(0, eol).c_str(), nullptr, 16);
      // "5\r\nhello\r\n" has eol 1 and size 5, so it needs 1 + 2 + 5 + 2 = 10 bytes. A shorter
      // chunk waits in raw_ for more.
      if (raw_.size() < eol + 2 + size + 2) break;
      text_ += raw_.substr(eol + 2, size);
      raw_.erase(0, eol + 2 + size + 2);
    }
    // Chunks and events need not line up: one chunk may hold several events, or an event may span
    // chunks.
    const auto end = text_.find("\n\n");
    if (end != std::string::npos) {
      const std::string block = text_.substr(0, end);
      text_.erase(0, end + 2);
      Event event;
      size_t pos = 0;
      while (pos <= block.size()) {
        auto eol = block.find('\n', pos);
        if (eol == std::string::npos) eol = block.size();
        const std::string line = block.substr(pos, eol - pos);
        if (line.rfind("id: ", 0) == 0) event.id = line.substr(4);
        else if (line.rfind("data: ", 0) == 0) event.data = parse_json(line.substr(6)).value_or(json());
        else if (line.rfind(":", 0) == 0) event.comment = true;
        pos = eol + 1;
      }
      return event;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<EventReader::Event> EventReader::next_of(const std::string& type,
                                                       std::chrono::milliseconds limit) {
  // One deadline covers the whole search; passing the full limit to each next() would restart it
  // with each skipped event.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto event = next(left);
    if (!event) return std::nullopt;
    if (!event->comment && event->data.is_object() && event->data["payload"]["type"] == type) return event;
  }
}

int send_only(std::uint16_t port, const std::string& request, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, because TCP agrees the window scale in the handshake.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// Gone, or a zombie nobody has reaped yet.
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The program name stands in parentheses and may itself contain ')' or spaces, so the last ')'
  // is the one to count from. In "12 (a) b) Z 1" the state letter follows two characters after it.
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

SpawnedServer::SpawnedServer(const std::string& cli, const TempDir& dir, std::vector<std::string> extra_env,
                             std::vector<std::string> prefix) {
  // Built from scratch, so the child sees only what is listed here and what the caller adds.
  std::vector<std::string> env = {"HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                  "XDG_DATA_HOME=" + (dir / "data").string(),
                                  "XDG_STATE_HOME=" + (dir / "state").string(), "PATH=/usr/bin:/bin"};
  // A run that turns the sandbox off (as on a machine without one) turns it off here too.
  if (const char* sandbox = std::getenv("AGENTRY_SANDBOX")) env.push_back(std::string("AGENTRY_SANDBOX=") + sandbox);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> args = std::move(prefix);
  for (const char* a : {cli.c_str(), "serve", "--hostname", "127.0.0.1", "--port", "0"}) args.emplace_back(a);
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn does not search PATH, so the first argument, whether launcher or program, must be
  // a path. argv and envp point into args and env, which must stay unchanged until it returns.
  EXPECT_EQ(::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // With the parent's write end closed, read reports the end when the child dies, so a server that
  // fails at start does not use up the full wait.
  out_ = out[0];
  const std::regex listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
  // a loaded machine: starting, and finishing what a killed run left, can take many seconds
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text;
  std::smatch m;
  while (!std::regex_search(text, m, listening) && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{out_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // Without the line, port_ stays 0 and the child lives until kill9.
  if (!std::regex_search(text, m, listening)) return;
  port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
  while (http_request(port_, "GET", "/global/health").status != 200 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void SpawnedServer::kill9() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ::close(out_);
  // Makes a second call, such as the destructor's, do nothing. Read pid() before killing if it is
  // needed afterwards.
  pid_ = -1;
}

}  // namespace agentry::testing
