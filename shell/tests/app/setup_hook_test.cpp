/*
 * Runs setup_hook on a detached application whose backend and window are fakes that record
 * requests instead of opening anything. Each test gives the backend to the application but keeps a
 * plain pointer to it, then reads the recorded window options and the registered states. The cases
 * are a scaled monitor, no monitor, and a configuration without windows.
 */
#include "app/pending_agent_lifecycle.h"
#include "app/setup_hook.h"
#include "config/built_in_config.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace zentil;
using namespace zentil::app;

namespace {

// Keeps the handlers, the visibility and the last icon for the tests to read. Other setters do
// nothing, and requests that report success return true, so the hook sees a window that accepts
// everything.
class FakeWindow : public framework::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // Handlers are stored and not called, so no window event happens here; the test only counts
  // them.
  void add_event_handler(std::function<void(const framework::WindowEvent&)> h) override { handlers.push_back(h); }
  framework::WindowGeometry geometry() const override { return {}; }
  void set_size(int, int) override {}
  void set_position(int, int) override {}
  void set_maximized(bool) override {}
  void set_fullscreen(bool) override {}
  bool is_visible() const override { return shown; }
  // Nothing else sets the flag, so a true value proves that the window was shown on request.
  void show() override { shown = true; }
  bool set_focus() override { return true; }
  bool unminimize() override { return true; }
  void close() override {}
  bool set_icon(const framework::Image& image) override {
    icon = image;
    return true;
  }
  std::string url() const override { return {}; }
  void reload() override {}
  void eval_script(const std::string&) override {}

  std::vector<std::function<void(const framework::WindowEvent&)>> handlers;
  bool shown = false;
  framework::Image icon;

 private:
  std::string label_;
};

// Supplies at most one monitor and remembers the options of each window asked for.
class FakeBackend : public framework::Backend {
 public:
  bool init(const framework::AppContext&, const framework::BackendOptions&, framework::PageMessageSink,
            std::string&) override {
    return true;
  }
  // The list and the primary monitor come from the same optional, so they can't disagree; when it
  // is empty there is no monitor at all.
  std::vector<framework::Monitor> monitors() override { return monitor ? std::vector{*monitor} : std::vector<framework::Monitor>{}; }
  std::optional<framework::Monitor> primary_monitor() override { return monitor; }
  std::shared_ptr<framework::Window> create_window(const framework::WindowBuildOptions& options, std::string&) override {
    built.push_back(options);
    // Keeps a shared reference to the latest window, so the test examines the very object the
    // application received.
    window = std::make_shared<FakeWindow>(options.config.label);
    return window;
  }
  // Decoding fails for every image, so an icon that reaches the window did not come from this
  // backend.
  std::optional<framework::Image> decode_image(std::span<const std::uint8_t>) override { return std::nullopt; }
  // Drops the function without running it and says so by returning false.
  bool invoke_on_main(std::function<void()>) override { return false; }
  void run_loop() override {}
  void quit_loop() override {}
  void show_message_box(const std::string&, const std::string&) override {}

  std::optional<framework::Monitor> monitor;
  std::vector<framework::WindowBuildOptions> built;
  std::shared_ptr<FakeWindow> window;
};

}  // namespace

TEST(SetupHook, BuildsTheMainWindowRegistersStatesAndLeavesReadinessPending) {
  auto backend = std::make_unique<FakeBackend>();
  backend->monitor = framework::Monitor{"eDP-1", 0, 0, 2560, 1440, 1.5};
  // Taken before the backend is moved into the application, which owns it from then on; the
  // pointer is good only while the application lives.
  FakeBackend* fake = backend.get();
  auto app = framework::detached_app(config::generated_context(config::AssetTableData{}), std::move(backend));
  auto earlier_log = std::make_shared<LogState>();
  earlier_log->lines.push_back("kept");
  // Registered before the hook runs, to show that the hook's own LogState doesn't replace it or
  // lose its lines.
  app.manage(earlier_log);

  setup_hook(app, true);

  ASSERT_EQ(fake->built.size(), 1u);
  const auto& options = fake->built[0];
  EXPECT_EQ(options.config.label, "main");
  EXPECT_EQ(options.config.title, "Zentil");
  // 2560 / 1.5 rounded gives 1707, and 1440 / 1.5 gives 960.
  EXPECT_EQ(options.config.width, 1707);
  EXPECT_EQ(options.config.height, 960);
  EXPECT_FALSE(options.config.decorations);
  EXPECT_FALSE(options.config.drag_drop_enabled);
  EXPECT_EQ(options.url, "zentil-ui://localhost/");
  // The true passed to setup_hook has to arrive in the page as the updater flag.
  EXPECT_EQ(options.init_scripts, std::vector<std::string>{main_window_init_script(true)});
  EXPECT_EQ(options.additional_browser_args, kMainWindowBrowserArgs);

  EXPECT_TRUE(fake->window->shown);
  EXPECT_EQ(fake->window->icon.rgba, app.context().default_icon.rgba) << "no icon file beside the tests";
  EXPECT_EQ(fake->window->handlers.size(), 2u) << "the application's and the saver's handlers";
  EXPECT_EQ(app.get_window("main"), fake->window);

  EXPECT_EQ(app.try_state<LogState>(), earlier_log) << "the first registered value stays";
  EXPECT_NE(app.try_state<JobObjectState>(), nullptr);
  auto server = app.try_state<ServerState>();
  ASSERT_NE(server, nullptr);
  // The hook returns while the server's outcome is still open, so start-up doesn't wait for it.
  EXPECT_FALSE(server->server_ready.ready());
}

TEST(SetupHook, WithoutAMonitorTheWindowIs1920By1080) {
  auto backend = std::make_unique<FakeBackend>();
  FakeBackend* fake = backend.get();
  auto app = framework::detached_app(config::generated_context(config::AssetTableData{}), std::move(backend));
  // The fake's monitor was left empty, so the size can't come from a screen.
  setup_hook(app, true);
  ASSERT_EQ(fake->built.size(), 1u);
  EXPECT_EQ(fake->built[0].config.width, 1920);
  EXPECT_EQ(fake->built[0].config.height, 1080);
}

TEST(SetupHook, AConfigurationWithoutTheMainEntryStopsBeforeAnyWindowOrTask) {
  auto backend = std::make_unique<FakeBackend>();
  FakeBackend* fake = backend.get();
  auto context = config::generated_context(config::AssetTableData{});
  context.config.windows.clear();
  auto app = framework::detached_app(std::move(context), std::move(backend));
  std::ostringstream err;
  auto* old = std::cerr.rdbuf(err.rdbuf());
  try {
    setup_hook(app, true);
    // Records the failure without leaving the test, so std::cerr still gets its buffer back below.
    ADD_FAILURE() << "set-up went on without a main window entry";
  } catch (const framework::FatalError& e) {
    EXPECT_STREQ(e.what(), "main window config missing");
  }
  // The local stream is destroyed at the end of the test, so std::cerr must stop pointing to it on
  // either path.
  std::cerr.rdbuf(old);
  EXPECT_TRUE(fake->built.empty());
  // The exception comes before the hook registers its server state, so nothing is left half set
  // up.
  EXPECT_EQ(app.try_state<ServerState>(), nullptr);
}
