/*
 * Checks how the app deals with its surroundings: links on the command line, the hand-over from a
 * second start, saved window frames and proxy settings from the environment. Most tests pass plain
 * values to a function and compare the result. The last one runs SingleInstancePlugin on a real
 * Unix socket in a temporary folder, with the app's runtime started before the plugin is set up.
 * Tests that change XDG_RUNTIME_DIR put it back, since the environment is shared by the whole
 * process.
 */
#include "framework/async_runtime.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/window_state.h"
#include "framework/proxy_plan.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  // A link counts only as the sole argument after the program name. The scheme matches in either
  // case and the link is returned as typed, but it must match in full, so zentilx fails, and a
  // space inside the link refuses it.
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
  for (const auto& c : cases) EXPECT_EQ(deep_link_from_args(c.args, schemes), c.link) << c.args.back();
}

TEST(SingleInstance, HandoverRoundTripsAndRejectsMalformedInput) {
  std::vector<std::string> args;
  std::string cwd;
  ASSERT_TRUE(decode_handover(encode_handover({"zentil", "zentil://x", "ü"}, "/work dir"), args, cwd));
  EXPECT_EQ(args, (std::vector<std::string>{"zentil", "zentil://x", "ü"}));
  EXPECT_EQ(cwd, "/work dir");
  // These fail at different depths: text that is not complete JSON, a list at the top, args that
  // is not a list of strings, and a missing cwd.
  for (const char* bad : {"", "{", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"})
    EXPECT_FALSE(decode_handover(bad, args, cwd)) << bad;
}

TEST(SingleInstance, SocketLivesInTheRuntimeFolderElsePerUserInTmp) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(single_instance_socket_path("ai.zentil.desktop"), "/run/user/1000/ai.zentil.desktop.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  // /tmp is shared by all users, so the user id in the name keeps their sockets apart.
  EXPECT_EQ(single_instance_socket_path("ai.zentil.desktop"),
            "/tmp/ai.zentil.desktop-" + std::to_string(::getuid()) + ".sock");
  // If the variable was not set before, the unsetenv above has already restored that state.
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
  // A bad entry costs only itself, while broken JSON or a list at the top fails the whole text.
  // Here "main" has a width of zero and "other" a width given as text, so just "ok" remains.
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
  // A maximized window reports the frame that fills the screen, so the record keeps the earlier
  // width of 1000 at x 10, to have a normal size to go back to.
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
  r = capture_window_state(normal, state_flags::kSize, before);
  EXPECT_EQ(r.x, 10) << "position not saved without its flag";
}

TEST(WindowState, APlaceOnAMonitorThatIsGoneDoesNotFit) {
  const std::vector<Monitor> monitors{{"A", 0, 0, 1920, 1080, 1.0}, {"B", 1920, 0, 2560, 1440, 2.0}};
  EXPECT_TRUE(fits_some_monitor({800, 600, 100, 100, true}, monitors));
  EXPECT_TRUE(fits_some_monitor({800, 600, 3000, 500, true}, monitors));
  // The window spans x from -700 to 100 and y from -500 to 100, so a corner of 100 x 100 still
  // shows on monitor A.
  EXPECT_TRUE(fits_some_monitor({800, 600, -700, -500, true}, monitors)) << "partly visible counts";
  // Monitor B ends at 1920 + 2560 = 4480, so a window starting at 5000 lies to the right of both.
  EXPECT_FALSE(fits_some_monitor({800, 600, 5000, 100, true}, monitors));
  EXPECT_FALSE(fits_some_monitor({800, 600, 100, 100, true}, {}));
}

TEST(ProxyPlan, LoopbackAlwaysBypassesAndEnvironmentProxiesAreExplicit) {
  // The returned lookup holds its own copy of the map, so it stays valid after this call ends.
  auto lookup_from = [](std::map<std::string, std::string> env) {
    return [env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  };
  const auto system = plan_proxy(lookup_from({}));
  EXPECT_FALSE(system.custom);

  // Spaces around the proxy are trimmed. Both spellings of the bypass list are merged behind the
  // three loopback names, without blanks and repeats, so corp.local is the one entry added.
  const auto custom = plan_proxy(lookup_from(
      {{"HTTPS_PROXY", " http://proxy:3128 "}, {"NO_PROXY", "corp.local, ,localhost"}, {"no_proxy", "corp.local"}}));
  EXPECT_TRUE(custom.custom);
  EXPECT_EQ(custom.by_scheme.at("https"), "http://proxy:3128");
  // HTTPS_PROXY sets the https scheme alone; http gets no entry and the default stays empty.
  EXPECT_EQ(custom.by_scheme.count("http"), 0u);
  EXPECT_TRUE(custom.default_proxy.empty());
  EXPECT_EQ(custom.ignore_hosts, (std::vector<std::string>{"127.0.0.1", "localhost", "::1", "corp.local"}));
}

namespace {

// A client of the listener's socket; -1 when it cannot connect.
int connect_to(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the copy stops one byte short of the array, so the path always ends in
  // a null byte.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the peer reads within `limit_ms`: the bytes, "" at end of stream, nullopt for nothing yet.
std::optional<std::string> read_within(int fd, int limit_ms) {
  pollfd p{fd, POLLIN, 0};
  // poll also wakes when the peer hangs up, so a closed connection does not use up the whole
  // limit.
  if (::poll(&p, 1, limit_ms) <= 0) return std::nullopt;
  char buf[64];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  // A failed recv is reported as "" as well, the same as end of stream.
  return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

TEST(SingleInstance, APeerThatSendsNothingIsCutOffAndDoesNotHoldUpASecondStart) {
  // The process id in the folder name keeps test runs that overlap from sharing a socket.
  const auto dir = std::filesystem::temp_directory_path() / ("zentil-si-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  AppContext context;
  context.config.identifier = "ai.zentil.si-test";
  AppHandle app = detached_app(context);
  app.runtime().start();
  // Peers get 300 ms here, well under the 3000 ms that the test waits for each of them to be
  // closed.
  SingleInstancePlugin plugin(nullptr, std::chrono::milliseconds(300));
  plugin.setup(app);
  const auto path = single_instance_socket_path("ai.zentil.si-test");
  ASSERT_NE(app.try_state<SingleInstanceState>(), nullptr);

  std::vector<int> stuck;
  for (int i = 0; i < 20; ++i) stuck.push_back(connect_to(path));
  for (int fd : stuck) ASSERT_GE(fd, 0);
  // A second start while they hang on: its hand-over is taken at once.
  const int second = connect_to(path);
  ASSERT_GE(second, 0);
  const std::string handover = encode_handover({"zentil"}, "/");
  // MSG_NOSIGNAL turns a peer that has already closed into a failed send; otherwise SIGPIPE could
  // end the test program.
  ASSERT_EQ(::send(second, handover.data(), handover.size(), MSG_NOSIGNAL), static_cast<ssize_t>(handover.size()));
  ::shutdown(second, SHUT_WR);
  // The shutdown ended only the sending side, which marks the end of the hand-over, so the answer
  // can still be read here.
  EXPECT_EQ(read_within(second, 2000), "ok\n");
  ::close(second);
  // The silent peers are closed once their time is up.
  for (int fd : stuck) {
    // "" means the connection was closed. A peer still open after the wait gives nullopt, which
    // does not equal "".
    EXPECT_EQ(read_within(fd, 3000), "") << "a silent peer was kept open";
    ::close(fd);
  }

  // Released before the folder is removed, because the socket's path lies inside it.
  app.state<SingleInstanceState>().release();
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(dir);
}
