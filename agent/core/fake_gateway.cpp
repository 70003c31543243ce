/*
 * Stands in for a platform connector using only state in memory, with no network access. The
 * factory makes a separate gateway per call; for "weixin" it also plays through a login that moves
 * on each time login_status() is polled while running.
 */
#include "core/fake_gateway.h"

#include <mutex>

namespace agentry {
namespace {

class FakeGateway final : public Gateway {
 public:
  explicit FakeGateway(std::string platform) : platform_(std::move(platform)) {}

  std::expected<void, std::string> start(const json& config) override {
    // A config of {"fail": true} returns before any state changes, so a gateway that is already
    // running stays so.
    if (config.is_object() && config.value("fail", false) == true)
      return std::unexpected("The fake " + platform_ + " connector was told to fail");
    std::lock_guard lock(mutex_);
    running_ = true;
    // A confirmed login survives stop() and a new start(); any other state begins again at the
    // scan.
    if (platform_ == "weixin" && login_ != "confirmed") login_ = "waiting_scan";
    return {};
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  void unbind() override {
    std::lock_guard lock(mutex_);
    login_ = "idle";
    if (platform_ == "weixin") running_ = false;
  }
  bool connected() const override {
    std::lock_guard lock(mutex_);
    return running_ && (platform_ != "weixin" || login_ == "confirmed");
  }
  json test(const json&) override {
    return json::array({{{"level", "pass"}, {"message", "The fake " + platform_ + " service answers"}}});
  }
  // Returns the state from before this call's step, so a poller sees each one: after start() three
  // polls give waiting_scan, scanned and confirmed. connected() is already true once the second
  // has returned.
  json login_status() const override {
    std::lock_guard lock(mutex_);
    const std::string shown = login_;
    if (running_ && login_ == "waiting_scan") login_ = "scanned";
    else if (running_ && login_ == "scanned") login_ = "confirmed";
    const bool code = shown == "waiting_scan" || shown == "scanned";
    return {{"loginStatus", shown},
            {"qrcodeUrl", code ? json("https://example.invalid/fake-weixin-login") : json(nullptr)},
            {"botId", shown == "confirmed" ? json("fake-weixin-bot") : json(nullptr)}};
  }

 private:
  std::string platform_;
  mutable std::mutex mutex_;
  bool running_ = false;
  // Mutable because the const login_status() advances it; it leaves "idle" only for "weixin".
  mutable std::string login_ = "idle";
};

}  // namespace

GatewayFactory fake_gateways() {
  return [](const std::string& platform) -> std::unique_ptr<Gateway> { return std::make_unique<FakeGateway>(platform); };
}

}  // namespace agentry
