// A finished turn survives `kill -9` of the real program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "fake_provider.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// `agentry-cli serve --port 0` over the folders of `dir`.
class Serve : public testing::SpawnedServer {
 public:
  explicit Serve(const TempDir& dir) : SpawnedServer(AGENTRY_CLI, dir) {}
};

TEST(AgentLoopRestart, FinishedTurnIsAllThereAfterKill9) {
  TempDir dir;
  Paths paths;
  paths.config_home = dir / "config";
  paths.data_home = dir / "data";
  agentry::testing::FakeProvider provider;
  testing::write_provider_config(paths, provider.base_url());
  provider.script("main", {agentry::testing::text("Kept "), agentry::testing::text("safe"),
                           agentry::testing::usage(5, 2), agentry::testing::finish("stop")});
  std::filesystem::create_directories(dir / "project");
  const std::string query = "?directory=" + testing::url_encode((dir / "project").string());

  json before;
  std::string session;
  {
    Serve first(dir);
    ASSERT_NE(first.port(), 0);
    session = testing::http_request(first.port(), "POST", "/session" + query).json_body()["id"];
    const json prompt = {{"parts", {{{"type", "text"}, {"text", "Remember this"}}}}};
    ASSERT_EQ(testing::http_request(first.port(), "POST", "/session/" + session + "/message" + query, prompt.dump())
                  .status,
              200);
    for (int i = 0; i < 500; ++i) {
      before = testing::http_request(first.port(), "GET", "/session/" + session + "/message").json_body();
      if (before.size() == 2 && before[1]["info"]["time"].contains("completed") &&
          testing::http_request(first.port(), "GET", "/session/status" + query).json_body().empty())
        break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(before.size(), 2u) << before.dump();
    ASSERT_TRUE(before[1]["info"]["time"].contains("completed"));
    first.kill9();
  }

  Serve second(dir);
  ASSERT_NE(second.port(), 0);
  const json after = testing::http_request(second.port(), "GET", "/session/" + session + "/message").json_body();
  EXPECT_EQ(after, before);
  bool text = false;
  for (const auto& part : after[1]["parts"]) text |= part["type"] == "text" && part["text"] == "Kept safe";
  EXPECT_TRUE(text) << after.dump();
  EXPECT_EQ(after[1]["info"]["finish"], "stop");
}

// A turn cut off by `kill -9` is closed as aborted at the next start, so the page never shows
// it running.
TEST(AgentLoopRestart, TurnCutOffByKill9IsClosedAsAbortedAtTheNextStart) {
  TempDir dir;
  Paths paths;
  paths.config_home = dir / "config";
  paths.data_home = dir / "data";
  agentry::testing::FakeProvider provider;
  testing::write_provider_config(paths, provider.base_url());
  const json args = {{"filePath", "notes.txt"}};
  provider.script("main", {agentry::testing::text("Looking"), agentry::testing::tool_call("read", args.dump(), 1, "c1"),
                           agentry::testing::stall()});
  std::filesystem::create_directories(dir / "project");
  const std::string query = "?directory=" + testing::url_encode((dir / "project").string());

  std::string session;
  {
    Serve first(dir);
    ASSERT_NE(first.port(), 0);
    session = testing::http_request(first.port(), "POST", "/session" + query).json_body()["id"];
    const json prompt = {{"parts", {{{"type", "text"}, {"text", "Read my notes"}}}}};
    ASSERT_EQ(testing::http_request(first.port(), "POST", "/session/" + session + "/message" + query, prompt.dump())
                  .status,
              200);
    bool streaming = false;
    for (int i = 0; i < 500 && !streaming; ++i) {
      const json messages = testing::http_request(first.port(), "GET", "/session/" + session + "/message").json_body();
      if (messages.size() == 2)
        for (const auto& part : messages[1]["parts"]) streaming |= part["type"] == "tool";
      if (!streaming) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(streaming);
    first.kill9();
  }

  Serve second(dir);
  ASSERT_NE(second.port(), 0);
  const json after = testing::http_request(second.port(), "GET", "/session/" + session + "/message").json_body();
  ASSERT_EQ(after.size(), 2u) << after.dump();
  const json& info = after[1]["info"];
  EXPECT_TRUE(info["time"].contains("completed")) << info.dump();
  EXPECT_EQ(info["finish"], "aborted");
  EXPECT_EQ(info["error"]["name"], "MessageAbortedError");
  EXPECT_TRUE(info["error"]["data"]["message"].is_string());
  for (const auto& part : after[1]["parts"]) {
    SCOPED_TRACE(part.dump());
    if (part["type"] == "text") {
      EXPECT_TRUE(part["time"].contains("end"));
    }
    if (part["type"] == "tool") {
      EXPECT_EQ(part["state"]["status"], "error");
      EXPECT_EQ(part["state"]["error"], "Tool execution aborted");
    }
  }
  EXPECT_EQ(testing::http_request(second.port(), "GET", "/session/status" + query).json_body(), json::object());
  EXPECT_EQ(after[0], testing::http_request(second.port(), "GET", "/session/" + session + "/message").json_body()[0]);
}

}  // namespace
}  // namespace agentry
