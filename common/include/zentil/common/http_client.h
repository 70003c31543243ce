#pragma once

// The one HTTP client of both programs (libcurl underneath; every handle owned).
//
// - One request per `send`, on the calling thread, with a fresh handle; it returns when the
//   transfer has ended, failed, timed out, stalled or been cancelled.
// - Loopback hosts never go through a proxy, whatever the environment says.
// - Streaming: the response head reaches `on_head` before any byte of its body reaches
//   `on_data`; with `on_data` set the body is handed on piece by piece as it arrives and never
//   collected.
// - A `CancelToken` ends a running request at once from any thread, also while the peer sends
//   nothing; `stall_timeout` ends one whose peer has gone quiet.
// - Redirects are the caller's unless `follow_redirects` is set: the reply to a redirect comes
//   back as any other, with `Response::redirect_url` resolved, so a caller can check each hop.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentil::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Stops a request from another thread. One token may serve several requests one after another;
// once cancelled it stays cancelled.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class TransferWake;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  void* multi_ = nullptr;  // the running transfer's wait, woken by cancel()
};

// Cookies and DNS answers shared by every request that carries the same jar (a browser-like
// session); requests without one keep no cookies. Safe to share between threads.
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One response head: status line and headers (names in lower case).
struct Head {
  long status = 0;
  std::string reason;  // "OK" in "HTTP/1.1 200 OK"; empty for HTTP/2
  Headers headers;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Whole request, connect included. Zero means no limit.
  std::chrono::milliseconds timeout{30'000};
  // Zero means libcurl's default (300 s).
  std::chrono::milliseconds connect_timeout{10'000};
  // No byte of the reply for this long ends the request (Error::Kind::Stalled). Zero: no limit.
  std::chrono::milliseconds stall_timeout{0};
  // Basic authorization (user, password) when set.
  std::optional<std::pair<std::string, std::string>> basic_auth;
  bool follow_redirects = false;
  // No proxy at all, whatever the environment says (loopback hosts beyond the usual names).
  bool bypass_proxy = false;
  // Ask for and undo any content coding the library knows (gzip, deflate, br…).
  bool decompress = false;
  std::shared_ptr<CookieJar> cookies;
  // Must outlive the call.
  CancelToken* cancel = nullptr;
  // Streaming: called with each piece of the body as it arrives; returning false aborts the
  // transfer (Error::Kind::Aborted). When set, Response::body stays empty.
  std::function<bool(std::string_view)> on_data;
  // Called at the end of every final response head (interim 1xx heads are skipped); a followed
  // redirect gives more than one call, the last is the final reply's. Lets a caller tell a
  // failure before any reply from one while its body was being read.
  std::function<void(const Head&)> on_head;
  // Called at least every 50 ms while the request runs, on the calling thread.
  std::function<void()> on_tick;
};

struct Response {
  long status = 0;
  std::string reason;
  Headers headers;  // names in lower case
  std::string body;
  // Where a redirect reply points, resolved against the request URL; empty otherwise.
  std::string redirect_url;

  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

struct Error {
  enum class Kind {
    Transport,  // no connection, broken reply, time limit; `message` is the transport's text
    Cancelled,  // the CancelToken was cancelled
    Aborted,    // on_data returned false
    Stalled,    // stall_timeout passed without a byte
  };
  Kind kind = Kind::Transport;
  std::string message;
};

std::expected<Response, Error> send(const Request& request);

// "127.0.0.1,localhost,::1" merged into the given bypass list (comma separated).
std::string with_loopback_bypass(std::string_view no_proxy);

}  // namespace zentil::http
