/*
 * Tests the assembled commands through the router, the way a page would reach them. Wired builds a
 * detached application on a fake backend, starts its runtime and assembles the commands; call()
 * sends a request and waits for the reply. Replies travel through a promise, so a test need not
 * know on which thread a command finishes. The cases cover routing and refusal, a setting's way to
 * its file, and a command that stays pending until start-up reports.
 */
#include "app/run.h"
#include "config/built_in_config.h"
#include "framework/async_runtime.h"
#include "framework/page_bridge.h"
#include "support/fake_backend.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace zentil;
using namespace zentil::app;

namespace {

// The member order matters: `home` is constructed before the application and destroyed after it,
// and `assembly` goes first of the three.
struct Wired {
  zentil::testing::TempHome home;
  framework::AppHandle app = framework::detached_app(config::generated_context(config::AssetTableData{}),
                                                     std::make_unique<zentil::testing::FakeBackend>());
  Assembly assembly;

  // The runtime is started before any command is sent. With null dialogs and notifier, those two
  // command groups are not registered. A failed assembly throws, which fails the test before its
  // first call.
  Wired() {
    app.runtime().start();
    auto made = assemble(app, nullptr, nullptr);
    if (!made) throw std::runtime_error(made.error());
    assembly = std::move(*made);
  }

  // Sends a call as the page's top frame does (or from elsewhere) and waits for its one answer.
  framework::CommandResult call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                                std::string origin = std::string(framework::kPageOrigin)) {
    // Shared with the reply callback, so a reply that arrives after the wait below has given up
    // still finds a live promise.
    auto answer = std::make_shared<std::promise<framework::CommandResult>>();
    auto future = answer->get_future();
    app.router().dispatch(pending(command, std::move(args), std::move(origin), answer));
    // The time limit turns a command that never replies into a failed comparison instead of a hung
    // test run.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::unexpected(std::string("no answer"));
    return future.get();
  }

  // Builds the request without sending it, for tests that need to watch the future themselves. The
  // promise takes one value only; a second reply would throw.
  framework::Request pending(const std::string& command, nlohmann::json args, std::string origin,
                             std::shared_ptr<std::promise<framework::CommandResult>> answer) {
    framework::Request request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = "main";
    request.origin = std::move(origin);
    request.reply = framework::Reply([answer](framework::CommandResult r) { answer->set_value(std::move(r)); });
    return request;
  }
};

}  // namespace

TEST(CommandWiring, RouterReachesTheDispatcherAndThePlainPluginsBehindTheGrant) {
  Wired w;
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string origin;
    framework::CommandResult expected;
  };
  const std::string page(framework::kPageOrigin);
  // The cases separate two refusals: an unknown plain command is reported as not found, while an
  // unknown plugin command is reported as not allowed. The platform command appears twice with
  // only the origin changed, so the differing answers come from the origin alone.
  const Case cases[] = {
      {"no_such_command", nlohmann::json::object(), page, std::unexpected(std::string("Command no_such_command not found"))},
      {"get_default_server_url", nlohmann::json::object(), page, nlohmann::json(nullptr)},
      {"plugin:os|platform", nlohmann::json::object(), page, nlohmann::json("linux")},
      {"plugin:os|platform", nlohmann::json::object(), "https://example.com", std::unexpected(commands::not_allowed_text("plugin:os|platform"))},
      {"plugin:window|no_such", nlohmann::json::object(), page, std::unexpected(commands::not_allowed_text("plugin:window|no_such"))},
  };
  for (const auto& c : cases) {
    auto answer = w.call(c.command, c.args, c.origin);
    EXPECT_EQ(answer, c.expected) << c.command << " from " << c.origin;
  }
}

// The second call must see the value from the first, which shows that both commands work on the
// same settings. The file is looked for only after flush_all, so the test does not depend on when
// the store writes by itself.
TEST(CommandWiring, SettingsWrittenByOneCommandAreReadByAnotherAndReachTheStoreFile) {
  Wired w;
  ASSERT_EQ(w.call("set_default_server_url", {{"url", "http://10.0.0.2:4096"}}), nlohmann::json(nullptr));
  EXPECT_EQ(w.call("get_default_server_url"), nlohmann::json("http://10.0.0.2:4096"));
  w.assembly.commands->plugins.stores->flush_all();
  EXPECT_TRUE(std::filesystem::exists(w.app.app_data_dir() / "zentil.settings.dat"));
}

// Covers three stages: without a managed ServerState the command fails at once, with one it stays
// pending, and after the send it replies with address and password.
TEST(CommandWiring, EnsureServerReadyWaitsForTheStartUpOutcome) {
  Wired w;
  const auto unmanaged = w.call("ensure_server_ready");
  ASSERT_FALSE(unmanaged.has_value());
  EXPECT_NE(unmanaged.error().find("state not managed"), std::string::npos) << unmanaged.error();

  auto [sender, ready] = make_server_ready_channel();
  w.app.manage(std::make_shared<ServerState>(nullptr, ready));
  auto answer = std::make_shared<std::promise<framework::CommandResult>>();
  auto future = answer->get_future();
  // Sent directly rather than through call(), which would block until its time limit because the
  // outcome is sent only further down.
  w.app.router().dispatch(w.pending("ensure_server_ready", nlohmann::json::object(),
                                    std::string(framework::kPageOrigin), answer));
  // The short wait is expected to run out; the later one is an upper limit and ends as soon as the
  // reply arrives.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "pending until sent";
  sender.send(ServerReadyData{"http://127.0.0.1:4096", std::string("pw")});
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), (nlohmann::json{{"url", "http://127.0.0.1:4096"}, {"password", "pw"}}));
}
