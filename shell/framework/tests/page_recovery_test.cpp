/*
 * Plays page crashes against PageRecoveryPlugin and checks when it reloads by itself and when it
 * asks the user. CrashingApp builds an app on a FakeBackend and gives the plugin a clock and a
 * locale held in its own fields, so time moves only when a test changes now. After crash(), the
 * tests read reloads, questions and quits from the fakes.
 */
#include "framework/app.h"
#include "framework/plugins/page_recovery.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

using namespace zentil::framework;
using zentil::testing::FakeBackend;
using namespace std::chrono_literals;

namespace {

// Gives each question the answer set at that moment. done is called before message returns, so the
// outcome can be checked right after crash().
struct AnsweringDialogs : Dialogs {
  std::optional<std::size_t> answer;
  std::vector<MessageDialogRequest> asked;
  void message(const MessageDialogRequest& r, std::function<void(std::optional<std::size_t>)> done) override {
    asked.push_back(r);
    done(answer);
  }
  void pick(const FileDialogRequest&, std::function<void(std::optional<std::vector<std::string>>)>) override {}
};

struct CrashingApp {
  std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
  std::chrono::steady_clock::time_point now{};
  FakeBackend* backend = nullptr;
  std::optional<App> app;

  std::string locale;

  // The clock and locale callbacks capture this, so the object must not be moved or copied while
  // the plugin can still call them.
  CrashingApp() {
    auto owned = std::make_unique<FakeBackend>();
    backend = owned.get();
    backend->run_posted = true;
    Builder builder;
    builder.plugin(std::make_shared<plugins::PageRecoveryPlugin>(dialogs, [this] { return now; },
                                                                 [this](const AppHandle&) { return locale; }));
    std::string error;
    app.emplace(std::move(*builder.build(AppContext{}, std::move(owned), error)));
    WindowBuildOptions options;
    options.config.label = "main";
    app->handle().create_window(options, error);
  }
  void crash() { backend->window->fire(WindowEventKind::PageCrashed); }
};

}  // namespace

TEST(PageRecovery, FirstDeathReloadsAndOnlyADeathSoonAfterTheReloadAsks) {
  CrashingApp t;
  t.crash();
  EXPECT_EQ(t.backend->window->reloads, 1);
  EXPECT_TRUE(t.dialogs->asked.empty());

  t.now += plugins::kPageCrashWindow + 1s;  // long after: a fresh fault, reload again
  t.crash();
  EXPECT_EQ(t.backend->window->reloads, 2);
  EXPECT_TRUE(t.dialogs->asked.empty());

  // Five seconds after the last reload is still inside kPageCrashWindow, so this death leads to a
  // question.
  t.now += 5s;
  t.dialogs->answer = std::nullopt;  // dismissed: one more reload, and the next death asks again
  t.crash();
  ASSERT_EQ(t.dialogs->asked.size(), 1u);
  EXPECT_EQ(t.dialogs->asked[0].buttons, (std::vector<std::string>{"Quit", "Restart"}));
  EXPECT_FALSE(t.dialogs->asked[0].modal) << "the window's close keeps working";
  EXPECT_EQ(t.backend->window->reloads, 3);
  EXPECT_EQ(t.backend->quits, 0);
  t.now += 5s;
  t.crash();
  EXPECT_EQ(t.dialogs->asked.size(), 2u);
}

TEST(PageRecovery, TheAnswerRestartsOrQuits) {
  struct Case {
    std::size_t button;
    bool restart;
  };
  // Button 1 is "Restart" and 0 is "Quit". Both end in one quit, and restart_requested tells them
  // apart; the single reload comes from the first crash.
  for (const Case c : {Case{1, true}, Case{0, false}}) {
    CrashingApp t;
    t.dialogs->answer = c.button;
    t.crash();
    t.now += 2s;
    t.crash();
    EXPECT_EQ(t.backend->quits, 1) << c.button;
    EXPECT_EQ(t.app->handle().restart_requested(), c.restart) << c.button;
    EXPECT_EQ(t.backend->window->reloads, 1) << c.button;
  }
}

TEST(PageRecovery, AsksInTheLanguageThePageShowsWhenTheQuestionComes) {
  CrashingApp t;
  // The first crash only reloads, so the locale is not yet needed for a question.
  t.crash();
  t.locale = "zh";  // chosen after the start: what counts is the language at the time of asking
  t.now += 2s;
  t.crash();
  ASSERT_EQ(t.dialogs->asked.size(), 1u);
  EXPECT_EQ(t.dialogs->asked[0].title, "窗口停止响应");
  EXPECT_EQ(t.dialogs->asked[0].buttons, (std::vector<std::string>{"退出", "重启"}));
}
