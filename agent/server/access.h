#pragma once

// Who may talk to the server: authorization, Host names and CORS, checked before any route.

#include <optional>
#include <string>

#include "server/http_types.h"

namespace agentry::http {

// Who may talk to the server: Basic authorization when a password is set, loopback Host
// names only, and CORS for the page's own origin and local development servers.
struct AccessPolicy {
  std::string username = "agentry";
  std::string password;    // empty: no authorization required
  std::string bound_host;  // the --hostname the server listens on

  // A refusal for this request, or nothing when it may go on.
  std::optional<Response> refuse(const Request& request) const;
  // The Origin to echo in CORS headers, when the request's origin is allowed.
  std::optional<std::string> allowed_origin(const Request& request) const;
  bool host_allowed(const std::string& host_header) const;
  bool authorized(const std::optional<std::string>& authorization) const;
};

// CORS headers for a reply (when the origin is allowed) and the preflight answer.
void add_cors_headers(const AccessPolicy& policy, const Request& request, Response& response);
Response preflight_reply(const AccessPolicy& policy, const Request& request);

std::optional<std::string> base64_decode(std::string_view text);

}  // namespace agentry::http
