// What a client has been told about a turn survives `kill -9` of the real program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "fake_provider.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fake = agentry::testing;

// Generous: the machine may be busy; nothing here waits this long when things work.
constexpr auto kPatience = 60s;

// `agentry-cli serve --port 0` over the folders of `dir`.
class Serve : public testing::SpawnedServer {
 public:
  explicit Serve(const TempDir& dir) : SpawnedServer(AGENTRY_CLI, dir) {}
};

// A folder with the fake provider configured (edits allowed) and an empty project.
struct Folders {
  TempDir dir;
  fake::FakeProvider provider;
  std::string query;

  Folders() {
    Paths paths;
    paths.config_home = dir / "config";
    paths.data_home = dir / "data";
    testing::write_provider_config(paths, provider.base_url());
    std::ifstream in(paths.config_file());
    json config = json::parse(in);
    in.close();
    config["permission"] = {{"edit", "allow"}};
    std::ofstream(paths.config_file()) << config.dump(2);
    std::filesystem::create_directories(dir / "project");
    query = "?directory=" + testing::url_encode((dir / "project").string());
  }
};

// The newest version of every record the event stream announced for one session.
struct Announced {
  std::map<std::string, json> messages, parts;
  std::optional<json> session, diff;

  // Reads events until `session.idle` of `session_id`; false when it does not come.
  bool read_until_idle(testing::EventReader& events, const std::string& session_id) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = events.next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!event) return false;
      if (event->comment || !event->data.is_object()) continue;
      const json& payload = event->data["payload"];
      const std::string type = payload.value("type", "");
      const json& p = payload["properties"];
      if (type == "message.updated" && p["info"]["sessionID"] == session_id) messages[p["info"]["id"]] = p["info"];
      else if (type == "message.part.updated" && p["part"]["sessionID"] == session_id) parts[p["part"]["id"]] = p["part"];
      else if (type == "session.updated" && p["info"]["id"] == session_id) session = p["info"];
      else if (type == "session.diff" && p["sessionID"] == session_id) diff = p["diff"];
      else if (type == "session.idle" && p["sessionID"] == session_id) return true;
    }
    return false;
  }
};

// Waits for an event that `match` accepts.
bool wait_for(testing::EventReader& events, const std::function<bool(const json& payload)>& match) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = events.next(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!event) return false;
    if (!event->comment && event->data.is_object() && match(event->data["payload"])) return true;
  }
  return false;
}

struct EndCase {
  const char* name;
  bool abort;  // stopped by the user while the second step streams
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class AgentLoopRestart : public ::testing::TestWithParam<EndCase> {};

// A client that has seen `session.idle` finds, after `kill -9` and a new start, every message,
// part, session summary and diff the turn announced, as announced: nothing of the turn is
// written after its end is announced, whether it finished or was stopped.
TEST_P(AgentLoopRestart, WhatWasAnnouncedBeforeIdleSurvivesKill9) {
  const EndCase& c = GetParam();
  Folders s;
  const json write = {{"filePath", "notes.txt"}, {"content", "kept\n"}};
  s.provider.script("main", {fake::tool_call("write", write.dump(), 1, "c1"), fake::usage(5, 2),
                             fake::finish("tool_calls")});
  if (c.abort)
    s.provider.script("main", {fake::text("Still writing"), fake::stall()});
  else
    s.provider.script("main", {fake::text("Kept "), fake::text("safe"), fake::usage(5, 2), fake::finish("stop")});

  Announced announced;
  std::string session;
  {
    Serve first(s.dir);
    ASSERT_NE(first.port(), 0);
    testing::EventReader events(first.port());
    session = testing::http_request(first.port(), "POST", "/session" + s.query).json_body()["id"];
    const json prompt = {{"parts", {{{"type", "text"}, {"text", "Write my notes"}}}}};
    ASSERT_EQ(testing::http_request(first.port(), "POST", "/session/" + session + "/message" + s.query, prompt.dump())
                  .status,
              200);
    if (c.abort) {
      ASSERT_TRUE(wait_for(events, [&](const json& payload) {
        const json& part = payload["properties"]["part"];
        return payload["type"] == "message.part.updated" && part["type"] == "text" &&
               part["text"] == "Still writing";
      }));
      ASSERT_EQ(testing::http_request(first.port(), "POST", "/session/" + session + "/abort" + s.query).status, 200);
    }
    ASSERT_TRUE(announced.read_until_idle(events, session));
    first.kill9();  // at once: nothing more may be needed to keep what was announced
  }

  Serve second(s.dir);
  ASSERT_NE(second.port(), 0);
  const json stored = testing::http_request(second.port(), "GET", "/session/" + session + "/message").json_body();
  std::map<std::string, json> stored_messages, stored_parts;
  for (const auto& m : stored) {
    stored_messages[m["info"]["id"]] = m["info"];
    for (const auto& p : m["parts"]) stored_parts[p["id"]] = p;
  }
  ASSERT_EQ(stored_messages.size(), 3u) << stored.dump();  // the prompt and two steps
  for (const auto& [id, info] : announced.messages) EXPECT_EQ(stored_messages[id], info) << id;
  for (const auto& [id, part] : announced.parts) EXPECT_EQ(stored_parts[id], part) << id;

  // The end-of-turn records: the prompt's changed files, the session's summary and diff.
  const json user = stored[0]["info"];
  ASSERT_TRUE(user.contains("summary")) << user.dump();
  ASSERT_EQ(user["summary"]["diffs"].size(), 1u) << user.dump();
  EXPECT_EQ(user["summary"]["diffs"][0]["file"], "notes.txt");
  EXPECT_EQ(user["summary"]["diffs"][0]["after"], "kept\n");
  ASSERT_TRUE(announced.session && announced.diff);
  json session_record = testing::http_request(second.port(), "GET", "/session/" + session).json_body();
  EXPECT_EQ(session_record["summary"], (*announced.session)["summary"]);
  EXPECT_EQ(session_record["summary"]["files"], 1);
  EXPECT_EQ(testing::http_request(second.port(), "GET", "/session/" + session + "/diff").json_body(), *announced.diff);
  const json& last = stored[2]["info"];
  EXPECT_EQ(last["finish"], c.abort ? "aborted" : "stop") << last.dump();
}

INSTANTIATE_TEST_SUITE_P(Ends, AgentLoopRestart,
                         ::testing::Values(EndCase{"Finished", false}, EndCase{"Stopped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A turn cut off by `kill -9` is closed as aborted at the next start, so the page never shows
// it running.
TEST(AgentLoopRestartCutOff, TurnCutOffByKill9IsClosedAsAbortedAtTheNextStart) {
  Folders s;
  const json args = {{"filePath", "notes.txt"}};
  s.provider.script("main", {fake::text("Looking"), fake::tool_call("read", args.dump(), 1, "c1"), fake::stall()});

  std::string session;
  {
    Serve first(s.dir);
    ASSERT_NE(first.port(), 0);
    session = testing::http_request(first.port(), "POST", "/session" + s.query).json_body()["id"];
    const json prompt = {{"parts", {{{"type", "text"}, {"text", "Read my notes"}}}}};
    ASSERT_EQ(testing::http_request(first.port(), "POST", "/session/" + session + "/message" + s.query, prompt.dump())
                  .status,
              200);
    // Stored, not only announced: a read writes the parts held back for batching.
    bool streaming = false;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!streaming && std::chrono::steady_clock::now() < deadline) {
      const json messages = testing::http_request(first.port(), "GET", "/session/" + session + "/message").json_body();
      if (messages.size() == 2)
        for (const auto& part : messages[1]["parts"]) streaming |= part["type"] == "tool";
      if (!streaming) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(streaming);
    first.kill9();
  }

  Serve second(s.dir);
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
  EXPECT_EQ(testing::http_request(second.port(), "GET", "/session/status" + s.query).json_body(), json::object());
  EXPECT_EQ(after[0], testing::http_request(second.port(), "GET", "/session/" + session + "/message").json_body()[0]);
}

}  // namespace
}  // namespace agentry
