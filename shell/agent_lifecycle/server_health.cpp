/*
 * Probes an agent server over HTTP and decides whether an address is loopback. Both probes build
 * their URL by swapping the path of the base URL, send one request with the same limit for
 * connecting and for the whole exchange, and reduce the response to a bool. A URL that does not
 * parse or a request that fails therefore looks the same as an unhealthy answer.
 */
#include "server_health.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "zentil/common/http_client.h"
#include "zentil/common/text.h"
#include "zentil/common/url.h"

namespace zentil {
namespace {

using zentil::url::parse;
using zentil::url::part;

}  // namespace

bool is_loopback_host(std::string_view host) {
  const std::string lower = zentil::text::ascii_lower(host);
  if (lower == "localhost") return true;
  if (lower.size() >= 2 && lower.front() == '[' && lower.back() == ']') {
    in6_addr address{};
    const std::string inner = lower.substr(1, lower.size() - 2);
    // Comparing the parsed bytes instead of the text lets other spellings match too, so
    // "[0:0:0:0:0:0:0:1]" counts just like "[::1]".
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
  }
  in_addr address{};
  // inet_pton takes four decimal parts and nothing else, so a name such as "127.0.0.1.example" is
  // not mistaken for loopback.
  if (inet_pton(AF_INET, lower.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

bool is_loopback_url(const std::string& url) {
  auto parsed = parse(url);
  if (!parsed) return false;
  auto host = part(parsed.get(), CURLUPART_HOST);
  return host && is_loopback_host(*host);
}

namespace {

// An absolute path replaces the base's path, query and fragment.
std::optional<std::string> route_url(const std::string& base_url, const char* path) {
  auto url = parse(base_url);
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_PATH, path, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
    return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

}  // namespace

std::optional<std::string> health_url(const std::string& base_url) { return route_url(base_url, "/global/health"); }

bool check_server_health(const std::string& base_url, const std::optional<std::string>& password,
                         std::chrono::milliseconds limit) {
  auto target = health_url(base_url);
  if (!target) return false;
  http::Request request;
  request.url = *target;
  request.timeout = limit;
  request.connect_timeout = limit;
  request.bypass_proxy = is_loopback_url(base_url);
  if (password) request.basic_auth = std::make_pair(std::string(kAgentServerUser), *password);
  auto response = http::send(request);
  return response && response->ok();
}

bool refuses_without_password(const std::string& base_url, std::chrono::milliseconds limit) {
  auto target = route_url(base_url, "/global/config");
  if (!target) return false;
  http::Request request;
  request.url = *target;
  request.timeout = limit;
  request.connect_timeout = limit;
  request.bypass_proxy = is_loopback_url(base_url);
  auto response = http::send(request);
  // No credentials are set above, so a 401 shows that the server demands them; a 200 means the
  // route is open.
  return response && response->status == 401;
}

}  // namespace zentil
