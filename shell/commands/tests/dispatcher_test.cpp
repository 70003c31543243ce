#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "argument_decoding.h"
#include "command_registry.h"

namespace zentil {
// Stands in for the agent lifecycle's managed state.
class ServerState {
 public:
  std::string url;
};
}  // namespace zentil

namespace zentil::commands {
namespace {

using nlohmann::json;

class FakeHost : public CommandHost {
 public:
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  ServerState* server_state() override { return managed ? &state : nullptr; }
  void run_tasks() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }

  std::deque<std::function<void()>> tasks;
  ServerState state{"http://127.0.0.1:4096"};
  bool managed = true;
};

struct Call {
  std::optional<CommandResult> result;
  CommandRequest request(std::string name, Payload payload = json::object()) {
    return CommandRequest{std::move(name), std::move(payload),
                          Reply([this](CommandResult r) { result = std::move(r); })};
  }
};

class Dispatcher : public ::testing::Test {
 protected:
  // Sends one request; returns the handler's flag.
  bool send(const std::string& name, Payload payload = json::object()) {
    call = Call{};
    auto req = call.request(name, std::move(payload));
    return registry.invoke_handler(req, host);
  }

  CommandRegistry registry;
  FakeHost host;
  Call call;
  int runs = 0;
};

TEST_F(Dispatcher, MatchesNamesExactly) {
  registry.bind<"kill_sidecar">([this](const CommandCall&) -> CommandResult {
    ++runs;
    return Json(nullptr);
  });
  for (const std::string name : {"Kill_sidecar", "kill_sidecar ", "kill_sidecars", "", "plugin:window|show"}) {
    call = Call{};
    auto req = call.request(name);
    EXPECT_FALSE(registry.invoke_handler(req, host)) << name;
    EXPECT_FALSE(req.reply.answered()) << "an unmatched request stays with the framework";
  }
  EXPECT_EQ(command_not_found_text("Kill_sidecar"), "Command Kill_sidecar not found");
  // A payload that is not an object is fine for a command without arguments.
  EXPECT_TRUE(send("kill_sidecar", json(nullptr)));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(call.result->value(), nullptr);
  for (const auto& entry : command_list()) EXPECT_TRUE(registry.find(entry.name)) << entry.name;
}

TEST_F(Dispatcher, SyncCommandRunsAtOnceWithArgumentsInRowOrder) {
  std::vector<std::string> seen;
  registry.bind<"update_provider_auth">([&](const CommandCall&, const std::string& provider, const std::string& key) {
    seen = {provider, key};
    return Json(nullptr);
  });
  EXPECT_TRUE(send("update_provider_auth", json::object()));
  ASSERT_TRUE(call.result);
  EXPECT_EQ(call.result->error(),
            "invalid args `providerId` for command `update_provider_auth`: "
            "command update_provider_auth missing required key providerId");
  EXPECT_TRUE(seen.empty());

  EXPECT_TRUE(send("update_provider_auth", json{{"providerId", "other"}, {"apiKey", "k"}, {"extra", 1}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"other", "k"}));
  EXPECT_TRUE(host.tasks.empty());
}

TEST_F(Dispatcher, AsyncCommandAnswersFromItsTask) {
  std::optional<std::string> platform;
  registry.bind<"start_im_gateway">([&](const CommandCall& c, const std::string& name) -> CommandResult {
    platform = name;
    EXPECT_EQ(c.state().url, "http://127.0.0.1:4096");
    return Json(nullptr);
  });
  EXPECT_TRUE(send("start_im_gateway", json{{"platform", 5}}));
  EXPECT_FALSE(call.result) << "nothing is answered before the task runs";
  host.run_tasks();
  ASSERT_TRUE(call.result);
  EXPECT_EQ(call.result->error(),
            "invalid args `platform` for command `start_im_gateway`: invalid type: integer `5`, expected a string");
  EXPECT_FALSE(platform);

  EXPECT_TRUE(send("start_im_gateway", json{{"platform", "feishu"}}));
  host.run_tasks();
  EXPECT_EQ(platform, "feishu");
  EXPECT_EQ(call.result->value(), nullptr);
}

TEST_F(Dispatcher, DeferredBodyAnswersWhenItIsReady) {
  std::optional<Reply> held;
  registry.bind_deferred<"ensure_server_ready">([&](const CommandCall&, Reply answer) { held = answer; });
  EXPECT_TRUE(send("ensure_server_ready"));
  host.run_tasks();
  EXPECT_FALSE(call.result) << "the body has not answered yet";
  Json ready;
  ready["url"] = "http://127.0.0.1:4096";
  ready["password"] = "";
  held->answer(ready);
  ASSERT_TRUE(call.result);
  EXPECT_EQ(call.result->value(), ready);
}

TEST_F(Dispatcher, MissingStateIsReportedBeforeArguments) {
  host.managed = false;
  registry.bind<"get_im_status">([&](const CommandCall&) -> CommandResult { return Json(nullptr); });
  EXPECT_TRUE(send("get_im_status"));
  host.run_tasks();
  EXPECT_EQ(call.result->error(), state_not_managed_text("get_im_status"));
  EXPECT_NE(call.result->error().find("`get_im_status`"), std::string::npos);
  EXPECT_NE(call.result->error().find("`state`"), std::string::npos);
}

TEST_F(Dispatcher, OptionalAndListArguments) {
  std::optional<std::string> url = "unset";
  registry.bind<"set_default_server_url">([&](const CommandCall&, const std::optional<std::string>& given) {
    url = given;
    return Json(nullptr);
  });
  for (const json& payload : {json::object(), json{{"url", nullptr}}}) {
    url = "unset";
    send("set_default_server_url", payload);
    host.run_tasks();
    EXPECT_EQ(url, std::nullopt) << payload.dump();
  }
  send("set_default_server_url", json{{"url", 5}});
  host.run_tasks();
  EXPECT_EQ(call.result->error(),
            "invalid args `url` for command `set_default_server_url`: invalid type: integer `5`, expected a string");

  send("install_python_packages", json{{"packages", "numpy"}});
  host.run_tasks();
  EXPECT_EQ(call.result->error(),
            "invalid args `packages` for command `install_python_packages`: "
            "invalid type: string \"numpy\", expected a sequence");
}

TEST_F(Dispatcher, UnboundCommandSaysSoAfterCheckingArguments) {
  send("copy_demo_workspace");
  EXPECT_EQ(call.result->error(), "Command copy_demo_workspace is not available yet");
  send("parse_markdown_command", json{{"markdown", "# hi"}});
  host.run_tasks();
  EXPECT_EQ(call.result->error(), "Command parse_markdown_command is not available yet");
}

TEST_F(Dispatcher, BytesPayloadIsRefusedForArgumentCommands) {
  registry.bind<"setup_zentil_provider">(
      [&](const CommandCall&, const std::string&, const std::string&) -> CommandResult { return Json("ok"); });
  send("setup_zentil_provider", std::vector<std::uint8_t>{1});
  EXPECT_EQ(call.result->error(),
            "invalid args `apiKey` for command `setup_zentil_provider`: command setup_zentil_provider "
            "expected a value for key apiKey but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace zentil::commands
