// Several sessions streaming at once to several event subscribers: each subscriber sees every
// session's events in causal order.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "fake_provider.h"
#include "runner/session_runner.h"
#include "support/loop_fixture.h"
#include "support/test_support.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
namespace fake = agentry::testing;
using testing::EventReader;

// The session id sits in one of three places: on the properties, on the part, or in info, where a
// session's own record has it as "id". An empty string means no session, and the caller skips such
// events.
std::string owner_of(const json& p) {
  if (p.contains("sessionID")) return p["sessionID"];
  if (p.contains("part")) return p["part"].value("sessionID", "");
  if (p.contains("info")) return p["info"].value("sessionID", p["info"].value("id", ""));
  return "";
}

TEST(AgentLoad, ThreeStreamingSessionsKeepTheirOrderForTwoSubscribers) {
  fake::FakeProvider provider;
  testing::TestServer server;
  testing::write_provider_config(server.paths(), provider.base_url());
  server.app().dispose();
  llm::LoopOptions options;
  options.titles = false;
  options.text_throttle = 0ms;
  runner::SessionRunner runner(server.app(), options);
  provider.set_chunk_delay(2ms);

  constexpr int kSessions = 3, kChunks = 40;
  // The scripts share one queue, so which session gets the "a", "b" or "c" answer depends on which
  // request comes first. Nothing below relies on that pairing.
  for (int s = 0; s < kSessions; ++s) {
    std::vector<fake::FakeAction> reply;
    for (int i = 0; i < kChunks; ++i) reply.push_back(fake::text(std::string(1, static_cast<char>('a' + s)) + std::to_string(i) + " "));
    reply.push_back(fake::finish("stop"));
    provider.script("main", reply);
  }
  const std::string q = "?directory=" + testing::url_encode(server.project().string());
  std::vector<std::string> sessions;
  for (int s = 0; s < kSessions; ++s) sessions.push_back(server.send("POST", "/session" + q).json_body()["id"]);
  // Both streams open before the first prompt is sent, so neither can miss the start of a turn.
  EventReader first(server.port()), second(server.port());

  std::vector<std::thread> prompts;
  for (const auto& id : sessions)
    prompts.emplace_back([&, id] {
      const json body = {{"parts", {{{"type", "text"}, {"text", "go"}}}}};
      EXPECT_EQ(server.send("POST", "/session/" + id + "/message" + q, body.dump()).status, 200);
    });
  for (auto& t : prompts) t.join();

  for (EventReader* reader : {&first, &second}) {
    // Per session: the stage reached (busy -> assistant -> idle) and each text part's text,
    // rebuilt from complete records and deltas.
    std::map<std::string, int> stage;
    std::map<std::string, std::string> text;
    int idle = 0;
    while (idle < kSessions) {
      auto event = reader->next(10s);
      ASSERT_TRUE(event) << "stream ended before every session was idle";
      if (event->comment || !event->data.is_object()) continue;
      const json& payload = event->data["payload"];
      const std::string type = payload["type"];
      const json& p = payload["properties"];
      const std::string session = owner_of(p);
      if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) continue;
      SCOPED_TRACE(session + " " + type);
      if (type == "session.status" && p["status"]["type"] == "busy") {
        // Stage must still be 0, so a second busy for the same session fails as well.
        EXPECT_EQ(stage[session], 0);
        stage[session] = 1;
      } else if (type == "message.updated" && p["info"]["role"] == "assistant") {
        EXPECT_GE(stage[session], 1);
        // The assistant record is announced repeatedly; max keeps a later update from lowering the
        // stage.
        stage[session] = std::max(stage[session], 2);
      } else if (type == "message.part.updated" && p["part"]["type"] == "text" && p["part"].contains("messageID") &&
                 stage[session] >= 2) {
        // The prompt's own text part comes before the assistant message, so the stage check above
        // keeps it out of this map.
        std::string& held = text[p["part"]["id"]];
        if (p.contains("delta")) {
          // ASCII answers: UTF-16 offsets are byte offsets.
          EXPECT_EQ(p["offset"].get<size_t>(), held.size()) << "a delta does not continue: " << held;
          held += p["delta"].get<std::string>();
        } else {
          const std::string now = p["part"]["text"];
          // A complete record may only extend the held text: what is held must be its prefix. An
          // empty held text passes.
          EXPECT_EQ(now.rfind(held, 0), 0u) << "text went back: " << held << " -> " << now;
          held = now;
        }
      } else if (type == "session.idle") {
        EXPECT_EQ(stage[session], 2);
        stage[session] = 3;
        ++idle;
      }
    }
    // Every answer arrived whole.
    int complete = 0;
    // Chunks are numbered from 0, so "39 " marks the last one; the offset checks above already
    // rule out gaps before it.
    for (const auto& [part, t] : text) complete += t.size() > 0 && t.find(std::to_string(kChunks - 1) + " ") != std::string::npos;
    EXPECT_EQ(complete, kSessions);
  }
}

}  // namespace
}  // namespace agentry
