#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentil::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Whole request, connect included. Zero means no limit.
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // Basic authorization (user, password) when set.
  std::optional<std::pair<std::string, std::string>> basic_auth;
  bool follow_redirects = false;
  // No proxy at all, whatever the environment says (loopback hosts beyond the usual names).
  bool bypass_proxy = false;
  // Streaming: called with each piece of the body as it arrives; returning false aborts the
  // transfer. When set, Response::body stays empty.
  std::function<bool(std::string_view)> on_data;
  // Called at the end of every response head with its status and headers (names in lower
  // case); a followed redirect gives more than one call, the last is the final reply's. Lets a
  // caller tell a failure before any reply from one while its body was being read.
  std::function<void(long status, const Headers& headers)> on_head;
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status <= 299; }
};

// One request with a fresh handle. Loopback hosts never go through a proxy, whatever the
// environment says. The error is the transport's own text.
std::expected<Response, std::string> send(const Request& request);

// "127.0.0.1,localhost,::1" merged into the given bypass list (comma separated).
std::string with_loopback_bypass(std::string_view no_proxy);

}  // namespace zentil::http
