// Undo and redo under faults, through the real program: a kill -9 at any point of either leaves
// every file as the agent left it or as the undo left it, and the next undo and redo work; and
// only what the agent's own calls changed is ever undone.

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <thread>

#include "support/spawned_agent.h"

namespace agentry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::reject;
using testing::slurp;
using testing::write;

class UndoFaults : public testing::SpawnedAgent {
 protected:
  testing::HttpResult post(const std::string& session, const std::string& what, const json& body = json::object()) {
    return send("POST", "/session/" + session + "/" + what + query(project()), body.dump());
  }
  json session_record(const std::string& session) {
    return send("GET", "/session/" + session + query(project())).json_body();
  }
};

std::string two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// The files of one turn: 100 that were there and that the agent appended to, 50 it made.
struct Files {
  fs::path root;
  enum class State { Agent, Undone, Mixed };
  struct Count {
    int agent = 0, undone = 0, lost = 0;
    std::vector<std::string> lost_files;
  };

  Count count() const {
    Count c;
    const auto tally = [&](const fs::path& path, const std::optional<std::string>& agent,
                           const std::optional<std::string>& undone) {
      std::optional<std::string> now;
      if (fs::exists(path)) now = slurp(path);
      if (now == agent) ++c.agent;
      else if (now == undone) ++c.undone;
      else {
        ++c.lost;
        c.lost_files.push_back(path.filename().string() + "=" + now.value_or("<absent>"));
      }
    };
    for (int i = 0; i < 100; ++i)
      tally(root / ("f" + two(i) + ".txt"), "orig " + two(i) + "\nagent\n", "orig " + two(i) + "\n");
    for (int i = 0; i < 50; ++i) tally(root / ("n" + two(i) + ".txt"), "new " + two(i) + "\n", std::nullopt);
    return c;
  }
  State state() const {
    const auto c = count();
    return c.agent == 150 ? State::Agent : c.undone == 150 ? State::Undone : State::Mixed;
  }
  // Temporary files a cut-off write left in the folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(entry.path().filename());
    return out;
  }
};

TEST_F(UndoFaults, AKillAtAnyPointOfAnUndoOrRedoLosesNoFile) {
  // The folder stays on git snapshots however loaded the machine: the edit journal, which slow
  // snapshots switch to, is kept in memory and does not outlive the kill.
  start(json{{"bash", "allow"}}, json::object(), {"AGENTRY_SNAPSHOT_SLOW_MS=600000"});
  for (int i = 0; i < 100; ++i) write(project() / ("f" + two(i) + ".txt"), "orig " + two(i) + "\n");
  script({{"bash", {{"command",
                     "for i in $(seq -w 0 99); do echo agent >> f$i.txt; done; "
                     "for i in $(seq -w 0 49); do echo \"new $i\" > n$i.txt; done"},
                    {"description", "Edit and make files"}}}});
  const std::string session = create_session(project());
  run(session, project(), reject);
  Files files{project()};
  ASSERT_EQ(files.state(), Files::State::Agent);
  json messages = send("GET", "/session/" + session + "/message" + query(project())).json_body();
  const std::string first = messages[0]["info"]["id"];

  // A whole undo and redo, timed, to know where a kill can fall.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(post(session, "revert", {{"messageID", first}}).status, 200);
  ASSERT_EQ(files.state(), Files::State::Undone);
  ASSERT_EQ(post(session, "unrevert").status, 200);
  ASSERT_EQ(files.state(), Files::State::Agent);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began) / 2;

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> point(0, whole.count() * 13 / 10);
  constexpr int kRounds = 12;
  int lost = 0, finished_at_start = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool redo = round % 2 == 1;
    // Undo rounds start from the agent's files, redo rounds from undone ones.
    if (redo != (files.state() == Files::State::Undone)) {
      const auto r = redo ? post(session, "revert", {{"messageID", first}}) : post(session, "unrevert");
      ASSERT_EQ(r.status, 200) << r.body;
      ASSERT_EQ(files.state(), redo ? Files::State::Undone : Files::State::Agent);
    }
    const auto before = files.state();
    const std::uint16_t port = server->port();
    const std::string target = "/session/" + session + (redo ? "/unrevert" : "/revert") + query(project());
    const std::string body = redo ? "{}" : json{{"messageID", first}}.dump();
    std::thread request([port, target, body] { testing::http_request(port, "POST", target, body); });
    std::this_thread::sleep_for(std::chrono::microseconds(point(random)));
    restart();
    request.join();

    // After the restart the operation is finished or was never begun: the files are all in one
    // of the two states, and the session's record says which.
    const auto c = files.count();
    lost += c.lost;
    const auto after = files.state();
    ASSERT_NE(after, Files::State::Mixed) << c.agent << " as the agent left them, " << c.undone << " undone, " << c.lost
                                          << " neither: " << (c.lost_files.empty() ? "" : c.lost_files.front());
    if (after != before) ++finished_at_start;
    EXPECT_TRUE(files.leftovers().empty()) << files.leftovers().front();
    EXPECT_EQ(session_record(session).contains("revert"), after == Files::State::Undone);

    // And the next undo or redo works in full, naming no file it could not undo.
    const bool undone = after == Files::State::Undone;
    const auto next = undone ? post(session, "unrevert") : post(session, "revert", {{"messageID", first}});
    ASSERT_EQ(next.status, 200) << next.body;
    ASSERT_EQ(files.state(), undone ? Files::State::Agent : Files::State::Undone)
        << next.json_body().value("revert", json()).dump().substr(0, 600);
    for (const auto& k : next.json_body().value("revert", json::object()).value("kept", json::array()))
      EXPECT_FALSE(k.contains("file")) << k.dump();
  }
  std::cout << "undo kill rounds: " << kRounds << ", files lost: " << lost << ", finished after the restart: "
            << finished_at_start << ", a whole undo: " << whole.count() / 1000 << " ms\n";
  EXPECT_EQ(lost, 0);
}

// Only what changed while one of the agent's calls ran is the agent's: a file the user saves
// while the turn waits for an answer stays, the user's own empty folder stays, and a command's
// change to an ignored file is named as not undone.
TEST_F(UndoFaults, WhatTheUserDoesDuringATurnIsNeverUndone) {
  start(json{{"bash", "allow"}, {"edit", "ask"}});
  write(project() / ".gitignore", "build/\n");
  write(project() / "build" / "out.bin", "built\n");
  write(project() / "mine.txt", "mine\n");
  write(project() / "a.txt", "a\n");
  fs::create_directories(project() / "notes");
  script({{"bash", {{"command", "rm build/out.bin"}, {"description", "Clean"}}},
          {"write", {{"filePath", "a.txt"}, {"content", "a from the agent\n"}}},
          {"write", {{"filePath", "notes/agent.md"}, {"content", "agent notes\n"}}},
          {"write", {{"filePath", "made/deep/x.md"}, {"content", "x\n"}}}});
  const std::string session = create_session(project());
  bool saved = false;
  run(session, project(), [&](const json&) {
    if (!saved) {
      // The user works while the agent waits for an answer.
      write(project() / "mine.txt", "mine, saved during the turn\n");
      write(project() / "during.txt", "made during the turn\n");
      saved = true;
    }
    return "once";
  });
  ASSERT_EQ(slurp(project() / "a.txt"), "a from the agent\n");
  ASSERT_TRUE(fs::exists(project() / "made" / "deep" / "x.md"));
  ASSERT_FALSE(fs::exists(project() / "build" / "out.bin"));

  json messages = send("GET", "/session/" + session + "/message" + query(project())).json_body();
  const auto undone = post(session, "revert", {{"messageID", messages[0]["info"]["id"]}});
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(slurp(project() / "a.txt"), "a\n");
  EXPECT_EQ(slurp(project() / "mine.txt"), "mine, saved during the turn\n");
  EXPECT_EQ(slurp(project() / "during.txt"), "made during the turn\n");
  EXPECT_FALSE(fs::exists(project() / "notes" / "agent.md"));
  EXPECT_TRUE(fs::is_directory(project() / "notes")) << "the user's own folder";
  EXPECT_FALSE(fs::exists(project() / "made")) << "the folders the agent's write made";
  const json kept = undone.json_body()["revert"].value("kept", json::array());
  ASSERT_EQ(kept.size(), 1u) << kept.dump();
  EXPECT_FALSE(kept[0].contains("file"));
  EXPECT_NE(kept[0]["reason"].get<std::string>().find("rm build/out.bin"), std::string::npos) << kept.dump();

  ASSERT_EQ(post(session, "unrevert").status, 200);
  EXPECT_EQ(slurp(project() / "a.txt"), "a from the agent\n");
  EXPECT_EQ(slurp(project() / "notes" / "agent.md"), "agent notes\n");
  EXPECT_EQ(slurp(project() / "made" / "deep" / "x.md"), "x\n");
  EXPECT_EQ(slurp(project() / "mine.txt"), "mine, saved during the turn\n");
}

}  // namespace
}  // namespace agentry
