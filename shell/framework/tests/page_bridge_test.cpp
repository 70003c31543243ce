/*
 * Checks the gate between the page and the native side: which messages become calls, what the
 * bridge script contains, how results are wrapped, and which addresses are granted notifications
 * or the microphone. Messages are judged by the sender's address and by a token that the script
 * carries; the two permissions are judged by address. The functions are called directly, so no
 * window is involved.
 */
#include "framework/page_bridge.h"

#include <gtest/gtest.h>

using namespace zentil::framework;

TEST(PageBridge, AcceptsOnlyTheCurrentTokenFromTheAppsOwnOrigin) {
  const std::string token = "t0k3n";
  const nlohmann::json good = {{"token", token}, {"command", "ensure_server_ready"}, {"args", {{"a", 1}}}};
  struct Case {
    nlohmann::json message;
    std::string uri;
    bool accepted;
  };
  // The address without a trailing slash passes, while the next row begins with the same
  // characters and fails, so a plain prefix test would not do. The last five rows keep a good
  // address and vary the message instead.
  const Case cases[] = {
      {good, "zentil-ui://localhost/", true},
      {good, "zentil-ui://localhost/session/abc?x=1", true},
      {good, "zentil-ui://localhost", true},
      {good, "zentil-ui://localhost.evil.example/", false},
      {good, "https://example.com/", false},
      {good, "about:blank", false},
      {good, "", false},
      {{{"token", "old"}, {"command", "x"}}, "zentil-ui://localhost/", false},
      {{{"command", "x"}}, "zentil-ui://localhost/", false},
      {{{"token", token}}, "zentil-ui://localhost/", false},
      {{{"token", token}, {"command", 5}}, "zentil-ui://localhost/", false},
      {"not an object", "zentil-ui://localhost/", false},
  };
  for (const auto& c : cases) {
    auto call = accept_page_message(c.message, token, c.uri);
    EXPECT_EQ(call.has_value(), c.accepted) << c.message.dump() << " from " << c.uri;
  }
  EXPECT_FALSE(accept_page_message(good, "", "zentil-ui://localhost/").has_value());

  auto call = accept_page_message(good, token, "zentil-ui://localhost/");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "ensure_server_ready");
  EXPECT_EQ(call->args, (nlohmann::json{{"a", 1}}));
  // A null args becomes an empty object, so a handler can look up fields without testing for null
  // first.
  auto no_args = accept_page_message({{"token", token}, {"command", "x"}, {"args", nullptr}}, token,
                                     "zentil-ui://localhost/");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, nlohmann::json::object());
}

TEST(PageBridge, ScriptCarriesItsTokenAndTokensDiffer) {
  const auto a = new_bridge_token();
  const auto b = new_bridge_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  const auto script = bridge_script(a);
  // The token is searched for together with its quotes, so it has to stand in the script as a
  // complete string.
  EXPECT_NE(script.find("\"" + a + "\""), std::string::npos);
  EXPECT_NE(script.find("__ZENTIL_IPC__"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers.zentil"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
}

TEST(PageBridge, AnswersCarryValueOrErrorText) {
  // The ok field alone tells the page whether to read value or error.
  EXPECT_EQ(bridge_answer(nlohmann::json{{"url", "u"}}), (nlohmann::json{{"ok", true}, {"value", {{"url", "u"}}}}));
  EXPECT_EQ(bridge_answer(std::unexpected(std::string("Failed to get server status"))),
            (nlohmann::json{{"ok", false}, {"error", "Failed to get server status"}}));
}

TEST(PageBridge, NotificationsOnlyForTheAppsOwnOrigin) {
  // The match covers the whole origin: a port or a longer host name after localhost is enough for
  // a refusal.
  const std::pair<const char*, bool> cases[] = {
      {"zentil-ui://localhost", true},
      {"zentil-ui://localhost:8080", false},
      {"zentil-ui://localhost.evil.example", false},
      {"zentil-ui://other", false},
      {"http://localhost", false},
      {"https://example.com", false},
      {"null", false},
      {"", false},
  };
  for (const auto& [origin, granted] : cases) EXPECT_EQ(grant_notifications(origin), granted) << origin;
}

TEST(PageBridge, MicrophoneOnlyForTheAppsOwnPageAndOnlyAudio) {
  struct Case {
    std::string uri;
    bool audio, video, granted;
  };
  // Audio has to be asked for alone. With video added, or with neither, even the app's own address
  // is refused.
  const Case cases[] = {
      {"zentil-ui://localhost/session/x", true, false, true},
      {"zentil-ui://localhost", true, false, true},
      {"zentil-ui://localhost/", true, true, false},
      {"zentil-ui://localhost/", false, true, false},
      {"zentil-ui://localhost/", false, false, false},
      {"zentil-ui://localhost.evil.example/", true, false, false},
      {"https://example.com/", true, false, false},
      {"http://127.0.0.1:5173/", true, false, false},
      {"", true, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(grant_media_request(c.uri, c.audio, c.video), c.granted) << c.uri << " audio " << c.audio << " video " << c.video;
}
