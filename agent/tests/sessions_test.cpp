/*
 * Drives the session routes of an in-process server over HTTP and checks the replies against the
 * event stream and against the state reached directly through server.app(). gtest builds a fresh
 * fixture for each test, so each one starts with its own server and project directory. Where
 * events matter, the EventReader is opened before the request that causes them, and events are
 * then taken in the order they were sent. The last test runs first without a model loop and then
 * with a stub one that echoes what each route passes to it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"

namespace agentry::testing {
namespace {

class AgentSessions : public ::testing::Test {
 protected:
  // The project path is encoded because it goes into a query string. It comes with the leading
  // "?", so callers add further parameters with "&".
  std::string dir_query() { return "?directory=" + url_encode(server.project().string()); }
  // An empty body asks for a session with the default title and no parent. EXPECT does not stop on
  // a bad status, so a failure shows the reply text first and the caller then works with the error
  // body.
  json create(const std::string& body = "") {
    auto r = server.send("POST", "/session" + dir_query(), body);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body();
  }
  TestServer server;
};

// A rename that comes while the end of a turn (or a revert) changes the session waits for that
// change and is applied over it: neither is lost.
TEST_F(AgentSessions, ChangesOfOneSessionDoNotOverwriteEachOther) {
  const std::string id = create()["id"];
  std::thread renamer;
  json announced;
  // The rename starts from inside the edit callback, so it is certain to come after the change has
  // begun. It needs a thread of its own: the rename waits for this change, and on the same thread
  // neither could finish.
  const bool changed = server.app().sessions().change(
      id,
      [&](json& s) {
        renamer = std::thread([&] { (void)server.app().sessions().update(id, {{"title", "Renamed"}}); });
        // Room for the rename to land in between, were it not held back.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s["summary"] = {{"additions", 1}, {"deletions", 0}, {"files", 1}};
        return true;
      },
      [&](const json& s) { announced = s; });
  // Joining has to wait until change() has returned, since inside the callback it would block on a
  // rename that is itself held back. It also has to come before the GET, or the new title might
  // not be stored yet.
  renamer.join();
  EXPECT_TRUE(changed);
  EXPECT_EQ(announced["summary"]["files"], 1);
  const json stored = server.get("/session/" + id).json_body();
  EXPECT_EQ(stored["title"], "Renamed");
  EXPECT_EQ(stored["summary"]["files"], 1) << stored.dump();
  // For an unknown id the result is false even though the edit callback would return true.
  EXPECT_FALSE(server.app().sessions().change("ses_gone", [](json&) { return true; }, [](const json&) {}));
}

TEST_F(AgentSessions, LifecycleWithItsEvents) {
  // Opened before the first create(), so that its session.created event is not missed.
  EventReader events(server.port());
  ASSERT_EQ(events.status(), 200);
  const std::string dir = server.project().string();

  const json a = create();
  EXPECT_EQ(a["directory"], dir);
  EXPECT_EQ(a["projectID"], "global");
  EXPECT_TRUE(a["title"].get<std::string>().starts_with("New session - "));
  auto created = events.next_of("session.created");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->data["directory"], dir);
  EXPECT_EQ(created->data["payload"]["properties"]["info"], a);

  const json b = create("{\"title\":\"Second\"}");
  // Session ids run downwards as text: b is made after a and yet compares lower. Sorting by
  // ascending id therefore puts b first, which is what roots[0] checks below.
  EXPECT_LT(b["id"].get<std::string>(), a["id"].get<std::string>()) << "newest first by id";
  const json child = create("{\"parentID\":\"" + a["id"].get<std::string>() + "\"}");

  auto all = server.get("/session" + dir_query()).json_body();
  auto roots = server.get("/session" + dir_query() + "&roots=true").json_body();
  ASSERT_EQ(all.size(), 3u);
  // Three sessions exist, but child has a parentID, so roots=true leaves b and a.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0]["id"], b["id"]);
  EXPECT_EQ(server.get("/session?directory=/elsewhere").json_body(), json::array());
  // The listing goes out byte for byte as stored, also when it is given again.
  const auto stored = server.app().sessions().list_text({.directory = dir, .include_archived = false});
  EXPECT_EQ(server.get("/session" + dir_query()).body, *stored);
  EXPECT_EQ(server.get("/session" + dir_query()).body, *stored);

  const std::string a_path = "/session/" + a["id"].get<std::string>();
  auto renamed = server.send("PATCH", a_path, "{\"title\":\"Renamed\"}");
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(server.get(a_path).json_body()["title"], "Renamed");
  // The created events of b and child still lie ahead of this one in the stream, so next_of has to
  // pass over them.
  auto updated = events.next_of("session.updated");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->data["payload"]["properties"]["info"]["title"], "Renamed");

  ASSERT_EQ(server.send("PATCH", a_path, "{\"time\":{\"archived\":1700000000000}}").status, 200);
  auto archived = events.next_of("session.updated");
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->data["payload"]["properties"]["info"]["time"]["archived"], 1700000000000);
  // Only b is left among the roots, because the route leaves archived sessions out unless asked
  // otherwise.
  EXPECT_EQ(server.get("/session" + dir_query() + "&roots=true").json_body().size(), 1u);
  // A null clears the archive mark instead of being stored as a time, and the count goes back from
  // 1 to 2.
  ASSERT_EQ(server.send("PATCH", a_path, "{\"time\":{\"archived\":null}}").status, 200);
  EXPECT_EQ(server.get("/session" + dir_query() + "&roots=true").json_body().size(), 2u);

  // Deleting a parent removes its children first, each announced.
  auto deleted = server.send("DELETE", a_path);
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.json_body(), true);
  auto first = events.next_of("session.deleted");
  auto second = events.next_of("session.deleted");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->data["payload"]["properties"]["info"]["id"], child["id"]);
  EXPECT_EQ(second->data["payload"]["properties"]["info"]["id"], a["id"]);
  EXPECT_EQ(server.get(a_path).status, 404);
  EXPECT_EQ(server.get("/session/" + child["id"].get<std::string>()).status, 404);
  EXPECT_EQ(server.send("DELETE", a_path).status, 404);
  // Of the three sessions a and its child are gone, so only b remains.
  EXPECT_EQ(server.get("/session" + dir_query()).json_body().size(), 1u);
}

TEST_F(AgentSessions, LiteralDirectoryTextIsKeptEverywhere) {
  // The page keys its stores by the exact text it sent: no normalising.
  const std::string dir = server.project().string() + "/./";
  EventReader events(server.port());
  // The directory comes in a header here instead of the query. The "/./" at its end would vanish
  // under any path clean-up, so the comparisons below would show it.
  auto r = server.send("POST", "/session", "", {{"x-agentry-directory", dir}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json_body()["directory"], dir);
  auto created = events.next_of("session.created");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->data["directory"], dir);
  // The lookup must use the same literal text as the record: if only one side were normalised, the
  // list would be empty.
  EXPECT_EQ(server.get("/session", {{"x-agentry-directory", dir}}).json_body().size(), 1u);
}

TEST_F(AgentSessions, MessagesTodosStatusAndDiff) {
  const json s = create();
  const std::string id = s["id"];
  // Messages are stored through the sessions object and not through the prompt route, so no model
  // is needed.
  auto& sessions = server.app().sessions();
  auto& ids = server.app().ids();
  std::vector<std::string> message_ids;
  for (int i = 0; i < 5; ++i) {
    // Message and part ids grow as text, the opposite of session ids, so ascending order is the
    // order of creation.
    const auto mid = ids.ascending("msg");
    message_ids.push_back(mid);
    ASSERT_TRUE(sessions.put_message({{"id", mid}, {"sessionID", id}, {"role", "user"}, {"time", {{"created", i}}}}));
    for (int p = 0; p < 2; ++p)
      ASSERT_TRUE(sessions.put_part({{"id", ids.ascending("prt")}, {"sessionID", id}, {"messageID", mid}, {"type", "text"}, {"text", "t"}}));
  }
  // Of the messages 0 to 4 the limit must keep 3 and 4, not the first two found.
  auto latest = server.get("/session/" + id + "/message?limit=2").json_body();
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0]["info"]["id"], message_ids[3]) << "the newest two, oldest first";
  EXPECT_EQ(latest[1]["info"]["id"], message_ids[4]);
  EXPECT_EQ(latest[1]["parts"].size(), 2u);
  EXPECT_LT(latest[1]["parts"][0]["id"].get<std::string>(), latest[1]["parts"][1]["id"].get<std::string>());
  EXPECT_EQ(server.get("/session/" + id + "/message").json_body().size(), 5u);
  EXPECT_EQ(server.get("/session/" + id + "/message/" + message_ids[2]).json_body()["info"]["id"], message_ids[2]);

  // An existing session without to-dos gives an empty array, while an unknown session gives 404,
  // as the loop at the end checks.
  EXPECT_EQ(server.get("/session/" + id + "/todo").json_body(), json::array());
  ASSERT_TRUE(sessions.put_todos(id, json::array({{{"id", "1"}, {"content", "x"}, {"status", "pending"}, {"priority", "high"}}})));
  EXPECT_EQ(server.get("/session/" + id + "/todo").json_body().size(), 1u);
  EXPECT_EQ(server.get("/session/" + id + "/diff").json_body(), json::array());

  const std::string dir_q = dir_query();
  EXPECT_EQ(server.get("/session/status" + dir_q).json_body(), json::object());
  sessions.set_status(id, {{"type", "busy"}});
  EXPECT_EQ(server.get("/session/status" + dir_q).json_body()[id]["type"], "busy");
  // Going idle removes the entry, so the status object holds no "idle" value for this session.
  sessions.set_status(id, {{"type", "idle"}});
  EXPECT_EQ(server.get("/session/status" + dir_q).json_body(), json::object());

  for (const char* path : {"/todo", "/diff", "/message"})
    EXPECT_EQ(server.get(std::string("/session/ses_missing") + path).status, 404) << path;
}

TEST_F(AgentSessions, ModelLoopEndpointsWithoutTheLoop) {
  const std::string id = create()["id"];
  auto prompt = server.send("POST", "/session/" + id + "/message", R"({"parts":[{"type":"text","text":"hi"}]})");
  EXPECT_EQ(prompt.status, 501);
  EXPECT_EQ(prompt.json_body()["name"], "NotImplementedError");
  EXPECT_EQ(server.send("POST", "/session/" + id + "/abort").status, 200);
  // The id prefix is checked before the lack of a loop is noticed: the answer is 400, not 501. The
  // unknown session below gets its 404 in the same way.
  auto bad_id = server.send("POST", "/session/" + id + "/message", R"({"messageID":"prt_123","parts":[]})");
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_EQ(bad_id.json_body()["data"]["message"], "ID prt_123 does not start with msg");
  EXPECT_EQ(server.send("POST", "/session/ses_missing/message", "{}").status, 404);
  EXPECT_EQ(server.get("/permission" + dir_query()).json_body(), json::array());
  EXPECT_EQ(server.get("/question" + dir_query()).json_body(), json::array());
  EXPECT_EQ(server.send("POST", "/question/que_x/reply", R"({"answers":[]})").status, 404);

  // Wired in: each route calls its own operation with the session and the body.
  struct Loop : SessionActions {
    // Returns the action name, the session id and the body, so that the reply shows which
    // operation ran and with what.
    Outcome<json> echo(const char* action, const json& session, const json& body) {
      return json{{"action", action}, {"session", session["id"]}, {"body", body}};
    }
    Outcome<json> prompt(const json& s, const json& b) override { return echo("prompt", s, b); }
    Outcome<json> command(const json& s, const json& b) override { return echo("command", s, b); }
    Outcome<json> shell(const json& s, const json& b) override { return echo("shell", s, b); }
    bool abort(const json&) override { return false; }
    Outcome<json> revert(const json& s, const json& b) override { return echo("revert", s, b); }
    Outcome<json> unrevert(const json& s) override { return echo("unrevert", s, json::object()); }
    Outcome<json> fork(const json& s, const json& b) override { return echo("fork", s, b); }
    Outcome<json> summarize(const json& s, const json& b) override { return echo("summarize", s, b); }
  } loop;
  // The app keeps a plain pointer to this local object, so it has to be cleared before the test
  // ends.
  server.app().session_actions = &loop;
  // The extra pair of braces makes "parts" an array holding one object.
  const json body = {{"parts", {{{"type", "text"}, {"text", "hi"}}}}};
  for (const auto& [route, action] : std::vector<std::pair<std::string, std::string>>{
           {"message", "prompt"}, {"command", "command"}, {"shell", "shell"}, {"revert", "revert"},
           {"unrevert", "unrevert"}, {"fork", "fork"}, {"summarize", "summarize"}}) {
    auto wired = server.send("POST", "/session/" + id + "/" + route, body.dump());
    // The body is sent to unrevert as well, but that operation takes none and the stub reports an
    // empty object.
    const json expected_body = action == "unrevert" ? json::object() : body;
    EXPECT_EQ(wired.json_body(), json({{"action", action}, {"session", id}, {"body", expected_body}})) << route;
  }
  EXPECT_EQ(server.send("POST", "/session/" + id + "/abort").json_body(), false) << "nothing was running";
  EXPECT_EQ(server.send("POST", "/session/" + id + "/command", R"({"messageID":"prt_1"})").status, 400);
  // The server is a fixture member and outlives loop. The checks since the pointer was set are all
  // EXPECTs, which do not return early, so a failed one cannot skip this line.
  server.app().session_actions = nullptr;
}

}  // namespace
}  // namespace agentry::testing
