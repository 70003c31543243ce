/*
 * Runs commands through CommandRegistry::invoke_handler and checks what comes back through the
 * reply. FakeHost queues spawned work instead of running it, so a test chooses when asynchronous
 * bodies execute by calling run_tasks between send and its checks. The fixture's send replaces the
 * stored Call before each request, so what is read afterwards belongs to the latest one. Without
 * run_tasks, the result of an asynchronous command stays empty.
 */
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
  // Only stores the task, which lets a test look at the state between dispatch and execution.
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  // A null pointer is how the host reports that no state is managed; clearing managed switches to
  // that case.
  ServerState* server_state() override { return managed ? &state : nullptr; }
  void run_tasks() {
    // The queue is tested again after each task, so work spawned by a running task is drained too.
    while (!tasks.empty()) {
      // The task is moved out and removed before it runs, because it may call spawn and change the
      // deque.
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }

  std::deque<std::function<void()>> tasks;
  ServerState state{"http://127.0.0.1:4096"};
  bool managed = true;
};

// The reply captures this, so a Call has to stay at its address until the request is answered. The
// fixture keeps one as a member and assigns over it rather than making new ones.
struct Call {
  // Empty means not answered yet, which is distinct from an answer that holds an error.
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
    // Drops the earlier result, so a request that is never answered cannot pass on an old one.
    call = Call{};
    auto req = call.request(name, std::move(payload));
    // The flag says that the name was matched, not that the command succeeded: bad arguments still
    // give true, with the error in call.result.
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
  // Near misses by case, trailing space and one extra letter, then an empty name and a plugin
  // command's name.
  for (const std::string name : {"Kill_sidecar", "kill_sidecar ", "kill_sidecars", "", "plugin:window|show"}) {
    call = Call{};
    // Built here rather than through send because the request itself is needed afterwards to ask
    // whether its reply was used.
    auto req = call.request(name);
    EXPECT_FALSE(registry.invoke_handler(req, host)) << name;
    EXPECT_FALSE(req.reply.answered()) << "an unmatched request stays with the framework";
  }
  EXPECT_EQ(command_not_found_text("Kill_sidecar"), "Command Kill_sidecar not found");
  // A payload that is not an object is fine for a command without arguments.
  EXPECT_TRUE(send("kill_sidecar", json(nullptr)));
  // One run in total: the five unmatched names never reached the body.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(call.result->value(), nullptr);
  // Only one command has a body here, yet the lookup knows all declared names; binding is not what
  // makes a name known.
  for (const auto& entry : command_list()) EXPECT_TRUE(registry.find(entry.name)) << entry.name;
}

TEST_F(Dispatcher, SyncCommandRunsAtOnceWithArgumentsInRowOrder) {
  std::vector<std::string> seen;
  registry.bind<"update_provider_auth">([&](const CommandCall&, const std::string& provider, const std::string& key) {
    seen = {provider, key};
    return Json(nullptr);
  });
  // The message names the key as the page sends it, providerId, not the declared provider_id.
  EXPECT_TRUE(send("update_provider_auth", json::object()));
  ASSERT_TRUE(call.result);
  EXPECT_EQ(call.result->error(),
            "invalid args `providerId` for command `update_provider_auth`: "
            "command update_provider_auth missing required key providerId");
  EXPECT_TRUE(seen.empty());

  // The unknown key extra is ignored rather than refused.
  EXPECT_TRUE(send("update_provider_auth", json{{"providerId", "other"}, {"apiKey", "k"}, {"extra", 1}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"other", "k"}));
  // An empty queue shows that the body ran inside send and not through spawn.
  EXPECT_TRUE(host.tasks.empty());
}

TEST_F(Dispatcher, AsyncCommandAnswersFromItsTask) {
  std::optional<std::string> platform;
  registry.bind<"start_im_gateway">([&](const CommandCall& c, const std::string& name) -> CommandResult {
    platform = name;
    EXPECT_EQ(c.state().url, "http://127.0.0.1:4096");
    return Json(nullptr);
  });
  // The wrong type is reported through the task as well, so the page gets its error at the same
  // stage as a result.
  EXPECT_TRUE(send("start_im_gateway", json{{"platform", 5}}));
  EXPECT_FALSE(call.result) << "nothing is answered before the task runs";
  host.run_tasks();
  ASSERT_TRUE(call.result);
  EXPECT_EQ(call.result->error(),
            "invalid args `platform` for command `start_im_gateway`: invalid type: integer `5`, expected a string");
  // Still empty because the body is not entered when an argument fails to decode.
  EXPECT_FALSE(platform);

  EXPECT_TRUE(send("start_im_gateway", json{{"platform", "feishu"}}));
  host.run_tasks();
  EXPECT_EQ(platform, "feishu");
  EXPECT_EQ(call.result->value(), nullptr);
}

TEST_F(Dispatcher, DeferredBodyAnswersWhenItIsReady) {
  // Keeps the answer handle alive after the body has returned; optional because there is none
  // until the body runs.
  std::optional<Answer<ServerReadyData>> held;
  registry.bind_deferred<"ensure_server_ready">([&](const CommandCall&, Answer<ServerReadyData> answer) { held = answer; });
  EXPECT_TRUE(send("ensure_server_ready"));
  host.run_tasks();
  EXPECT_FALSE(call.result) << "the body has not answered yet";
  // Answering outside any task reaches the reply at once, with no further run_tasks.
  held->answer(ServerReadyData{"http://127.0.0.1:4096", ""});
  ASSERT_TRUE(call.result);
  EXPECT_EQ(call.result->value(), (json{{"url", "http://127.0.0.1:4096"}, {"password", ""}}));
}

// A body answers its declared result; the registry writes it as the page receives it.
TEST_F(Dispatcher, TypedResultsAreSerialisedByTheRegistry) {
  using Status = std::expected<python::PythonStatus, std::string>;
  // version is left out and so stays empty, which appears as null in the JSON below.
  Status status = python::PythonStatus{.installed = true, .python_path = "/env/bin/python", .uv_available = true};
  // Captured by reference, so assigning to status later changes the next answer without binding
  // again.
  registry.bind<"check_python_status">([&](const CommandCall&) { return status; });
  registry.bind<"check_demo_exists">([](const CommandCall&) { return std::optional<std::string>(); });
  registry.bind<"preinstall_skills">([](const CommandCall&) { return std::expected<std::uint32_t, std::string>(7); });
  registry.bind<"get_im_status">([](const CommandCall&) {
    im::IMGatewayStatus s;
    s.nim.last_error = "down";
    return std::expected<im::IMGatewayStatus, std::string>(s);
  });
  // Works for both kinds of command, since draining an empty queue does nothing.
  const auto answer = [&](const std::string& name) {
    send(name);
    host.run_tasks();
    return call.result->has_value() ? call.result->value().dump() : "error: " + call.result->error();
  };
  // Keys come out sorted because nlohmann::json keeps objects in key order, so the text does not
  // depend on the order of the struct's fields.
  EXPECT_EQ(answer("check_python_status"),
            R"({"installed":true,"python_path":"/env/bin/python","uv_available":true,"version":null})");
  status = std::unexpected(std::string("Cannot determine home directory"));
  EXPECT_EQ(answer("check_python_status"), "error: Cannot determine home directory");
  EXPECT_EQ(answer("check_demo_exists"), "null");
  EXPECT_EQ(answer("preinstall_skills"), "7");
  const auto im = json::parse(answer("get_im_status"));
  EXPECT_EQ(im["nim"], (json{{"connected", false}, {"started_at", nullptr}, {"last_error", "down"}}));
  EXPECT_EQ(im.size(), 6u);
}

TEST_F(Dispatcher, MissingStateIsReportedBeforeArguments) {
  // Makes server_state return null. The name is still matched, so send gives true and the failure
  // arrives through the reply.
  host.managed = false;
  registry.bind<"get_im_status">([&](const CommandCall&) { return std::expected<im::IMGatewayStatus, std::string>(); });
  EXPECT_TRUE(send("get_im_status"));
  host.run_tasks();
  EXPECT_EQ(call.result->error(), state_not_managed_text("get_im_status"));
  EXPECT_NE(call.result->error().find("`get_im_status`"), std::string::npos);
  EXPECT_NE(call.result->error().find("`state`"), std::string::npos);
}

TEST_F(Dispatcher, OptionalAndListArguments) {
  // The marker differs from both null and a real value, so nullopt later proves that the body ran
  // and received it.
  std::optional<std::string> url = "unset";
  registry.bind<"set_default_server_url">([&](const CommandCall&, const std::optional<std::string>& given) {
    url = given;
    return Json(nullptr);
  });
  // A missing key and an explicit null must both reach the body as nullopt.
  for (const json& payload : {json::object(), json{{"url", nullptr}}}) {
    url = "unset";
    send("set_default_server_url", payload);
    host.run_tasks();
    EXPECT_EQ(url, std::nullopt) << payload.dump();
  }
  // Optional covers absence only; a value of the wrong type is still an error.
  send("set_default_server_url", json{{"url", 5}});
  host.run_tasks();
  EXPECT_EQ(call.result->error(),
            "invalid args `url` for command `set_default_server_url`: invalid type: integer `5`, expected a string");

  // No body is bound for this command, so the argument error also shows that decoding comes before
  // the check for a body. A lone string is not taken as a list of one.
  send("install_python_packages", json{{"packages", "numpy"}});
  host.run_tasks();
  EXPECT_EQ(call.result->error(),
            "invalid args `packages` for command `install_python_packages`: "
            "invalid type: string \"numpy\", expected a sequence");
}

TEST_F(Dispatcher, UnboundCommandSaysSoAfterCheckingArguments) {
  send("copy_demo_workspace");
  EXPECT_EQ(call.result->error(), "Command copy_demo_workspace is not available yet");
  // The argument is valid here, so the request gets past decoding to the message about the missing
  // body.
  send("parse_markdown_command", json{{"markdown", "# hi"}});
  host.run_tasks();
  EXPECT_EQ(call.result->error(), "Command parse_markdown_command is not available yet");
}

TEST_F(Dispatcher, BytesPayloadIsRefusedForArgumentCommands) {
  registry.bind<"setup_zentil_provider">(
      [&](const CommandCall&, const std::string&, const std::string&) -> CommandResult { return Json("ok"); });
  // A byte vector selects the bytes form of the payload, which has no keys to look arguments up
  // in.
  send("setup_zentil_provider", std::vector<std::uint8_t>{1});
  EXPECT_EQ(call.result->error(),
            "invalid args `apiKey` for command `setup_zentil_provider`: command setup_zentil_provider "
            "expected a value for key apiKey but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace zentil::commands
