// Every native command, invoked by name through the dispatcher with its real body.

#include "command_bodies.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "../../tests/temp_dir.h"
#include "agent_lifecycle/server_state.h"
#include "loopback_http_server.h"
#include "plain_plugins/store_plugin.h"

namespace zentil::commands {
namespace {

using nlohmann::json;

// Plays both the dispatcher's host and the lifecycle host, so one object supplies all the
// framework services that the real bodies use, with its files under the test's temporary folder.
class Host : public CommandHost, public LifecycleHost {
 public:
  explicit Host(const std::filesystem::path& root) : stores(root / "data") {}
  // Runs the task inline, so a gateway request is finished before spawn returns and the tests need
  // no worker threads of their own.
  void spawn(std::function<void()> task) override { task(); }
  // Null until ready() creates a state; a test that uses server commands has to call that first.
  ServerState* server_state() override { return state.get(); }
  std::expected<std::filesystem::path, std::string> sidecar_dir() override { return bin; }
  std::expected<std::filesystem::path, std::string> app_local_data_dir() override { return stores.folder(); }
  std::expected<SettingsStore*, std::string> open_settings() override {
    // Opened on first use and then kept, so a URL written by set_default_server_url is seen by the
    // later get_default_server_url.
    if (!settings) settings = std::move(*StoreSettings::open(stores));
    return settings.get();
  }
  bool ask(const std::string&, const std::string&, const std::string&, const std::string&) override { return false; }
  void out(std::string_view t) override { console += t; }
  void err(std::string_view t) override { console += t; }

  std::filesystem::path bin;
  StoreManager stores;
  std::unique_ptr<StoreSettings> settings;
  std::unique_ptr<ServerState> state;
  std::string console;
};

class CommandBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the home and application data variables into the temporary folder before any body
    // runs, so commands that write under the user's home do not touch the real one.
    for (const char* v : {"HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA"}) {
      const auto folder = root.path() / v;
      std::filesystem::create_directories(folder);
      ::setenv(v, folder.c_str(), 1);
    }
    ::setenv("ZENTIL_FORCE_NO_PYTHON", "1", 1);
    // Must be set before the Python context below, which takes its value from host.bin.
    host.bin = root.path() / "bin";
    CommandBodyDeps deps;
    deps.lifecycle = &host;
    // SetUp never creates this "res" folder. That is why copy_demo_workspace is expected to fail
    // with its path and preinstall_skills to report 0.
    deps.resource_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return root.path() / "res"; };
    deps.python.sidecar_dir = host.bin;
    deps.python.print = [](std::string_view) {};
    deps.python.emit = [](std::string, nlohmann::ordered_json) {};
    bind_command_bodies(registry, deps);
  }

  // Makes the server ready (or failed) before the calls.
  void ready(ServerReadyOutcome outcome) {
    auto [sender, future] = make_server_ready_channel();
    // The state holds the receiving end before the outcome is sent, so every later wait finds the
    // server already settled and its callback need not wait for a real start.
    host.state = std::make_unique<ServerState>(nullptr, future);
    sender.send(std::move(outcome));
  }

  std::string invoke(const std::string& name, json args = json::object()) {
    // A promise cannot be copied, so it sits behind a shared pointer that the reply's callback can
    // copy. This also keeps it alive if an answer arrives after the wait below has given up. A
    // second answer would make set_value throw.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto f = promise->get_future();
    CommandRequest request{name, std::move(args), Reply([promise](CommandResult r) { promise->set_value(std::move(r)); })};
    if (!registry.invoke_handler(request, host)) return "not found";
    // Bounds the wait, so a command that never answers fails its comparison with "no answer" and
    // does not hang the run.
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer";
    auto r = f.get();
    return r ? r->dump() : "error: " + r.error();
  }

  // The order of these members matters: host is built from root's path, and destruction runs in
  // reverse, so the registry, whose bodies point to the host, goes first and the folder last.
  test::TempDir root;
  Host host{root.path()};
  CommandRegistry registry;
};

TEST_F(CommandBodies, EveryCommandIsBound) {
  for (const auto& entry : command_list()) EXPECT_TRUE(registry.is_bound(entry.name)) << entry.name;
}

TEST_F(CommandBodies, LocalCommandsAnswerWithTheirValuesAndErrors) {
  // Starts from a failed server to show that local commands work without one, while
  // ensure_server_ready returns the failure text and get_im_status returns it behind "Server not
  // ready: ".
  ready(std::unexpected(std::string("Failed to spawn Zentil Server. Logs:\n")));
  const std::string home = (root.path() / "HOME").string();
  // The cases run in order on one fixture: the default URL is null, is then set, and is read back.
  // The last case expects the type error for platform instead of the server failure, so arguments
  // are checked before readiness is.
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"kill_sidecar", json::object(), "null"},
      {"get_default_server_url", json::object(), "null"},
      {"set_default_server_url", {{"url", "http://10.1.1.1:4096"}}, "null"},
      {"get_default_server_url", json::object(), "\"http://10.1.1.1:4096\""},
      {"clear_zentil_auth", json::object(), "null"},
      {"update_provider_auth", {{"providerId", "other"}, {"apiKey", "k"}}, "null"},
      {"update_provider_auth", json::object(),
       "error: invalid args `providerId` for command `update_provider_auth`: command update_provider_auth missing required key providerId"},
      {"parse_markdown_command", {{"markdown", "**hi**"}}, "\"<p><strong>hi</strong></p>\\n\""},
      {"get_python_path", json::object(), "error: Python environment not set up"},
      {"check_demo_exists", json::object(), "null"},
      {"copy_demo_workspace", json::object(),
       "error: Demo workspace not found in bundle: " + (root.path() / "res" / "resources" / "demo-workspace").string()},
      {"preinstall_skills", json::object(), "0"},
      {"install_python_packages", {{"packages", "numpy"}},
       "error: invalid args `packages` for command `install_python_packages`: invalid type: string \"numpy\", expected a sequence"},
      {"ensure_server_ready", json::object(), "error: Failed to spawn Zentil Server. Logs:\n"},
      {"get_im_status", json::object(), "error: Server not ready: Failed to spawn Zentil Server. Logs:\n"},
      {"start_im_gateway", {{"platform", 5}},
       "error: invalid args `platform` for command `start_im_gateway`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [name, args, expected] : cases) EXPECT_EQ(invoke(name, args), expected) << name;
  EXPECT_TRUE(std::filesystem::exists(root.path() / "HOME" / ".local/share/zentil/auth.json")) << home;
  // Command names are matched with case, so a capital first letter is enough to miss.
  EXPECT_EQ(invoke("Ensure_server_ready"), "not found");
}

TEST_F(CommandBodies, GatewayCommandsReachTheReadyServer) {
  zentil::test::LoopbackHttpServer server([](const zentil::test::ReceivedRequest&) {
    zentil::test::ScriptedReply r;
    r.body = "{\"ok\":true}";
    return r;
  });
  ready(ServerReadyData{server.base_url(), std::string("secret")});
  // The JSON object keeps its keys sorted, hence password before url.
  EXPECT_EQ(invoke("ensure_server_ready"), R"({"password":"secret","url":")" + server.base_url() + R"("})");
  EXPECT_EQ(invoke("start_im_gateway", {{"platform", "feishu"}}), "null");
  // The reply body comes back as a JSON string, so its quotes are escaped; start_im_gateway above
  // gets the same body but answers null.
  EXPECT_EQ(invoke("test_im_gateway", {{"platform", "weixin"}}), R"("{\"ok\":true}")");
  const auto requests = server.requests();
  // Two requests for three commands: ensure_server_ready sends none. ASSERT stops the test here,
  // as the lines below index the list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /im/gateway/feishu/start");
  EXPECT_EQ(requests[1].target, "/im/gateway/weixin/test");
}

}  // namespace
}  // namespace zentil::commands
