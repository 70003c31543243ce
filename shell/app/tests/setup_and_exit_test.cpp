/*
 * Tests the parts the application is assembled from and the way it ends: window size and init
 * script, plugin order, context creation, the exit sequence and stopping the server. Where an app
 * is needed it is a detached one with an empty asset table. The exit test swaps the real actions
 * for recorders, so the order of steps can be read afterwards and the test process keeps running.
 */
#include "app/agent_wiring.h"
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

framework::AppHandle test_app() { return framework::detached_app(config::generated_context(config::AssetTableData{})); }

}  // namespace

TEST(MainWindowSize, MonitorSizeOverScaleRoundedElseFallback) {
  struct Case {
    std::optional<Monitor> monitor;
    int width, height;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Size is pixels divided by scale, then rounded: 2560 / 1.5 = 1706.67 gives 1707, and 1 / 2 =
  // 0.5 gives 1. A NaN scale yields 0, and a tiny scale whose quotient exceeds int is held at the
  // largest int.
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
  // The literal is split between the question marks because the unsplit sequence with the equals
  // sign is a trigraph for #, which a compiler with trigraphs enabled would replace.
  EXPECT_EQ(main_window_init_script(true), "\n" + pad22 + "window.__ZENTIL__ ?" "?= {};\n" + pad22 +
                                               "window.__ZENTIL__.updaterEnabled = true;\n" + std::string(20, ' '));
  EXPECT_NE(main_window_init_script(false).find("updaterEnabled = false;"), std::string::npos);
}

TEST(Assembly, PluginsInTheirFixedOrder) {
  std::vector<std::string> names;
  for (const auto& p : application_plugins()) names.push_back(p->name());
  // Vectors compare position by position, so adding, removing or moving a plugin fails here until
  // the list is updated.
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "os", "window-state", "store", "dialog",
                                             "shell", "process", "opener", "fs", "clipboard-manager", "http",
                                             "notification", "Does not matter here", "title-bar"}));
}

TEST(Assembly, ContextIsBuiltOnItsOwnThreadAroundTheGivenTable) {
  const config::AssetTableData table{};
  auto context = create_context_on_thread(table);
  EXPECT_EQ(context.config.identifier, "ai.zentil.desktop");
  ASSERT_TRUE(context.assets);
  // The table is empty, so even the root path finds no asset, while the asset source itself must
  // still exist.
  EXPECT_FALSE(context.assets->get("/"));
}

TEST(ExitSequence, ExitPrintsThenStopsTheServerThenEndsWithZero) {
  auto app = test_app();
  std::ostringstream out;
  std::vector<std::string> steps;
  ExitActions actions;
  actions.out = &out;
  // The step stores what had been printed by the time of the call, which proves the line came out
  // before the server was stopped.
  actions.kill_sidecar = [&](const framework::AppHandle&) { steps.push_back("kill:" + out.str()); };
  actions.relaunch = [&](const framework::AppHandle&) { steps.push_back("relaunch"); };
  actions.end_process = [&](int status) { steps.push_back("end:" + std::to_string(status)); };

  // These events carry exit code 3 as well, yet they must neither print nor run an action.
  for (auto kind : {RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::WindowEvent}) {
    RunEvent event{kind};
    event.exit_code = 3;
    handle_run_event(app, event, actions);
  }
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(out.str(), "");

  // The event's code 3 is not passed on: the process is ended with 0. No relaunch step may appear
  // either.
  handle_run_event(app, RunEvent{RunEventKind::Exit, 3}, actions);
  EXPECT_EQ(steps, (std::vector<std::string>{"kill:Received Exit\n", "end:0"}));
}

TEST(KillSidecar, SaysWhetherThereWasAServerToStop) {
  // Gathers both streams in one text, so the test checks the wording and not which stream carried
  // it.
  struct Recording : Console {
    std::string text;
    void out(std::string_view t) override { text += t; }
    void err(std::string_view t) override { text += t; }
  } console;
  auto app = test_app();
  // Two cases are told apart: no ServerState registered at all gives the first message, while a
  // registered state built with a null first argument gives the second.
  kill_sidecar(app, console);
  EXPECT_EQ(console.text, "Server not running\n");
  auto [sender, ready] = make_server_ready_channel();
  app.manage(std::make_shared<ServerState>(nullptr, ready));
  console.text.clear();
  kill_sidecar(app, console);
  EXPECT_EQ(console.text, "Server state missing\n");
}
