/*
 * Tests the lifecycle host's question box and the click on a notification against a fake backend.
 * Scripted dialogs and a scripted notifier stand where the desktop would be: the first answers at
 * once from a queue, the second stores click callbacks for the test to fire. Both record what they
 * were given, so the tests can check the request as well as the result.
 */
#include "app/agent_wiring.h"
#include "config/built_in_config.h"
#include "framework/plugins/notification_commands.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <deque>

using namespace zentil;
using namespace zentil::app;

namespace {

// Answers each message box with the next scripted button and keeps what it was asked.
struct ScriptedDialogs : framework::Dialogs {
  // One entry per expected box, taken from the front; an empty optional means the box was closed
  // without a button. A test must queue enough entries, since front() on an empty deque is
  // undefined.
  std::deque<std::optional<std::size_t>> answers;
  std::vector<framework::MessageDialogRequest> asked;
  // Calls `done` before returning, so the asking code has its answer without an event loop.
  void message(const framework::MessageDialogRequest& r, std::function<void(std::optional<std::size_t>)> done) override {
    asked.push_back(r);
    auto a = answers.front();
    answers.pop_front();
    done(a);
  }
  // Answers with an empty optional, as when no file is chosen.
  void pick(const framework::FileDialogRequest&, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
};

struct ScriptedNotifier : framework::Notifier {
  // Kept instead of run, so a test decides when the click happens.
  std::vector<std::function<void()>> clicks;
  bool available() override { return true; }
  bool show(const std::string&, const std::string&, std::function<void()> on_click) override {
    clicks.push_back(std::move(on_click));
    return true;
  }
};

// `fake` is set to a backend that the returned application owns, so it must not be used after the
// application is gone. The pointer is taken before the move, which empties the local unique_ptr.
framework::AppHandle app_with_main_window(zentil::testing::FakeBackend*& fake) {
  auto backend = std::make_unique<zentil::testing::FakeBackend>();
  backend->run_posted = true;
  fake = backend.get();
  auto app = framework::detached_app(config::generated_context(config::AssetTableData{}), std::move(backend));
  std::string error;
  framework::WindowBuildOptions options;
  options.config.label = "main";
  app.create_window(options, error);
  return app;
}

}  // namespace

// The box lists "Start Local" at index 0 and "Retry" at index 1. The queued answers 1, 0 and none
// therefore give true, false and false: only the index of the confirming button counts as a yes.
TEST(LifecycleHost, ConnectionFailedDialogConfirmsOnlyWithItsConfirmingButton) {
  zentil::testing::FakeBackend* fake = nullptr;
  auto app = app_with_main_window(fake);
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FrameworkLifecycleHost host(app, nullptr, dialogs);
  dialogs->answers = {1u, 0u, std::nullopt};
  EXPECT_TRUE(host.ask("Connection Failed", "Could not connect", "Retry", "Start Local"));
  EXPECT_FALSE(host.ask("Connection Failed", "Could not connect", "Retry", "Start Local"));
  EXPECT_FALSE(host.ask("Connection Failed", "Could not connect", "Retry", "Start Local")) << "closed box";
  ASSERT_EQ(dialogs->asked.size(), 3u);
  EXPECT_EQ(dialogs->asked[0].title, "Connection Failed");
  EXPECT_EQ(dialogs->asked[0].buttons, (std::vector<std::string>{"Start Local", "Retry"}));
  // The host was built with null settings, and the call must report that as an error rather than
  // use the pointer.
  EXPECT_EQ(host.open_settings().error(), "the settings store is not loaded");
}

TEST(NotificationPlugin, AClickBringsTheMainWindowForwardAndTellsThePage) {
  zentil::testing::FakeBackend* fake = nullptr;
  auto app = app_with_main_window(fake);
  auto notifier = std::make_shared<ScriptedNotifier>();
  framework::plugins::register_notification_commands(app, notifier);
  std::optional<framework::CommandResult> answer;
  app.router().dispatch({"plugin:notification|notify",
                         {{"options", {{"title", "Done"}, {"body", "Task finished"}, {"extra", {{"href", "/s/1"}}}}}},
                         framework::Reply([&](framework::CommandResult r) { answer = std::move(r); }),
                         "main"});
  // Checked straight after the dispatch with no wait, so this command has to reply before dispatch
  // returns.
  ASSERT_TRUE(answer && answer->has_value());
  ASSERT_EQ(notifier->clicks.size(), 1u);
  // Shows that neither creating the window nor sending the notification showed it; the click alone
  // must do that.
  EXPECT_FALSE(fake->window->shown);
  notifier->clicks[0]();
  EXPECT_TRUE(fake->window->shown);
  ASSERT_FALSE(fake->window->scripts.empty());
  // Looks at the last script the window ran, which must carry both the event name and the href
  // from the notification's extra data.
  EXPECT_NE(fake->window->scripts.back().find("notification://click"), std::string::npos);
  EXPECT_NE(fake->window->scripts.back().find("/s/1"), std::string::npos);
}
