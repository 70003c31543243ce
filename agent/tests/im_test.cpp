/*
 * Tests the `/im` routes for configuration, status and gateway control against in-memory
 * connectors, so no chat platform is contacted. with_fakes gives TestServer a factory that returns
 * a FakeGateway for a platform name, or null for telegram to stand for a missing connector.
 * Requests then pass through the server to the fake, and the results are read back from the
 * replies, from `/im/status` and from the event stream. Gateway state lasts as long as its server,
 * so the order of requests within a test matters.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "support/test_support.h"

namespace agentry::testing {
namespace {

// A connector that succeeds unless its configuration says `fail`.
class FakeGateway : public Gateway {
 public:
  explicit FakeGateway(std::string platform) : platform_(std::move(platform)) {}
  // A refused start returns before `running_` or `login_` is touched, so the fake still reports
  // its earlier state. For weixin a successful start also moves the login to `waiting_scan`, which
  // makes login_status offer a QR code.
  std::expected<void, std::string> start(const json& config) override {
    // `value` falls back to false when the key is absent, so an ordinary configuration starts. It
    // throws if `config` is not a JSON object.
    if (config.value("fail", false)) return std::unexpected("rejected by " + platform_);
    running_ = true;
    if (platform_ == "weixin") login_ = "waiting_scan";
    return {};
  }
  void stop() override { running_ = false; }
  // Resets only the login; stop, in turn, clears only the running flag, so a login outlasts a stop
  // until it is unbound.
  void unbind() override { login_ = "idle"; }
  bool connected() const override { return running_; }
  json test(const json&) override { return json::array({{{"level", "pass"}, {"message", "fake reachable"}}}); }
  json login_status() const override {
    // Both branches are wrapped in json because the conditional operator needs a common type for
    // null and the string.
    return {{"loginStatus", login_}, {"qrcodeUrl", login_ == "idle" ? json(nullptr) : json("data:image/png;base64,AA==")},
            {"botId", nullptr}};
  }

 private:
  std::string platform_;
  std::atomic<bool> running_{false};
  std::string login_ = "idle";
};

ServerSetup with_fakes() {
  ServerSetup setup;
  setup.gateways = [](const std::string& platform) -> std::unique_ptr<Gateway> {
    // A null pointer means that no connector exists, which the start route reports as 501 rather
    // than as a failed start.
    if (platform == "telegram") return nullptr;  // no connector for this one
    return std::make_unique<FakeGateway>(platform);
  };
  return setup;
}

TEST(AgentGateways, StatusHasEveryPlatform) {
  TestServer server(with_fakes());
  auto status = server.get("/im/status");
  ASSERT_EQ(status.status, 200);
  auto body = status.json_body();
  // Together with the six names below, the size check proves that the reply holds these platforms
  // and no others.
  ASSERT_EQ(body.size(), 6u);
  for (const char* p : {"dingtalk", "feishu", "telegram", "discord", "nim", "weixin"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(body[p], json({{"connected", false}, {"started_at", nullptr}, {"last_error", nullptr}}));
  }
}

TEST(AgentGateways, ConfigurationDocumentRoundTrip) {
  TestServer server(with_fakes());
  auto initial = server.get("/im/config").json_body();
  EXPECT_TRUE(initial["feishu"].is_object());
  EXPECT_EQ(initial["feishu"]["appId"], "");
  EXPECT_EQ(initial["weixin"]["enabled"], false);

  // Edits a copy of the defaults, so the comparison after the PUT also covers the fields left
  // alone. The unknown key `extra` must survive as well.
  json doc = initial;
  doc["feishu"]["appId"] = "cli_1";
  doc["feishu"]["appSecret"] = "sec";
  doc["feishu"]["enabled"] = true;
  doc["extra"] = {{"kept", {1, 2}}};
  ASSERT_EQ(server.send("PUT", "/im/config", doc.dump()).status, 200);
  EXPECT_EQ(server.get("/im/config").json_body(), doc);

  // `[1]` and `"text"` are valid JSON but not objects, so parsing alone is not enough to accept a
  // document.
  for (const char* bad : {"[1]", "{oops", "\"text\""}) {
    SCOPED_TRACE(bad);
    auto r = server.send("PUT", "/im/config", bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.header("Content-Type").rfind("text/plain", 0), 0u);
  }
  EXPECT_EQ(server.get("/im/config").json_body(), doc) << "a refused update changes nothing";

  // A corrupt file is kept aside and the defaults come back.
  write_file_atomic(server.paths().config_dir() / "im.json", "{not json");
  EXPECT_TRUE(server.get("/im/config").json_body()["feishu"].is_object());
}

TEST(AgentGateways, StartStopUnbindTestAndTheBotProject) {
  TestServer server(with_fakes());
  // Connects before the first step, so that a project event sent while a gateway starts can still
  // be read further down.
  EventReader events(server.port());
  struct Step {
    const char* name;
    std::string method;
    std::string target;
    int status;
    // Null for steps that succeed, whose body is not compared.
    const char* text;  // plain-text body of a failure
  } steps[] = {
      {"start", "POST", "/im/gateway/feishu/start", 200, nullptr},
      {"start again", "POST", "/im/gateway/feishu/start", 200, nullptr},
      {"no connector", "POST", "/im/gateway/telegram/start", 501, "No telegram connector is available in this build"},
      {"unknown platform", "POST", "/im/gateway/slack/start", 400, "unknown platform: slack"},
      {"encoded slash stays one segment", "POST", "/im/gateway/feishu%2Fstart/start", 400, "unknown platform: feishu/start"},
      {"stop a stopped one", "POST", "/im/gateway/discord/stop", 200, nullptr},
      {"no such route", "POST", "/im/gateway/feishu/nope", 404, "No route for POST /im/gateway/feishu/nope"},
      {"wrong method", "GET", "/im/gateway/feishu/start", 405, "GET is not allowed on /im/gateway/feishu/start"},
      {"weixin start", "POST", "/im/gateway/weixin/start", 200, nullptr},
  };
  // The steps run in order against one server: the second feishu start must succeed on a running
  // gateway, and the checks after the loop rely on feishu and weixin having been started. In
  // `feishu%2Fstart` the path is split before decoding, so the platform is read as `feishu/start`.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto r = server.send(s.method, s.target);
    EXPECT_EQ(r.status, s.status) << r.body;
    if (s.text) {
      EXPECT_EQ(r.body, s.text);
      EXPECT_EQ(r.header("Content-Type").rfind("text/plain", 0), 0u);
    }
  }
  auto status = server.get("/im/status").json_body();
  EXPECT_TRUE(status["feishu"]["connected"]);
  EXPECT_TRUE(status["feishu"]["started_at"].is_string());
  EXPECT_FALSE(status["telegram"]["connected"]);
  // The refused start leaves its text in the status, the same text the 501 reply carried.
  EXPECT_EQ(status["telegram"]["last_error"], "No telegram connector is available in this build");

  auto project = events.next_of("project.updated");
  ASSERT_TRUE(project);
  EXPECT_EQ(project->data["payload"]["properties"]["id"], "im-bot");
  bool listed = false;
  for (const auto& p : server.get("/project").json_body()) listed |= p["id"] == "im-bot";
  EXPECT_TRUE(listed);

  auto login = server.get("/im/gateway/weixin/login-status").json_body();
  EXPECT_EQ(login["loginStatus"], "waiting_scan");
  EXPECT_TRUE(login["qrcodeUrl"].is_string());

  auto report = server.send("POST", "/im/gateway/feishu/test").json_body();
  EXPECT_EQ(report["platform"], "feishu");
  // The fake's own check passes, so the warning has to come from a check the server adds, which is
  // also why at least two checks are expected.
  EXPECT_EQ(report["verdict"], "warn") << "credentials are missing";
  EXPECT_TRUE(report["testedAt"].is_string());
  EXPECT_GE(report["checks"].size(), 2u);
  auto no_connector = server.send("POST", "/im/gateway/telegram/test").json_body();
  EXPECT_EQ(no_connector["verdict"], "warn");
  EXPECT_TRUE(no_connector["checks"].back().contains("suggestion"));

  // Unbinding must take the login from `waiting_scan`, set by the weixin start step, back to
  // `idle`.
  ASSERT_EQ(server.send("POST", "/im/gateway/weixin/unbind").status, 200);
  EXPECT_EQ(server.get("/im/gateway/weixin/login-status").json_body()["loginStatus"], "idle");
  ASSERT_EQ(server.send("POST", "/im/gateway/stop-all").status, 200);
  status = server.get("/im/status").json_body();
  for (const auto& [p, s] : status.items()) EXPECT_FALSE(s["connected"]) << p;
}

TEST(AgentGateways, AFailingConnectorReportsItsError) {
  TestServer server(with_fakes());
  // The stored feishu section is what reaches FakeGateway::start, so `fail` set here makes it
  // return "rejected by feishu". That text must appear both in the 502 body and in `last_error`.
  ASSERT_EQ(server.send("PUT", "/im/config", R"({"feishu":{"enabled":true,"fail":true}})").status, 200);
  auto r = server.send("POST", "/im/gateway/feishu/start");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "rejected by feishu");
  EXPECT_EQ(server.get("/im/status").json_body()["feishu"]["last_error"], "rejected by feishu");
}

TEST(AgentGateways, WithoutConnectorsEverythingAnswers) {
  // No factory is set here, so even weixin, which starts with the fakes, answers 501. Login status
  // and test must still give usable replies: an idle login with null fields, and a `warn` verdict.
  TestServer server;
  EXPECT_EQ(server.send("POST", "/im/gateway/weixin/start").status, 501);
  EXPECT_EQ(server.get("/im/gateway/weixin/login-status").json_body(),
            json({{"loginStatus", "idle"}, {"qrcodeUrl", nullptr}, {"botId", nullptr}}));
  EXPECT_EQ(server.send("POST", "/im/gateway/weixin/test").json_body()["verdict"], "warn");
}

}  // namespace
}  // namespace agentry::testing
