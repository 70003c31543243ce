#pragma once

// Health probes of an agent server, and which addresses count as loopback.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zentil {

// The user name of the agent server's Basic authorization.
inline constexpr const char* kAgentServerUser = "agentry";
inline constexpr std::chrono::milliseconds kHealthProbeLimit{3'000};

// True when `host` (as written in a URL, IPv6 in brackets) is localhost, 127.x.y.z or ::1.
bool is_loopback_host(std::string_view host);
// The same for the host of an absolute URL; false when it does not parse.
bool is_loopback_url(const std::string& url);

// "{scheme}://{authority}/global/health" for an absolute base URL; nothing when it does not parse.
std::optional<std::string> health_url(const std::string& base_url);

// One GET of the health endpoint: true for a 2xx answer within `limit`. With a password (also
// the empty one) the request carries Basic authorization. Loopback never goes through a proxy.
bool check_server_health(const std::string& base_url, const std::optional<std::string>& password,
                         std::chrono::milliseconds limit = kHealthProbeLimit);

// True when the server answers 401 to a request without credentials on a route that needs them
// when a password is set ("GET /global/config"). Any other answer or none at all is false.
bool refuses_without_password(const std::string& base_url, std::chrono::milliseconds limit = kHealthProbeLimit);

}  // namespace zentil
