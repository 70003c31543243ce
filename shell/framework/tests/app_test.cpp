/*
 * Tests the application object against a fake backend: plugin hooks and their order, command
 * dispatch with managed state, and events sent to the page as script. Window events are fired by
 * hand and the effects read back from a shared log, collected replies or the scripts the fake
 * window recorded.
 */
#include "framework/app.h"
#include "framework/plugins/deep_link.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

using namespace zentil::framework;
using zentil::testing::FakeBackend;

namespace {

struct Log {
  std::vector<std::string> lines;
};

// Writes one line per hook call into a log shared by several recorders, so the order between
// plugins becomes visible. Event kinds other than window events and exit requests leave no line,
// which keeps them out of the expected list.
class Recorder : public Plugin {
 public:
  Recorder(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
  std::string name() const override { return name_; }
  void setup(AppHandle&) override { log_->lines.push_back("setup " + name_); }
  void on_window_created(AppHandle&, Window& w) override { log_->lines.push_back("created " + name_ + " " + w.label()); }
  void on_event(AppHandle&, const RunEvent& e) override {
    if (e.kind == RunEventKind::WindowEvent)
      log_->lines.push_back("window " + name_ + " " + std::to_string(static_cast<int>(e.window_event.kind)));
    else if (e.kind == RunEventKind::ExitRequested)
      log_->lines.push_back("exit-requested " + name_ + " " + std::to_string(e.exit_code));
  }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
};

}  // namespace

TEST(App, PluginHooksRunInRegistrationOrderAndTheLastWindowEndsTheLoop) {
  auto log = std::make_shared<Log>();
  auto backend = std::make_unique<FakeBackend>();
  // Taken before build() receives ownership of the backend; the test still needs it to fire events
  // and read counters.
  FakeBackend* fake = backend.get();
  Builder builder;
  builder.plugin(std::make_shared<Recorder>("first", log)).plugin(std::make_shared<Recorder>("second", log));
  std::string error;
  auto app = builder.build(AppContext{}, std::move(backend), error);
  ASSERT_TRUE(app) << error;
  auto handle = app->handle();

  WindowBuildOptions options;
  options.config.label = "main";
  auto window = handle.create_window(options, error);
  ASSERT_TRUE(window);
  // The options are unchanged, so this asks for "main" a second time.
  EXPECT_FALSE(handle.create_window(options, error)) << "labels are unique";

  fake->window->fire(WindowEventKind::Resized);
  fake->window->fire(WindowEventKind::Destroyed);
  const auto resized = std::to_string(static_cast<int>(WindowEventKind::Resized));
  const auto destroyed = std::to_string(static_cast<int>(WindowEventKind::Destroyed));
  // Each event reaches both plugins before the next one is reported, so the exit request follows
  // both "destroyed" lines. Its code is 0 because the loop ends through the last window closing
  // and not through a failure.
  EXPECT_EQ(log->lines, (std::vector<std::string>{
                            "setup first", "setup second", "created first main", "created second main",
                            "window first " + resized, "window second " + resized,
                            "window first " + destroyed, "window second " + destroyed,
                            "exit-requested first 0", "exit-requested second 0"}));
  EXPECT_EQ(fake->quits, 1);
  // A destroyed window must also be gone from the lookup by label.
  EXPECT_EQ(handle.get_window("main"), nullptr);
}

TEST(App, TheCommandHandlerSeesTheApplication) {
  struct Counter {
    int calls = 0;
  };
  Builder builder;
  builder.invoke_handler([](AppHandle& app, Request& request) {
    // Returning false leaves the reply unanswered, and the router then answers with its "not
    // found" text.
    if (request.command != "count") return false;
    auto counter = app.try_state<Counter>();
    request.reply.ok(++counter->calls);
    return true;
  });
  std::string error;
  auto app = builder.build(AppContext{}, std::make_unique<FakeBackend>(), error);
  ASSERT_TRUE(app);
  auto handle = app->handle();
  // Must come before the first "count" is dispatched, since the handler dereferences the counter
  // without a null check.
  handle.manage(std::make_shared<Counter>());
  std::vector<CommandResult> answers;
  for (const char* name : {"count", "count", "other"}) {
    Request r;
    r.command = name;
    // Capturing `answers` by reference works because every reply here is answered within
    // dispatch(), while the vector is alive.
    r.reply = Reply([&](CommandResult result) { answers.push_back(std::move(result)); });
    handle.router().dispatch(std::move(r));
  }
  ASSERT_EQ(answers.size(), 3u);
  // The second "count" sees 2 only if both calls reached the same Counter; separate copies would
  // each give 1.
  EXPECT_EQ(*answers[1], 2);
  EXPECT_EQ(answers[2].error(), "Command other not found");
}

// The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on such text by default. The
// link must still reach the page, with the byte replaced.
TEST(App, EventsReachThePageAlsoWithTextThatIsNotUtf8) {
  auto backend = std::make_unique<FakeBackend>();
  backend->run_posted = true;
  FakeBackend* fake = backend.get();
  AppContext context;
  context.config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"zentil"}}}}}}};
  auto app = detached_app(std::move(context), std::move(backend));
  zentil::framework::plugins::DeepLinkPlugin().setup(app);
  WindowBuildOptions options;
  options.config.label = "main";
  std::string error;
  ASSERT_TRUE(app.create_window(options, error));

  EXPECT_TRUE(zentil::framework::plugins::handle_deep_link_args(app, {"zentil", "zentil://open-project?directory=/tmp/\xff"}));
  ASSERT_EQ(fake->window->scripts.size(), 1u);
  const auto& script = fake->window->scripts[0];
  // The expected prefix stops just before the stray byte, which the next check covers. The leading
  // `&&` in the script skips the dispatch on a page where the object is not defined.
  EXPECT_TRUE(script.starts_with("window.__ZENTIL_IPC__ && window.__ZENTIL_IPC__.__dispatch(\"deep-link://new-url\", [\"zentil://open-project?directory=/tmp/"));
  EXPECT_NE(script.find("\xEF\xBF\xBD"), std::string::npos) << "the stray byte becomes U+FFFD";
  // An address of another scheme is not taken as a deep link, and the script count stays at 1.
  EXPECT_FALSE(zentil::framework::plugins::handle_deep_link_args(app, {"zentil", "https://example.com"}));
  EXPECT_EQ(fake->window->scripts.size(), 1u);
}
