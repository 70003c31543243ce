/*
 * Decides whether a request may be served and which origins may read the reply.
 * AccessPolicy::refuse makes the checks in order: the Host header, then the exemptions for
 * preflights and the health route, then the origin of a WebSocket, then the credentials. An empty
 * result means the request may go on, and otherwise it holds the error reply to send. The CORS
 * functions use the same allowed_origin test as the WebSocket check, so the two agree on which
 * pages are accepted.
 */
#include "server/access.h"

#include <algorithm>
#include <arpa/inet.h>
#include "zentil/common/text.h"

namespace agentry::http {
namespace {

// Host without its port; IPv6 literals keep their brackets off.
std::string host_name(const std::string& host) {
  // "[::1]:4096" gives "::1"; the brackets are needed to tell the address's colons from the
  // port's.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  // "LocalHost:4096" gives "localhost", since host names do not depend on case.
  const auto colon = host.find(':');
  return zentil::text::ascii_lower(colon == std::string::npos ? host : host.substr(0, colon));
}

bool is_ip_literal(const std::string& name) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

bool is_loopback_name(const std::string& name) {
  if (name == "localhost" || name == "::1") return true;
  unsigned char buf[4];
  return ::inet_pton(AF_INET, name.c_str(), buf) == 1 && buf[0] == 127;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Differences are gathered instead of returning at the first one, so the time taken does not
  // show how many leading bytes matched. Unequal lengths start diff at 1: "ab" against "abab"
  // fails although the wrapped index finds equal bytes.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i)
    diff |= static_cast<unsigned char>(a[i % std::max<size_t>(a.size(), 1)] ^ b[i]);
  return diff == 0;
}

bool starts_with_port_origin(const std::string& origin, const std::string& prefix) {
  if (origin == prefix) return true;
  if (origin.rfind(prefix + ":", 0) != 0) return false;
  const auto port = origin.substr(prefix.size() + 1);
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

// Takes both the standard and the URL alphabet and stops at the first "=". Any other character
// fails the whole text.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // For "TWE=", 12 bits after W give "M" and leave 4; E makes 10, which gives "a" and leaves 2,
    // and those are dropped. Old bits shifted out of the unsigned buffer do no harm, as they have
    // already been written.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

bool AccessPolicy::host_allowed(const std::string& host_header) const {
  const std::string name = host_name(host_header);
  if (is_loopback_name(name)) return true;
  const std::string bound = zentil::text::ascii_lower(bound_host);
  if (!bound.empty() && name == host_name(bound)) return true;
  // Listening on every interface: addresses are fine, names could be a rebinding attack.
  if (bound == "0.0.0.0" || bound == "::" || bound == "[::]") return is_ip_literal(name);
  return false;
}

bool AccessPolicy::authorized(const std::optional<std::string>& authorization) const {
  // An empty password turns the check off.
  if (password.empty()) return true;
  if (!authorization || authorization->size() < 6 || zentil::text::ascii_lower(authorization->substr(0, 6)) != "basic ")
    return false;
  auto decoded = base64_decode(authorization->substr(6));
  if (!decoded) return false;
  // The whole "user:password" text is compared without splitting it, so a password may itself
  // contain colons.
  return constant_time_equal(*decoded, username + ":" + password);
}

// Nothing is returned both for a missing Origin and for a refused one, so a caller that must tell
// them apart has to look at the header too.
std::optional<std::string> AccessPolicy::allowed_origin(const Request& request) const {
  const auto origin = request.header("origin");
  if (!origin) return std::nullopt;
  if (*origin == "zentil-ui://localhost" || starts_with_port_origin(*origin, "http://localhost") ||
      starts_with_port_origin(*origin, "http://127.0.0.1"))
    return origin;
  return std::nullopt;
}

std::optional<Response> AccessPolicy::refuse(const Request& request) const {
  if (const auto host = request.header("host"); host && !host_allowed(*host))
    return error_reply({403, "ForbiddenError", "Host not allowed: " + *host});
  // Browsers send preflights without credentials, so asking for a password here would block each
  // cross-origin call that needs one. The Host check above still applies.
  if (request.method == "OPTIONS") return std::nullopt;
  if (request.method == "GET" && request.path == "/global/health") return std::nullopt;
  // A WebSocket is not bound by CORS: a page from anywhere could open one, so its origin is
  // checked here. A web view may not send URL credentials on the handshake, so the password
  // may come as `token` there (and only there).
  const bool websocket =
      zentil::text::ascii_lower(request.header("upgrade").value_or("")) == "websocket";
  if (websocket && request.header("origin") && !allowed_origin(request))
    return error_reply({403, "ForbiddenError", "Origin not allowed: " + *request.header("origin")});
  const bool terminal_socket = websocket && request.path.starts_with("/pty/") && request.path.ends_with("/connect");
  // The token counts only when a password is set; without one, authorized lets the request through
  // anyway.
  const bool token_ok = terminal_socket && !password.empty() && request.query_value("token") &&
                        constant_time_equal(*request.query_value("token"), password);
  if (!token_ok && !authorized(request.header("authorization"))) {
    Response r = error_reply({401, "UnauthorizedError", "Authorization required"});
    // Browsers need this header to ask the user for a name and password.
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"agentry\"");
    return r;
  }
  return std::nullopt;
}

void add_cors_headers(const AccessPolicy& policy, const Request& request, Response& response) {
  // Sent for refused origins too, so that a cache does not reuse one origin's reply for another.
  response.headers.emplace_back("Vary", "Origin");
  if (auto origin = policy.allowed_origin(request)) {
    // The origin is repeated exactly because browsers do not accept "*" together with credentials.
    response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    response.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  }
}

Response preflight_reply(const AccessPolicy& policy, const Request& request) {
  Response r;
  r.status = 204;
  r.content_type.clear();
  add_cors_headers(policy, request, r);
  // A refused origin still gets the 204, but without the allow headers, and the browser then holds
  // back the real request.
  if (policy.allowed_origin(request)) {
    r.headers.emplace_back("Access-Control-Allow-Methods",
                           "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    r.headers.emplace_back(
        "Access-Control-Allow-Headers",
        request.header("access-control-request-headers")
            .value_or("content-type, authorization, x-agentry-directory, last-event-id"));
    // Browsers may reuse this answer for 600 seconds, ten minutes, before asking again.
    r.headers.emplace_back("Access-Control-Max-Age", "600");
  }
  return r;
}

}  // namespace agentry::http
