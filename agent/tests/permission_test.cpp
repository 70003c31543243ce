// Permission rules and the requests that wait for the user.

#include <gtest/gtest.h>

#include <thread>

#include "core/permission_rules.h"
#include "core/permissions.h"
#include "core/questions.h"

namespace agentry {
namespace {

using namespace std::chrono_literals;
using permission::Action;

permission::Ruleset defaults() {
  permission::Ruleset rules;
  permission::add_source(rules, permission::default_permission());
  return rules;
}

TEST(PermissionRules, ReadOnlyCommandsRunOnlyWhenTheyAreSimple) {
  const auto rules = defaults();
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
    for (const auto& s : c.sources) permission::add_source(rules, s);
    EXPECT_EQ(permission::evaluate(rules, c.kind, c.value), c.expected) << c.name;
  }
  auto plan = defaults();
  permission::add_source(plan, json{{"edit", "deny"}, {"write", "deny"}});
  EXPECT_TRUE(permission::denied_outright(plan, "edit"));
  EXPECT_FALSE(permission::denied_outright(plan, "bash"));
  EXPECT_EQ(permission::always_pattern("git status --short"), "git status *");
  EXPECT_EQ(permission::always_pattern("touch a.txt"), "touch a.txt");
}

TEST(PermissionRequests, AlwaysSettlesTheSessionsMatchingRequests) {
  EventBus bus;
  IdGenerator ids;
  PermissionService service(bus, ids);
  std::vector<std::string> events;
  std::mutex mutex;
  auto sub = bus.subscribe([&](const BusEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(json::parse(e.data)["payload"]["type"]);
  });
  std::atomic<bool> never{false};
  auto ask = [&](std::string session, std::string command) {
    return PermissionService::Ask{.session_id = session, .directory = "/p", .permission = "bash",
                                  .patterns = {command}, .always = {permission::always_pattern(command)}};
  };
  std::optional<PermissionService::Reply> a, b, c;
  std::thread ta([&] { a = service.ask(ask("s1", "git push origin a"), never); });
  std::thread tb([&] { b = service.ask(ask("s1", "git push origin b"), never); });
  std::thread tc([&] { c = service.ask(ask("s2", "git push origin c"), never); });
  for (int i = 0; i < 200 && service.pending("/p").size() < 3; ++i) std::this_thread::sleep_for(5ms);
  const json pending = service.pending("/p");
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(service.pending("/elsewhere").size(), 0u);
  std::string first;
  for (const auto& p : pending)
    if (p["patterns"][0] == "git push origin a") first = p["id"];
  // Through another session's path the request is not found, and stays pending.
  EXPECT_EQ(service.reply(first, {{"response", "once"}}, "s2").error().status, 404);
  ASSERT_TRUE(service.reply(first, {{"response", "always"}}, "s1"));
  ta.join();
  tb.join();
  EXPECT_EQ(*a, PermissionService::Reply::Always);
  EXPECT_EQ(*b, PermissionService::Reply::Always);  // same session, now covered
  EXPECT_EQ(service.pending("/p").size(), 1u);       // the other session still asks
  // A late or duplicate reply changes nothing.
  EXPECT_EQ(service.reply(first, {{"response", "once"}}).error().status, 404);
  EXPECT_EQ(service.reply(service.pending("/p")[0]["id"], {{"response", "maybe"}}).error().status, 400);
  service.reject_session("s2");
  tc.join();
  EXPECT_EQ(*c, PermissionService::Reply::Reject);
  EXPECT_EQ(permission::evaluate(service.approvals("/p"), "bash", "git push origin z"), Action::Allow);
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(events.begin(), events.end(), "permission.replied"), 3);
}

TEST(QuestionRequests, AnswersAreOnePerQuestionAndAbortDismisses) {
  EventBus bus;
  IdGenerator ids;
  QuestionService service(bus, ids);
  std::atomic<bool> aborted{false};
  const json questions = json::array({{{"question", "A?"}}, {{"question", "B?"}}});
  std::optional<json> answer;
  std::thread t([&] { answer = service.ask({"s", "/p", questions, std::nullopt}, aborted); });
  for (int i = 0; i < 200 && service.pending("/p").empty(); ++i) std::this_thread::sleep_for(5ms);
  const std::string id = service.pending("/p")[0]["id"];
  EXPECT_EQ(service.reply(id, {{"answers", "A"}}).error().status, 400);
  ASSERT_TRUE(service.reply(id, {{"answers", {{"A"}}}}));
  t.join();
  EXPECT_EQ(*answer, json::parse(R"([["A"],[]])"));

  std::thread t2([&] { answer = service.ask({"s", "/p", questions, std::nullopt}, aborted); });
  for (int i = 0; i < 200 && service.pending("/p").empty(); ++i) std::this_thread::sleep_for(5ms);
  aborted = true;
  t2.join();
  EXPECT_FALSE(answer);
  EXPECT_TRUE(service.pending("/p").empty());
  EXPECT_EQ(service.reject("que_gone").error().status, 404);
}

}  // namespace
}  // namespace agentry
