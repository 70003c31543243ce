/*
 * Carries out each gateway command as an HTTP request and turns what comes back into a JSON value
 * or an error text. `gateway_call` is the path they share: it checks readiness, lets `send`
 * collect the answer in a `Reply`, makes an error of a status outside 2xx, and hands a 2xx reply
 * to the command's own reader. Saving the config has a step before that, in which the document is
 * parsed and written anew. No state outlives a call.
 */
#include "gateway_client.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <type_traits>

#include "body_text.h"
#include "im_status.h"
#include "zentil/common/http_client.h"
#include "zentil/common/json_strict.h"
#include "zentil/common/percent_encoding.h"
#include "zentil/common/url.h"

namespace zentil::im {
namespace {

// The most a reply body may hold, 16,777,216 bytes; a body of exactly that size still fits.
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr const char* kUndecodable = "error decoding response body";

// What one request came to: no reply at all (the client's description), or a reply whose body
// may have failed to arrive whole.
struct Reply {
  long status = 0;
  std::optional<std::string> content_type;
  std::string body;
  bool body_failed = false;
  bool ok() const { return status >= 200 && status <= 299; }
};

struct Server {
  std::string url;
  std::optional<std::string> password;
};

// The whole text is compared, so whoever supplies the readiness error must use exactly
// `kNoServerStatus` for it to pass without the prefix.
std::expected<Server, std::string> server_of(const ReadyOutcome& ready) {
  if (ready) return Server{ready->url, ready->password};
  if (ready.error() == kNoServerStatus) return std::unexpected(ready.error());
  return std::unexpected("Server not ready: " + ready.error());
}

bool url_parses(const std::string& url) { return zentil::url::parse(url) != nullptr; }

// Gives an error only when no reply head arrived. Once one has, the caller gets a `Reply` even if
// the body failed, because the status alone settles some commands.
std::expected<Reply, std::string> send(const Server& server, const std::string& method, const std::string& path,
                                       const std::optional<std::string>& json_body, const GatewayOptions& options) {
  const std::string url = server.url + path;
  // Checked before anything is sent; the caller puts the command's prefix in front of this text.
  if (!url_parses(url)) return std::unexpected("builder error");

  Reply reply;
  bool head_seen = false;
  bool too_large = false;
  http::Request request;
  request.method = method;
  request.url = url;
  request.timeout = options.time_limit;
  request.connect_timeout = options.time_limit;
  request.follow_redirects = true;
  if (json_body) {
    request.body = *json_body;
    request.headers.emplace_back("Content-Type", "application/json");
  } else if (method != "GET") {
    // libcurl labels a bodiless POST as a form; an empty header value tells it to send none.
    request.headers.emplace_back("Content-Type", "");
  }
  if (server.password && !server.password->empty()) request.basic_auth = {kServerUser, *server.password};
  request.on_head = [&](const http::Head& head) {
    head_seen = true;
    reply.status = head.status;
    // Cleared for each head, so that a type from an earlier head does not stick to a later one
    // that has none. If the header is repeated, the last value wins.
    reply.content_type.reset();
    for (const auto& [name, value] : head.headers)
      if (name == "content-type") reply.content_type = value;
  };
  request.on_data = [&](std::string_view piece) {
    // Tested before appending, so the body never grows past the limit. The flag lets the failure
    // that follows count as a failed body and not as a missing reply.
    if (reply.body.size() + piece.size() > kBodyLimit) {
      too_large = true;
      return false;
    }
    reply.body.append(piece);
    return true;
  };

  auto result = http::send(request);
  // On success the status and type of the final result take precedence over what the head callback
  // noted.
  if (result) {
    reply.status = result->status;
    if (auto type = result->header("content-type")) reply.content_type = type;
    return reply;
  }
  // A time limit that runs out in the middle of the body ends here too, and so does not give the
  // "error sending request" text.
  if (head_seen || too_large) {
    reply.body_failed = true;
    return reply;
  }
  std::string description = "error sending request for url (" + url + ")";
  // The client's message is only searched for a time-out; for other causes the text ends after the
  // url.
  if (result.error().message.find("timed out") != std::string::npos) description += ": operation timed out";
  return std::unexpected(description);
}

// The common frame: readiness, one request, and the failure texts; `on_success` reads a
// successful reply into the command's result.
template <typename OnSuccess>
std::invoke_result_t<OnSuccess, const Reply&> gateway_call(const ReadyOutcome& ready, const std::string& method, const std::string& path,
                           const std::string& prefix, const GatewayOptions& options, OnSuccess on_success,
                           const std::optional<std::string>& json_body = std::nullopt) {
  auto server = server_of(ready);
  if (!server) return std::unexpected(server.error());
  auto reply = send(*server, method, path, json_body, options);
  if (!reply) return std::unexpected(prefix + reply.error());
  if (!reply->ok()) {
    // A partly received error body is not shown; the fixed words stand in for it.
    if (reply->body_failed) return std::unexpected(prefix + "Unknown error");
    return std::unexpected(prefix + decode_body_text(reply->body, reply->content_type));
  }
  // `body_failed` may be set here, so a reader that uses the body must look at it first.
  return on_success(*reply);
}

// Does not look at the body, so a 2xx whose body broke off still counts as success.
CommandResult answer_null(const Reply&) { return nullptr; }

// The body becomes one JSON string and is not parsed. The failure text is captured by value
// because the returned reader outlives this call's argument.
auto answer_text(const std::string& read_failure) {
  return [read_failure](const Reply& reply) -> CommandResult {
    if (reply.body_failed) return std::unexpected(read_failure + kUndecodable);
    return decode_body_text(reply.body, reply.content_type);
  };
}

// Only the platform is encoded; `action` goes in as it is and must be a plain path segment.
// Platform `a/b` with `start` gives `/im/gateway/a%2Fb/start`.
std::string platform_path(const std::string& platform, const char* action) {
  return "/im/gateway/" + encode_path_segment(platform) + "/" + action;
}

}  // namespace

// The dot is not among the characters kept, so `..` becomes `%2E%2E`.
std::string encode_path_segment(const std::string& segment) { return text::percent_encode(segment, "-_~"); }

CommandResult start_im_gateway(const ReadyOutcome& ready, const std::string& platform, const GatewayOptions& o) {
  return gateway_call(ready, "POST", platform_path(platform, "start"), "Failed to start IM gateway: ", o, answer_null);
}

CommandResult stop_im_gateway(const ReadyOutcome& ready, const std::string& platform, const GatewayOptions& o) {
  return gateway_call(ready, "POST", platform_path(platform, "stop"), "Failed to stop IM gateway: ", o, answer_null);
}

CommandResult unbind_im_gateway(const ReadyOutcome& ready, const std::string& platform, const GatewayOptions& o) {
  return gateway_call(ready, "POST", platform_path(platform, "unbind"), "Failed to unbind IM gateway: ", o, answer_null);
}

CommandResult stop_all_im_gateways(const ReadyOutcome& ready, const GatewayOptions& o) {
  return gateway_call(ready, "POST", "/im/gateway/stop-all", "Failed to stop all IM gateways: ", o, answer_null);
}

CommandResult test_im_gateway(const ReadyOutcome& ready, const std::string& platform, const GatewayOptions& o) {
  return gateway_call(ready, "POST", platform_path(platform, "test"), "Failed to test IM gateway: ", o,
                      answer_text("Failed to read test result: "));
}

CommandResult get_im_config(const ReadyOutcome& ready, const GatewayOptions& o) {
  return gateway_call(ready, "GET", "/im/config", "Failed to get IM config: ", o, answer_text("Failed to read IM config: "));
}

CommandResult get_weixin_login_status(const ReadyOutcome& ready, const GatewayOptions& o) {
  return gateway_call(ready, "GET", "/im/gateway/weixin/login-status", "Failed to get Weixin login status: ", o,
                      answer_text("Failed to read Weixin login status: "));
}

std::expected<IMGatewayStatus, std::string> get_im_status(const ReadyOutcome& ready, const GatewayOptions& o) {
  using Status = std::expected<IMGatewayStatus, std::string>;
  // The reader returns `Status`, and `gateway_call` takes its own return type from that. A broken
  // body and a malformed document give the same text.
  return gateway_call(ready, "GET", "/im/status", "Failed to get IM status: ", o, [](const Reply& reply) -> Status {
    if (reply.body_failed) return std::unexpected(std::string("Failed to parse IM status: ") + kUndecodable);
    auto status = IMGatewayStatus::deserialize(reply.body);
    if (!status) return std::unexpected(std::string("Failed to parse IM status: ") + kUndecodable);
    return status;
  });
}

CommandResult set_im_config(const ReadyOutcome& ready, const std::string& config, const GatewayOptions& o) {
  // Readiness is reported before a faulty document.
  if (auto server = server_of(ready); !server) return std::unexpected(server.error());
  // Parsed before any request, so a malformed document never reaches the server.
  auto value = json::parse_strict(config);
  if (!value) return std::unexpected("Invalid JSON config: " + value.error().describe());
  // Re-written compact with sorted keys: the agent server stores exactly this.
  return gateway_call(ready, "PUT", "/im/config", "Failed to set IM config: ", o, answer_null, value->dump());
}

}  // namespace zentil::im
