/*
 * Feeds literal inputs to the deep-link, single-instance, window-state and proxy helpers and
 * compares what comes back. Nothing here opens a window or a socket. The socket path test changes
 * the process environment and then puts it back, while the proxy test passes in a lookup function
 * instead, so it does not depend on the variables of the machine it runs on.
 */
#include "framework/plugins/deep_link.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/window_state.h"
#include "framework/proxy_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace zentil::framework;
using namespace zentil::framework::plugins;

TEST(DeepLink, OnlyASingleUrlOfAClaimedSchemeCounts) {
  const std::vector<std::string> schemes{"zentil"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const std::string url = "zentil://open-project?directory=%2Ftmp%2Fp";
  // A match returns the argument exactly as typed, with its case and percent escapes intact. The
  // refused rows cover an extra argument, a foreign scheme, a bare word, a longer scheme that
  // merely starts with "zentil", a space inside the link, and a path containing "zentil:".
  const Case cases[] = {
      {{"zentil", url}, url},
      {{"zentil", "ZENTIL://open-project"}, "ZENTIL://open-project"},
      {{"zentil"}, std::nullopt},
      {{"zentil", url, "--extra"}, std::nullopt},
      {{"zentil", "https://example.com"}, std::nullopt},
      {{"zentil", "zentil"}, std::nullopt},
      {{"zentil", "zentilx://a"}, std::nullopt},
      {{"zentil", "zentil://a b"}, std::nullopt},
      {{"zentil", "/home/user/zentil:x"}, std::nullopt},
  };
  // The last argument is printed to identify the failing row, so each row needs at least one
  // argument.
  for (const auto& c : cases) EXPECT_EQ(deep_link_from_args(c.args, schemes), c.link) << c.args.back();
}

TEST(SingleInstance, HandoverRoundTripsAndRejectsMalformedInput) {
  std::vector<std::string> args;
  std::string cwd;
  ASSERT_TRUE(decode_handover(encode_handover({"zentil", "zentil://x", "ü"}, "/work dir"), args, cwd));
  EXPECT_EQ(args, (std::vector<std::string>{"zentil", "zentil://x", "ü"}));
  EXPECT_EQ(cwd, "/work dir");
  // In order: no text, cut-off JSON, an array at the top level, args as a string, a number inside
  // args, and a missing cwd.
  for (const char* bad : {"", "{", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"})
    EXPECT_FALSE(decode_handover(bad, args, cwd)) << bad;
}

TEST(SingleInstance, SocketLivesInTheRuntimeFolderElsePerUserInTmp) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv runs, because the pointer from getenv may no longer be valid afterwards.
  // From here on `old` just tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(single_instance_socket_path("ai.zentil.desktop"), "/run/user/1000/ai.zentil.desktop.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(single_instance_socket_path("ai.zentil.desktop"),
            "/tmp/ai.zentil.desktop-" + std::to_string(::getuid()) + ".sock");
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(WindowState, FileRoundTripsAndUnusableEntriesAreDropped) {
  WindowStateMap states;
  states["main"] = {1200, 800, -10, 40, true, false, true, false, false};
  auto back = window_states_from_json(window_states_to_json(states).dump());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->count("main"), 1u);
  EXPECT_EQ(back->at("main").width, 1200);
  EXPECT_EQ(back->at("main").x, -10);
  EXPECT_TRUE(back->at("main").has_position);

  EXPECT_FALSE(window_states_from_json("{not json"));
  EXPECT_FALSE(window_states_from_json("[1,2]"));
  // Entries are judged one by one: "main" goes for its zero width and "other" for a width given as
  // text, yet "ok" survives. It has no x or y, hence no position.
  auto partial = window_states_from_json(
      R"({"main":{"width":0,"height":5},"other":{"width":"9","height":9},"ok":{"width":9,"height":9}})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->size(), 1u);
  EXPECT_FALSE(partial->at("ok").has_position);
}

TEST(WindowState, CaptureKeepsTheNormalFrameOfAMaximizedWindowAndHonoursFlags) {
  WindowStateRecord before{1000, 700, 10, 20, true};
  WindowGeometry maximized;
  maximized.width = 1920;
  maximized.height = 1080;
  maximized.x = 0;
  maximized.y = 0;
  maximized.maximized = true;
  maximized.visible = true;
  // The full-screen-sized 1920x1080 frame must not replace the saved 1000x700 one, or
  // un-maximizing after a restart would have no normal size to return to. The maximized flag
  // itself comes from the live window.
  auto r = capture_window_state(maximized, 47, before);
  EXPECT_EQ(r.width, 1000);
  EXPECT_EQ(r.x, 10);
  EXPECT_TRUE(r.maximized);

  WindowGeometry normal = maximized;
  normal.maximized = false;
  normal.decorated = false;
  r = capture_window_state(normal, 47, before);
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.x, 0);
  EXPECT_TRUE(r.decorated) << "decorations are not among the flags 47";
  // With the size flag alone, x stays at the 10 of `before` although the window reports 0.
  r = capture_window_state(normal, state_flags::kSize, before);
  EXPECT_EQ(r.x, 10) << "position not saved without its flag";
}

TEST(WindowState, APlaceOnAMonitorThatIsGoneDoesNotFit) {
  // Together the monitors cover x from 0 to 4479. A window at -700,-500 of 800x600 still shows its
  // last 100x100 pixels on A, while one at x 5000 starts beyond B's right edge.
  const std::vector<Monitor> monitors{{"A", 0, 0, 1920, 1080, 1.0}, {"B", 1920, 0, 2560, 1440, 2.0}};
  EXPECT_TRUE(fits_some_monitor({800, 600, 100, 100, true}, monitors));
  EXPECT_TRUE(fits_some_monitor({800, 600, 3000, 500, true}, monitors));
  EXPECT_TRUE(fits_some_monitor({800, 600, -700, -500, true}, monitors)) << "partly visible counts";
  EXPECT_FALSE(fits_some_monitor({800, 600, 5000, 100, true}, monitors));
  EXPECT_FALSE(fits_some_monitor({800, 600, 100, 100, true}, {}));
}

TEST(ProxyPlan, LoopbackAlwaysBypassesAndEnvironmentProxiesAreExplicit) {
  auto lookup_from = [](std::map<std::string, std::string> env) {
    // Captures the map by value, since the parameter is gone once lookup_from returns.
    return [env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  };
  const auto system = plan_proxy(lookup_from({}));
  EXPECT_FALSE(system.custom);

  // Blanks around the proxy are trimmed and the empty list item is dropped. "localhost" and the
  // second "corp.local" are already listed, so four hosts remain, loopback first.
  const auto custom = plan_proxy(lookup_from(
      {{"HTTPS_PROXY", " http://proxy:3128 "}, {"NO_PROXY", "corp.local, ,localhost"}, {"no_proxy", "corp.local"}}));
  EXPECT_TRUE(custom.custom);
  EXPECT_EQ(custom.by_scheme.at("https"), "http://proxy:3128");
  EXPECT_EQ(custom.by_scheme.count("http"), 0u);
  EXPECT_TRUE(custom.default_proxy.empty());
  EXPECT_EQ(custom.ignore_hosts, (std::vector<std::string>{"127.0.0.1", "localhost", "::1", "corp.local"}));
}
