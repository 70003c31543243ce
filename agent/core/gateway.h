#pragma once

// Messaging-bot gateways: the connector interface per platform and the manager that keeps their
// configuration and state.

#include <array>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/json_io.h"
#include "core/paths.h"
#include "core/projects.h"

namespace agentry {

inline constexpr std::array<std::string_view, 6> kImPlatforms = {
    "dingtalk", "feishu", "telegram", "discord", "nim", "weixin"};

// A messaging-bot connector for one platform.
class Gateway {
 public:
  virtual ~Gateway() = default;
  // Starts the bot with its platform's section of the configuration document.
  virtual std::expected<void, std::string> start(const json& config) = 0;
  virtual void stop() = 0;
  // Forgets the account the bot was bound to.
  virtual void unbind() = 0;
  virtual bool connected() const = 0;
  // Checks for the test report: [{level, message, suggestion?}].
  virtual json test(const json& config) = 0;
  // {loginStatus, qrcodeUrl, botId}; only Weixin signs in with a QR code.
  virtual json login_status() const;
};

// Makes the connector of a platform; nullptr when the build has none.
using GatewayFactory = std::function<std::unique_ptr<Gateway>(const std::string& platform)>;

// The gateways inside the server: their configuration document (`zentil/im.json`), their
// state per platform and the "im-bot" project their conversations live in.
class GatewayManager {
 public:
  GatewayManager(Paths paths, ProjectService& projects, GatewayFactory factory = {});
  ~GatewayManager();

  static bool known(const std::string& platform);

  json status();
  json config();
  Outcome<void> set_config(const json& document);
  Outcome<void> start(const std::string& platform);
  Outcome<void> stop(const std::string& platform);
  Outcome<void> unbind(const std::string& platform);
  void stop_all();
  Outcome<json> test(const std::string& platform);
  json weixin_login_status();

 private:
  struct State {
    std::unique_ptr<Gateway> gateway;
    std::string started_at;
    std::string last_error;
    bool started = false;
  };
  json config_locked();
  State& state_locked(const std::string& platform);

  Paths paths_;
  ProjectService& projects_;
  GatewayFactory factory_;
  std::mutex mutex_;
  std::map<std::string, State> states_;
};

}  // namespace agentry
