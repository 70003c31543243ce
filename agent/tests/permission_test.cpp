// Permission rules and the requests that wait for the user.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/permission_rules.h"
#include "core/pending_requests.h"
#include "runner/permission_gate.h"
#include "support/test_support.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
using permission::Action;

// Checks how permission rules decide a tool call, and how calls that need the user wait for an
// answer. Rule tests start from the built-in defaults, add sources in order and evaluate a kind
// and a value to Allow, Ask or Deny. Request tests block threads inside PendingRequests, wait
// until the requests are listed, then release them by a reply, a session-wide rejection or a stop,
// and read the results only after joining. The last test edits a project's configuration file
// between checks to show that cached rules follow it.
permission::Ruleset defaults() {
  permission::Ruleset rules;
  permission::add_source(rules, permission::default_permission());
  return rules;
}

TEST(PermissionRules, ReadOnlyCommandsRunOnlyWhenTheyAreSimple) {
  const auto rules = defaults();
  // An allowed name is not enough: shell operators, substitutions, redirections and newlines can
  // bring in a second command or a file, and options such as --pre and --output make a reading
  // tool run a program or write a file. "lsblk" shows that the rule for ls does not cover longer
  // names that start with it.
  const std::vector<std::pair<std::string, Action>> cases = {
      {"ls -la", Action::Allow},
      {"cat README.md", Action::Allow},
      {"pwd", Action::Allow},
      {"git status", Action::Allow},
      {"git diff HEAD~1", Action::Allow},
      {"git log --oneline", Action::Allow},
      {"rg needle src", Action::Allow},
      {"ls; rm -rf x", Action::Ask},
      {"ls && rm -rf x", Action::Ask},
      {"ls || rm -rf x", Action::Ask},
      {"cat a | sh", Action::Ask},
      {"cat `rm x`", Action::Ask},
      {"cat $(rm x)", Action::Ask},
      {"ls > out.txt", Action::Ask},
      {"cat < /etc/shadow", Action::Ask},
      {"ls\nrm -rf x", Action::Ask},
      {"ls & rm x", Action::Ask},
      {"rg --pre ./evil needle", Action::Ask},
      {"rg --pre=./evil needle", Action::Ask},
      {"git diff --output=/tmp/x", Action::Ask},
      {"git diff --output /tmp/x", Action::Ask},
      {"find . -exec rm {} ;", Action::Ask},
      {"rm -rf build", Action::Ask},
      {"lsblk", Action::Ask},
  };
  for (const auto& [command, expected] : cases)
    EXPECT_EQ(permission::evaluate(rules, "bash", command), expected) << command;
  // An allow-everything rule is the user's explicit choice, compound commands included.
  auto open = rules;
  // Added to a copy after the defaults, this turns the same "ls; rm -rf x" from Ask to Allow.
  permission::add_source(open, json{{"bash", "allow"}});
  EXPECT_EQ(permission::evaluate(open, "bash", "ls; rm -rf x"), Action::Allow);
}

TEST(PermissionRules, SourcesInOrderAndTheMostSpecificPatternWins) {
  struct Case {
    const char* name;
    std::vector<json> sources;  // after the defaults
    std::string kind, value;
    Action expected;
  };
  // A source comes in three shapes: an object keyed by kind, a single word for all kinds, or a
  // list of rules. For "git push origin" both "*" and "git push*" match, and the longer pattern's
  // deny decides.
  const std::vector<Case> cases = {
      {"defaults ask for edits", {}, "edit", "a.txt", Action::Ask},
      {"defaults allow reads", {}, "read", "a.txt", Action::Allow},
      {"config allows edits", {json{{"edit", "allow"}}}, "edit", "a.txt", Action::Allow},
      {"write is edit", {json{{"write", "deny"}}}, "edit", "a.txt", Action::Deny},
      {"specific deny beats wildcard allow", {json{{"bash", {{"*", "allow"}, {"git push*", "deny"}}}}}, "bash",
       "git push origin", Action::Deny},
      {"later source replaces a kind", {json{{"edit", "allow"}}, json{{"edit", "deny"}}}, "edit", "a", Action::Deny},
      {"one word for every kind", {json("allow")}, "edit", "a", Action::Allow},
      {"rule list form", {json::array({{{"permission", "bash"}, {"pattern", "make *"}, {"action", "allow"}}})}, "bash",
       "make all", Action::Allow},
  };
  for (const auto& c : cases) {
    auto rules = defaults();
    // The order of the sources matters: edit allowed and then denied ends as Deny.
    for (const auto& s : c.sources) permission::add_source(rules, s);
    EXPECT_EQ(permission::evaluate(rules, c.kind, c.value), c.expected) << c.name;
  }
  auto plan = defaults();
  permission::add_source(plan, json{{"edit", "deny"}, {"write", "deny"}});
  // Only a kind that is denied as a whole counts. The defaults still let some bash commands
  // through or ask about them, so bash is not denied outright.
  EXPECT_TRUE(permission::denied_outright(plan, "edit"));
  EXPECT_FALSE(permission::denied_outright(plan, "bash"));
  // The pattern is the whole command, arguments included, so approving one command for good does
  // not approve its variants.
  EXPECT_EQ(permission::always_pattern("git status --short"), "git status --short");
  EXPECT_EQ(permission::always_pattern("touch a.txt"), "touch a.txt");
}

TEST(PendingRequests, AlwaysSettlesTheSessionsMatchingRequests) {
  EventBus bus;
  IdGenerator ids;
  PendingRequests service(bus, ids);
  std::vector<std::string> events;
  // Requests are made on several threads, so the event list is guarded both in the handler and at
  // the final count.
  std::mutex mutex;
  auto sub = bus.subscribe([&](const BusEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(json::parse(e.data)["payload"]["type"]);
  });
  auto ask = [&](std::string session, std::string command) {
    return PendingRequests::PermissionAsk{.session_id = session, .directory = "/p", .permission = "bash",
                                          .patterns = {command}, .always = {permission::always_pattern(command)}};
  };
  // Each thread writes its own result, and the test reads it only after joining that thread.
  std::optional<PendingRequests::Reply> a, b, c, d;
  // Requests a and b are identical and share a session, d differs only in its command, and c
  // belongs to another session. One "always" reply should therefore release exactly a and b.
  std::thread ta([&] { a = service.ask_permission(ask("s1", "git push origin a"), {}); });
  std::thread tb([&] { b = service.ask_permission(ask("s1", "git push origin a"), {}); });
  std::thread td([&] { d = service.ask_permission(ask("s1", "git push origin b"), {}); });
  std::thread tc([&] { c = service.ask_permission(ask("s2", "git push origin c"), {}); });
  // The threads start in no fixed order, so the test polls for up to 200 * 5 ms = 1 second until
  // all four requests wait.
  for (int i = 0; i < 200 && service.permissions("/p").size() < 4; ++i) std::this_thread::sleep_for(5ms);
  const json pending = service.permissions("/p");
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(service.permissions("/elsewhere").size(), 0u);
  EXPECT_EQ(service.questions("/p").size(), 0u);
  std::string first;
  // The list may come in any order, so the id is looked up by command. Either of the two matches
  // will do, since they are alike.
  for (const auto& p : pending)
    if (p["patterns"][0] == "git push origin a") first = p["id"];
  // Through another session's path the request is not found, and stays pending.
  EXPECT_EQ(service.reply_permission(first, {{"response", "once"}}, "s2").error().status, 404);
  // Nor is it a question.
  EXPECT_EQ(service.reply_question(first, {{"answers", json::array()}}).error().status, 404);
  ASSERT_TRUE(service.reply_permission(first, {{"response", "always"}}, "s1"));
  // Only one of the two requests was answered by id. That both threads finish shows that the reply
  // settled the other as well.
  ta.join();
  tb.join();
  EXPECT_EQ(*a, PendingRequests::Reply::Always);
  EXPECT_EQ(*b, PendingRequests::Reply::Always);  // same session, now covered
  // Another command of the session, and the other session, still ask.
  EXPECT_EQ(service.permissions("/p").size(), 2u);
  service.reject_session("s1");
  td.join();
  EXPECT_EQ(*d, PendingRequests::Reply::Reject);
  // A late or duplicate reply changes nothing.
  EXPECT_EQ(service.reply_permission(first, {{"response", "once"}}).error().status, 404);
  // The one request left is c. A reply word that is not known gives 400 and leaves it waiting, so
  // the session rejection below still has something to end.
  EXPECT_EQ(service.reply_permission(service.permissions("/p")[0]["id"], {{"response", "maybe"}}).error().status, 400);
  service.reject_session("s2");
  tc.join();
  EXPECT_EQ(*c, PendingRequests::Reply::Reject);
  EXPECT_EQ(permission::evaluate(service.approvals("/p"), "bash", "git push origin a"), Action::Allow);
  // No defaults are in this ruleset: a command that matches no approval falls back to Ask.
  EXPECT_EQ(permission::evaluate(service.approvals("/p"), "bash", "git push origin z"), Action::Ask);
  std::lock_guard lock(mutex);
  // Four requests give four events: the direct reply, the one it covered and two rejections. The
  // replies refused with 404 or 400 add none.
  EXPECT_EQ(std::count(events.begin(), events.end(), "permission.replied"), 4);
}

TEST(PendingRequests, AnswersAreOnePerQuestionAndAStopDismisses) {
  EventBus bus;
  IdGenerator ids;
  PendingRequests service(bus, ids);
  std::stop_source stop;
  const json questions = json::array({{{"question", "A?"}}, {{"question", "B?"}}});
  std::optional<json> answer;
  std::thread t([&] { answer = service.ask_question({"s", "/p", questions, std::nullopt}, stop.get_token()); });
  for (int i = 0; i < 200 && service.questions("/p").empty(); ++i) std::this_thread::sleep_for(5ms);
  const std::string id = service.questions("/p")[0]["id"];
  // The answers must be a list, so a bare string gets 400 and the question keeps waiting for the
  // valid reply below.
  EXPECT_EQ(service.reply_question(id, {{"answers", "A"}}).error().status, 400);
  EXPECT_EQ(service.reply_permission(id, {{"response", "once"}}).error().status, 404);
  ASSERT_TRUE(service.reply_question(id, {{"answers", {{"A"}}}}));
  t.join();
  // One answer came for two questions: [["A"]] is filled up to [["A"],[]], so the asker finds an
  // entry at each question's position.
  EXPECT_EQ(*answer, json::parse(R"([["A"],[]])"));

  // The variable still holds the first answer, so finding it empty afterwards proves that the
  // stopped call returned nothing.
  std::thread t2([&] { answer = service.ask_question({"s", "/p", questions, std::nullopt}, stop.get_token()); });
  for (int i = 0; i < 200 && service.questions("/p").empty(); ++i) std::this_thread::sleep_for(5ms);
  stop.request_stop();
  t2.join();
  EXPECT_FALSE(answer);
  EXPECT_TRUE(service.questions("/p").empty());
  EXPECT_EQ(service.reject_question("que_gone").error().status, 404);
}

// A stop wakes the waiter by itself (no answer, no session-wide rejection comes), and the
// request ends announced as rejected, after it was announced as asked.
TEST(PendingRequests, AStoppedRunEndsItsWaitsAndAnnouncesThem) {
  EventBus bus;
  IdGenerator ids;
  PendingRequests service(bus, ids);
  std::vector<json> events;
  std::mutex mutex;
  auto sub = bus.subscribe([&](const BusEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(json::parse(e.data)["payload"]);
  });
  std::stop_source run;
  std::optional<PendingRequests::Reply> reply;
  // Starts with a value, so the check for an empty result cannot pass just because nothing was
  // assigned.
  std::optional<json> answer = json::array();
  std::thread permission([&] {
    reply = service.ask_permission({.session_id = "s", .directory = "/p", .permission = "edit", .patterns = {"a.txt"}},
                                   run.get_token());
  });
  std::thread question([&] { answer = service.ask_question({"s", "/p", json::array(), std::nullopt}, run.get_token()); });
  // Both requests must be waiting before the stop; otherwise the test would cover only the case of
  // a run that was already stopped.
  for (int i = 0; i < 400 && (service.permissions("").empty() || service.questions("").empty()); ++i)
    std::this_thread::sleep_for(5ms);
  run.request_stop();
  permission.join();
  question.join();
  // The two kinds end differently on a stop: a permission gets an explicit Reject, a question gets
  // no answer at all.
  EXPECT_EQ(reply, PendingRequests::Reply::Reject);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(service.permissions("").empty());
  EXPECT_TRUE(service.questions("").empty());
  // A run already stopped gets a rejection at once.
  EXPECT_EQ(service.ask_permission({.session_id = "s", .directory = "/p", .permission = "edit"}, run.get_token()),
            PendingRequests::Reply::Reject);

  std::lock_guard lock(mutex);
  std::vector<std::string> types;
  for (const auto& e : events) types.push_back(e["type"]);
  for (const char* end : {"permission.replied", "question.rejected"}) {
    const auto settled = std::find(types.begin(), types.end(), end);
    // The name is cut at the dot, so "permission.replied" gives "permission.asked" and
    // "question.rejected" gives "question.asked".
    const std::string asked = std::string(end).substr(0, std::string(end).find('.')) + ".asked";
    ASSERT_NE(settled, types.end()) << end;
    // A missing "asked" event fails here too, because find then returns the end, which is not
    // before the settled event.
    EXPECT_LT(std::find(types.begin(), types.end(), asked), settled) << end;
  }
  for (const auto& e : events)
    if (e["type"] == "permission.replied") {
      EXPECT_EQ(e["properties"]["reply"], "reject");
    }
}

// The project's rules are cached between checks; every kind of edit, however soon after the
// last check, is seen by the next one.
TEST(ProjectPermissions, AnEditTakesEffectOnTheNextCheck) {
  testing::TempDir dir;
  const auto zentil = dir / "zentil.json";
  const auto write = [](const std::filesystem::path& file, const std::string& text) {
    // Truncating rewrites the same file instead of replacing it, and the temporary stream closes
    // at the end of the statement, so the text is on file before the next check.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  };
  // One object serves all the steps, so each check meets whatever the previous one cached.
  runner::ProjectPermissions project;
  const std::string d = dir.path().string();
  EXPECT_TRUE(project.get(d).is_null());

  write(zentil, R"({"permission":{"bash":"deny"}})");
  EXPECT_EQ(project.get(d), json({{"bash", "deny"}}));
  // In place, the same size, within the same clock tick as the last check.
  write(zentil, R"({"permission":{"edit":"deny"}})");
  // The kinds used here all have four letters, so each text is 30 bytes long and the size never
  // gives an edit away.
  EXPECT_EQ(project.get(d), json({{"edit", "deny"}}));
  // The same size and the old modification time put back.
  struct stat before{};
  ASSERT_EQ(::stat(zentil.c_str(), &before), 0);
  write(zentil, R"({"permission":{"read":"deny"}})");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Size and modification time now match the earlier state. The change time cannot be set this way
  // and still moves.
  ASSERT_EQ(::utimensat(AT_FDCWD, zentil.c_str(), times, 0), 0);
  EXPECT_EQ(project.get(d), json({{"read", "deny"}}));
  // Replaced by another file.
  write(dir / "next.json", R"({"permission":{"list":"deny"}})");
  // The rename puts a different inode under the same path, unlike the rewrites above.
  std::filesystem::rename(dir / "next.json", zentil);
  EXPECT_EQ(project.get(d), json({{"list", "deny"}}));
  // Gone: the other name counts.
  write(dir / "agentry.json", R"({"permission":{"grep":"deny"}})");
  std::filesystem::remove(zentil);
  EXPECT_EQ(project.get(d), json({{"grep", "deny"}}));
  // Unchanged: the same answer again.
  EXPECT_EQ(project.get(d), json({{"grep", "deny"}}));
}

}  // namespace
}  // namespace agentry
