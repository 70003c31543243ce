#pragma once

// The gateways' status as the agent server reports it at GET /im/status, read strictly and
// written back to the page with its fields in declaration order.

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zentil::im {

struct PlatformStatus {
  bool connected = false;
  std::optional<std::string> started_at;
  std::optional<std::string> last_error;

  nlohmann::ordered_json to_json() const;
};

struct IMGatewayStatus {
  PlatformStatus dingtalk;
  PlatformStatus feishu;
  PlatformStatus telegram;
  PlatformStatus discord;
  PlatformStatus nim;
  PlatformStatus weixin;

  // Platform keys in declaration order.
  static constexpr std::array<const char*, 6> kPlatforms = {"dingtalk", "feishu", "telegram",
                                                            "discord",  "nim",    "weixin"};

  // One JSON document (object form or six-element array form) followed by nothing but blanks.
  // The error is the reader's reason; the page never sees it.
  static std::expected<IMGatewayStatus, std::string> deserialize(std::string_view body);

  nlohmann::ordered_json to_json() const;
};

}  // namespace zentil::im
