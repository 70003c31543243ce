/*
 * Exercises parts of start-up and shut-down without a real window: the main window's size and
 * script, the plugins, the context, the exit event, the wait for the server and the end of its
 * process. Tests that need an application take one from test_app and register ServerState on it
 * themselves. Side effects are observed through replaced callbacks or a redirected std::cout.
 */
#include "app/pending_agent_lifecycle.h"
#include "app/run.h"
#include "app/run_events.h"
#include "app/setup_hook.h"
#include "config/built_in_config.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <limits>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

using namespace zentil;
using namespace zentil::app;
using framework::Monitor;
using framework::RunEvent;
using framework::RunEventKind;

extern char** environ;

namespace {

// Has an empty asset table and no ServerState, so a test can also see what happens before that
// state is registered.
framework::AppHandle test_app() { return framework::detached_app(config::generated_context(config::AssetTableData{})); }

// Catches what goes through std::cout, not printf or a child process. The body has to return
// normally for the old buffer to be put back.
std::string captured_stdout(const std::function<void()>& body) {
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  body();
  std::cout.rdbuf(old);
  return out.str();
}

}  // namespace

TEST(MainWindowSize, MonitorSizeOverScaleRoundedElseFallback) {
  struct Case {
    std::optional<Monitor> monitor;
    int width, height;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 2560 / 1.5 is 1706.67 and rounds to 1707; 1 / 2.0 and 3 / 2.0 round up to 1 and 2. Converting
  // NaN or a value beyond int is undefined in C++, so the last two rows fix the results as 0 and
  // the largest int.
  const Case cases[] = {
      {Monitor{"", 0, 0, 2560, 1440, 1.5}, 1707, 960},
      {Monitor{"", 0, 0, 1920, 1080, 1.0}, 1920, 1080},
      {Monitor{"", 0, 0, 3840, 2160, 2.0}, 1920, 1080},
      {Monitor{"", 0, 0, 1, 3, 2.0}, 1, 2},  // halves away from zero
      {std::nullopt, 1920, 1080},
      {Monitor{"", 0, 0, 1920, 1080, nan}, 0, 0},
      {Monitor{"", 0, 0, 1920, 1080, 1e-300}, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) {
    const auto size = main_window_size(c.monitor);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

TEST(MainWindowInitScript, ExactTextDefinesTheUpdaterFlag) {
  const std::string pad22(22, ' ');
  EXPECT_EQ(main_window_init_script(true), "\n" + pad22 + "window.__ZENTIL__ ?" "?= {};\n" + pad22 +
                                               "window.__ZENTIL__.updaterEnabled = true;\n" + std::string(20, ' '));
  EXPECT_NE(main_window_init_script(false).find("updaterEnabled = false;"), std::string::npos);
}

TEST(Assembly, PluginsInTheirFixedOrder) {
  std::vector<std::string> names;
  for (const auto& p : application_plugins()) names.push_back(p->name());
  // The whole list is compared, so adding, dropping or moving a plugin fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "os", "window-state", "store", "dialog",
                                             "shell", "process", "opener", "fs", "clipboard-manager", "http",
                                             "notification", "Does not matter here", "title-bar"}));
}

TEST(Assembly, ContextIsBuiltOnItsOwnThreadAroundTheGivenTable) {
  const config::AssetTableData table{};
  auto context = create_context_on_thread(table);
  EXPECT_EQ(context.config.identifier, "ai.zentil.desktop");
  ASSERT_TRUE(context.assets);
  // The given table is empty, so finding a page under "/" would mean that other assets were used.
  EXPECT_FALSE(context.assets->get("/"));
}

TEST(ExitSequence, ExitPrintsThenStopsTheServerThenEndsWithZero) {
  auto app = test_app();
  std::ostringstream out;
  std::vector<std::string> steps;
  ExitActions actions;
  actions.out = &out;
  // Stores what had been printed by the time of the call, which proves that the message comes
  // before the kill.
  actions.kill_sidecar = [&](const framework::AppHandle&) { steps.push_back("kill:" + out.str()); };
  actions.relaunch = [&](const framework::AppHandle&) { steps.push_back("relaunch"); };
  actions.end_process = [&](int status) { steps.push_back("end:" + std::to_string(status)); };

  // These events must do nothing, not even ExitRequested with an exit code set.
  for (auto kind : {RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::WindowEvent}) {
    RunEvent event{kind};
    event.exit_code = 3;
    handle_run_event(app, event, actions);
  }
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(out.str(), "");

  handle_run_event(app, RunEvent{RunEventKind::Exit, 3}, actions);
  // The event carries 3, yet the process ends with 0, and relaunch is not among the steps.
  EXPECT_EQ(steps, (std::vector<std::string>{"kill:Received Exit\n", "end:0"}));
}

TEST(ServerState, EnsureServerReadyWaitsForTheOneOutcome) {
  auto app = test_app();
  std::vector<framework::CommandResult> answers;
  // Makes a new Reply for each call; all of them append to the same list, so its size counts the
  // answers.
  auto reply = [&] { return framework::Reply([&](framework::CommandResult r) { answers.push_back(std::move(r)); }); };

  // Without a registered ServerState the reply comes at once, as an error.
  ensure_server_ready(app, reply());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].error().find("state not managed"), std::string::npos);
  answers.clear();

  auto [ready, sender] = ServerReadyResult::make();
  auto state = std::make_shared<ServerState>();
  state->server_ready = ready;
  app.manage(state);
  ensure_server_ready(app, reply());
  ensure_server_ready(app, reply());
  EXPECT_TRUE(answers.empty()) << "pending until the start-up task sends";
  // One send has to answer both waiting replies as well as the request made after it, hence three
  // equal answers below.
  sender.send(ServerReadyData{"http://127.0.0.1:4096", std::string()});
  ensure_server_ready(app, reply());
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) {
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ((*a)["url"], "http://127.0.0.1:4096");
    EXPECT_EQ((*a)["password"], "");
  }
}

TEST(ServerState, FailureTextsReachThePageUnchanged) {
  struct Case {
    std::function<void(ServerReadyResult::Sender&)> finish;
    std::string error;
  };
  // The second case moves the sender into a local that is destroyed unsent when the lambda
  // returns. The waiting page must then get a fixed text instead of staying pending.
  const Case cases[] = {
      {[](auto& s) { s.send(std::unexpected(std::string("Failed to spawn Zentil Server. Logs:\nboom"))); },
       "Failed to spawn Zentil Server. Logs:\nboom"},
      {[](auto& s) { ServerReadyResult::Sender dropped = std::move(s); }, "Failed to get server status"},
  };
  for (const auto& c : cases) {
    auto app = test_app();
    auto [ready, sender] = ServerReadyResult::make();
    auto state = std::make_shared<ServerState>();
    state->server_ready = ready;
    app.manage(state);
    std::optional<framework::CommandResult> answer;
    // Asked before the outcome exists, so the error has to travel through a reply that is already
    // waiting.
    ensure_server_ready(app, framework::Reply([&](framework::CommandResult r) { answer = std::move(r); }));
    c.finish(sender);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), c.error);
  }
}

TEST(KillSidecar, StopsTheChildOnceAndSaysWhatItDid) {
  auto app = test_app();
  EXPECT_EQ(captured_stdout([&] { kill_sidecar(app); }), "Server not running\n");

  char sleep_path[] = "/bin/sleep";
  char arg[] = "30";
  char* argv[] = {sleep_path, arg, nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With group 0 the child leads a process group of its own, so a signal sent to that group can't
  // hit the test program.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, sleep_path, nullptr, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);

  auto [ready, sender] = ServerReadyResult::make();
  auto state = std::make_shared<ServerState>();
  state->server_ready = ready;
  state->sidecar = SidecarChild{pid};
  app.manage(state);
  EXPECT_EQ(captured_stdout([&] { kill_sidecar(app); }), "Killed server\n");
  int status = 0;
  // Waits for the child and collects it here. Had it not been killed, sleep would end normally
  // after 30 seconds and WIFSIGNALED would be false.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The state is still registered, but the text differs from the first kill: the same process is
  // not stopped twice.
  EXPECT_EQ(captured_stdout([&] { kill_sidecar(app); }), "Server state missing\n");
}
