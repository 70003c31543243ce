#pragma once

// The gateways' status as the agent server reports it at GET /im/status, read strictly and
// written back to the page with its fields in declaration order.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "zentil/common/record.h"

namespace zentil::im {

struct PlatformStatus {
  bool connected = false;
  std::optional<std::string> started_at;
  std::optional<std::string> last_error;

  static constexpr std::string_view record_name = "PlatformStatus";
  static constexpr auto fields() {
    return std::tuple{record::field("connected", &PlatformStatus::connected),
                      record::field("started_at", &PlatformStatus::started_at),
                      record::field("last_error", &PlatformStatus::last_error)};
  }
};

struct IMGatewayStatus {
  PlatformStatus dingtalk;
  PlatformStatus feishu;
  PlatformStatus telegram;
  PlatformStatus discord;
  PlatformStatus nim;
  PlatformStatus weixin;

  static constexpr std::string_view record_name = "IMGatewayStatus";
  static constexpr auto fields() {
    return std::tuple{record::field("dingtalk", &IMGatewayStatus::dingtalk),
                      record::field("feishu", &IMGatewayStatus::feishu),
                      record::field("telegram", &IMGatewayStatus::telegram),
                      record::field("discord", &IMGatewayStatus::discord),
                      record::field("nim", &IMGatewayStatus::nim),
                      record::field("weixin", &IMGatewayStatus::weixin)};
  }
  // The platform keys, as `fields` names them.
  static constexpr std::array<std::string_view, 6> kPlatforms = {"dingtalk", "feishu", "telegram",
                                                                 "discord",  "nim",    "weixin"};

  // One JSON document (object form or six-element array form) followed by nothing but blanks.
  // The error is the reader's reason; the page never sees it.
  static std::expected<IMGatewayStatus, std::string> deserialize(std::string_view body);
};

static_assert([] {
  std::size_t i = 0;
  bool same = true;
  record::for_each_field<IMGatewayStatus>([&](const auto& f) { same = same && f.name == IMGatewayStatus::kPlatforms[i++]; });
  return same && i == IMGatewayStatus::kPlatforms.size();
}());

}  // namespace zentil::im
