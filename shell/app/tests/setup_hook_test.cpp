/*
 * Runs the set-up hook against a fake backend and checks what it leaves behind: the options of the
 * built window, the registered states and the files written. The fixture redirects APPDATA to a
 * temporary folder and clears the speech key variable, so results do not depend on the machine.
 * Each test hands the backend to a detached app but keeps a raw pointer to it for reading the
 * recorded windows. Plain tests beside them cover the window address and the speech key script.
 */
#include "app/agent_wiring.h"
#include "app/setup_hook.h"
#include "app/speech_key.h"
#include "config/built_in_config.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>
#include <sstream>

using namespace zentil;
using namespace zentil::app;
using zentil::testing::FakeBackend;

namespace {

// The set-up step checks the agent configuration under APPDATA: keep it in a folder of the test's
// own, never the real profile.
class SetupHook : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so tests running in parallel processes
  // do not share a folder. Both variables are saved before they are changed.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("zentil-setup-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    if (const char* old = std::getenv("APPDATA")) saved_ = old;
    ::setenv("APPDATA", folder_.c_str(), 1);
    // A key in the developer's own environment would add an init script and change the expected
    // list, so it is removed for the test.
    if (const char* old = std::getenv("ZENTIL_SPEECH_API_KEY")) saved_speech_key_ = old;
    ::unsetenv("ZENTIL_SPEECH_API_KEY");
  }
  void TearDown() override {
    // An empty optional means the variable was unset before, so it is unset again and not left as
    // an empty string.
    if (saved_) ::setenv("APPDATA", saved_->c_str(), 1);
    else ::unsetenv("APPDATA");
    if (saved_speech_key_) ::setenv("ZENTIL_SPEECH_API_KEY", saved_speech_key_->c_str(), 1);
    else ::unsetenv("ZENTIL_SPEECH_API_KEY");
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  std::optional<std::string> saved_;
  std::optional<std::string> saved_speech_key_;
};

// Order counts in the comparison: the first script makes sure window.__ZENTIL__ exists, and the
// key script then sets a property on it.
std::vector<std::string> expected_init_scripts(std::optional<std::string> speech_key) {
  std::vector<std::string> scripts{main_window_init_script(true)};
  if (speech_key) scripts.push_back(speech_key_script(*speech_key));
  return scripts;
}

}  // namespace

TEST_F(SetupHook, BuildsTheMainWindowRegistersStatesAndLeavesReadinessPending) {
  auto backend = std::make_unique<FakeBackend>();
  backend->monitor = framework::Monitor{"eDP-1", 0, 0, 2560, 1440, 1.5};
  // The pointer is taken before the unique_ptr is moved into the app, which owns the backend from
  // then on.
  FakeBackend* fake = backend.get();
  auto app = framework::detached_app(config::generated_context(config::AssetTableData{}), std::move(backend));
  // Registered before the hook runs, to show that the hook's own registration does not replace an
  // existing value.
  auto earlier_log = std::make_shared<LogState>();
  earlier_log->append("kept");
  app.manage(earlier_log);

  setup_hook(app, true);

  // A fatal assertion, because the next line indexes the first element.
  ASSERT_EQ(fake->built.size(), 1u);
  const auto& options = fake->built[0];
  EXPECT_EQ(options.config.label, "main");
  EXPECT_EQ(options.config.title, "Zentil");
  // The monitor is 2560 by 1440 at scale 1.5, so the window gets 1706.67 rounded to 1707, and 960.
  EXPECT_EQ(options.config.width, 1707);
  EXPECT_EQ(options.config.height, 960);
  EXPECT_FALSE(options.config.decorations);
  EXPECT_FALSE(options.config.drag_drop_enabled);
  EXPECT_EQ(options.url, "zentil-ui://localhost/");
  // Whether a key is built in depends on the build, so the expected scripts are worked out here
  // and not fixed.
  const auto built_in = builtin_speech_api_key();
  EXPECT_EQ(options.init_scripts, expected_init_scripts(built_in.empty() ? std::nullopt : std::optional(built_in)));
  EXPECT_EQ(options.additional_browser_args, kMainWindowBrowserArgs);

  EXPECT_TRUE(fake->window->shown);
  EXPECT_EQ(fake->window->icon.rgba, app.context().default_icon.rgba) << "no icon file beside the tests";
  EXPECT_EQ(fake->window->handlers.size(), 2u) << "the application's and the saver's handlers";
  EXPECT_EQ(app.get_window("main"), fake->window);

  EXPECT_EQ(app.try_state<LogState>(), earlier_log) << "the first registered value stays";
  EXPECT_NE(app.try_state<JobObjectState>(), nullptr);
  auto server = app.try_state<ServerState>();
  ASSERT_NE(server, nullptr);
  EXPECT_FALSE(server->server_ready().is_complete()) << "no host registered: the outcome stays pending";
  EXPECT_TRUE(std::filesystem::exists(folder_ / "zentil" / "agentry.json")) << "the enabled-providers check ran";
}

TEST(MainWindowUrl, CarriesTheVendorAddressPercentEncoded) {
  // A null and an empty vendor address both leave the query out, and a path without a leading
  // slash gains one.
  EXPECT_EQ(main_window_url("index.html", nullptr), "zentil-ui://localhost/index.html");
  EXPECT_EQ(main_window_url("/", ""), "zentil-ui://localhost/");
  EXPECT_EQ(main_window_url("/", "http://127.0.0.1:4321"),
            "zentil-ui://localhost/?vendor=http%3A%2F%2F127.0.0.1%3A4321");
  // The address already has a query, so the parameter is joined with an ampersand. The ampersand
  // inside the vendor address becomes %26, as it would otherwise start another parameter, and the
  // space becomes %20 and not a plus.
  EXPECT_EQ(main_window_url("/?a=1", "http://[::1]:80/x y&z"),
            "zentil-ui://localhost/?a=1&vendor=http%3A%2F%2F%5B%3A%3A1%5D%3A80%2Fx%20y%26z");
}

// The user's environment wins over the build's key; an empty variable counts as none, and only
// with a key is there a script that hands it to the page.
TEST_F(SetupHook, TheSpeechKeyComesFromTheEnvironmentThenTheBuild) {
  const auto built_in = builtin_speech_api_key();
  const std::optional<std::string> from_build = built_in.empty() ? std::nullopt : std::optional(built_in);
  struct Case {
    const char* env;  // null: unset
    std::optional<std::string> key;
  };
  // The empty and the unset variable must give the same result, namely the build's key or none.
  const Case cases[] = {{"sk-user-1", "sk-user-1"}, {"", from_build}, {nullptr, from_build}};
  for (const auto& c : cases) {
    if (c.env) ::setenv("ZENTIL_SPEECH_API_KEY", c.env, 1);
    else ::unsetenv("ZENTIL_SPEECH_API_KEY");
    EXPECT_EQ(speech_api_key(), c.key) << (c.env ? c.env : "(unset)");
    // Each case gets a fresh backend and app, so exactly one built window is expected every time.
    auto backend = std::make_unique<FakeBackend>();
    FakeBackend* fake = backend.get();
    auto app = framework::detached_app(config::generated_context(config::AssetTableData{}), std::move(backend));
    setup_hook(app, true);
    ASSERT_EQ(fake->built.size(), 1u);
    EXPECT_EQ(fake->built[0].init_scripts, expected_init_scripts(c.key)) << (c.env ? c.env : "(unset)");
  }
}

TEST(SpeechKeyScript, SetsTheKeyOnTheAppsOwnPageOnlyAndQuotesIt) {
  const std::string script = speech_key_script("a\"b\\c</script>");
  EXPECT_TRUE(script.starts_with("if (location.origin === \"zentil-ui://localhost\") {")) << script;
  // The quote and the backslash are escaped for the JavaScript string, while the closing script
  // tag passes through unchanged.
  EXPECT_NE(script.find(R"(window.__ZENTIL__.speechKey = "a\"b\\c</script>";)"), std::string::npos) << script;
}

TEST_F(SetupHook, WithoutAMonitorTheWindowIs1920By1080) {
  // The fake's monitor is left at its default here, which leads to the fallback size.
  auto backend = std::make_unique<FakeBackend>();
  FakeBackend* fake = backend.get();
  auto app = framework::detached_app(config::generated_context(config::AssetTableData{}), std::move(backend));
  setup_hook(app, true);
  ASSERT_EQ(fake->built.size(), 1u);
  EXPECT_EQ(fake->built[0].config.width, 1920);
  EXPECT_EQ(fake->built[0].config.height, 1080);
}

TEST_F(SetupHook, AConfigurationWithoutTheMainEntryStopsBeforeAnyWindowOrTask) {
  auto backend = std::make_unique<FakeBackend>();
  FakeBackend* fake = backend.get();
  auto context = config::generated_context(config::AssetTableData{});
  // Without any window entry the hook cannot find the main one and must throw FatalError.
  context.config.windows.clear();
  auto app = framework::detached_app(std::move(context), std::move(backend));
  std::ostringstream err;
  auto* old = std::cerr.rdbuf(err.rdbuf());
  try {
    setup_hook(app, true);
    // This records a failure without leaving the function, so std::cerr is still restored below.
    ADD_FAILURE() << "set-up went on without a main window entry";
  } catch (const framework::FatalError& e) {
    EXPECT_STREQ(e.what(), "main window config missing");
  }
  std::cerr.rdbuf(old);
  // Both checks show that the lookup fails early: no window was built and no server state was
  // registered.
  EXPECT_TRUE(fake->built.empty());
  EXPECT_EQ(app.try_state<ServerState>(), nullptr);
}
