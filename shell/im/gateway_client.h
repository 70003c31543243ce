#pragma once

// The nine messaging-gateway commands. Each is one HTTP request to the agent server's
// endpoints under /im/, sent once the server's readiness outcome is known.
//
// Integration: the dispatcher awaits the readiness outcome (without blocking a worker on
// another task) and passes it in. Its error holds the start-up task's failure text, or
// "Failed to get server status" when the task ended without a result; the commands answer
// "Server not ready: {text}" for the first and the second text unchanged.

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "agent_lifecycle/server_ready_data.h"
#include "im_status.h"

namespace zentil::im {

using ReadyOutcome = std::expected<ServerReadyData, std::string>;
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

inline constexpr const char* kNoServerStatus = "Failed to get server status";
inline constexpr const char* kServerUser = "agentry";

struct GatewayOptions {
  // The whole request, reply body included: a server that accepts and never answers does not
  // leave the command pending.
  std::chrono::milliseconds time_limit{30'000};
};

CommandResult start_im_gateway(const ReadyOutcome& ready, const std::string& platform, const GatewayOptions& = {});
CommandResult stop_im_gateway(const ReadyOutcome& ready, const std::string& platform, const GatewayOptions& = {});
CommandResult unbind_im_gateway(const ReadyOutcome& ready, const std::string& platform, const GatewayOptions& = {});
CommandResult stop_all_im_gateways(const ReadyOutcome& ready, const GatewayOptions& = {});
CommandResult test_im_gateway(const ReadyOutcome& ready, const std::string& platform, const GatewayOptions& = {});
CommandResult get_im_config(const ReadyOutcome& ready, const GatewayOptions& = {});
CommandResult set_im_config(const ReadyOutcome& ready, const std::string& config, const GatewayOptions& = {});
std::expected<IMGatewayStatus, std::string> get_im_status(const ReadyOutcome& ready, const GatewayOptions& = {});
CommandResult get_weixin_login_status(const ReadyOutcome& ready, const GatewayOptions& = {});

// A platform key as one path segment: every byte but letters, digits, "-", "_" and "~" is
// percent-encoded, so no key can reach another endpoint.
std::string encode_path_segment(const std::string& segment);

}  // namespace zentil::im
