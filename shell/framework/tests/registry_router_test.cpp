/*
 * Checks how a command finds its handler and gets a single answer, and how the registry keeps one
 * shared value per type. Requests carry a Reply that appends to a Captured, go through
 * Router::dispatch, and the tests then read the collected answers by index. A refused access, an
 * unknown name and a dropped reply all show up there as error texts.
 */
#include "framework/router.h"
#include "framework/state_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace zentil::framework;

namespace {

// The callback keeps a pointer to this object, so a Captured must outlive the replies made from
// it.
struct Captured {
  std::vector<CommandResult> answers;
  Reply reply() {
    return Reply([this](CommandResult r) { answers.push_back(std::move(r)); });
  }
};

Request request(const std::string& command, Captured& c) {
  Request r;
  r.command = command;
  r.reply = c.reply();
  return r;
}

}  // namespace

TEST(StateRegistry, FirstValueWinsPerTypeAndMissingTypesAreNull) {
  // Log and Job have the same layout, so only their type can keep the two values apart.
  struct Log {
    int id;
  };
  struct Job {
    int id;
  };
  StateRegistry registry;
  EXPECT_EQ(registry.try_get<Log>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<Log>(Log{1})));
  EXPECT_FALSE(registry.manage(std::make_shared<Log>(Log{2})));
  EXPECT_TRUE(registry.manage(std::make_shared<Job>(Job{3})));
  EXPECT_EQ(registry.try_get<Log>()->id, 1);
  EXPECT_EQ(registry.try_get<Job>()->id, 3);
}

TEST(Router, RoutesPluginAndAppCommandsAndNamesUnknownOnes) {
  Router router;
  std::vector<std::string> seen;
  // Returning false means the command is not this handler's; the router then answers that it was
  // not found.
  router.set_app_command_handler([&](Request& r) {
    if (r.command != "kill_sidecar") return false;
    seen.push_back("app:" + r.command);
    r.reply.ok(nullptr);
    return true;
  });
  ASSERT_TRUE(router.register_plugin_command("process", "exit", [&](Request& r) {
    seen.push_back("plugin:" + r.args.value("code", std::string()));
    r.reply.ok(1);
  }));
  // A second handler for the same name is refused and the first stays in place, as "plugin:7"
  // below shows.
  EXPECT_FALSE(router.register_plugin_command("process", "exit", [](Request&) {}));

  Captured c;
  auto plugin_call = request("plugin:process|exit", c);
  plugin_call.args = {{"code", "7"}};
  router.dispatch(plugin_call);
  router.dispatch(request("kill_sidecar", c));
  router.dispatch(request("nope", c));
  router.dispatch(request("plugin:process|missing", c));
  router.dispatch(request("plugin:other|exit", c));

  // Five dispatches reach two handlers. The other three still get an answer, which names the
  // command as it was sent, plugin prefix included.
  EXPECT_EQ(seen, (std::vector<std::string>{"plugin:7", "app:kill_sidecar"}));
  ASSERT_EQ(c.answers.size(), 5u);
  EXPECT_EQ(*c.answers[0], 1);
  EXPECT_EQ(c.answers[2].error(), "Command nope not found");
  EXPECT_EQ(c.answers[3].error(), "Command plugin:process|missing not found");
  EXPECT_EQ(c.answers[4].error(), "Command plugin:other|exit not found");
}

TEST(Router, AccessCheckRefusesBeforeAnyHandlerRuns) {
  Router router;
  bool ran = false;
  router.set_app_command_handler([&](Request& r) {
    ran = true;
    r.reply.ok(nullptr);
    return true;
  });
  router.set_access_check([](const Request& r) -> std::optional<std::string> {
    if (r.command == "secret") return "secret not allowed";
    return std::nullopt;
  });
  Captured c;
  router.dispatch(request("secret", c));
  // Has to be checked before the next dispatch, which sets ran.
  EXPECT_FALSE(ran);
  router.dispatch(request("open", c));
  EXPECT_TRUE(ran);
  ASSERT_EQ(c.answers.size(), 2u);
  EXPECT_EQ(c.answers[0].error(), "secret not allowed");
  EXPECT_TRUE(c.answers[1].has_value());
}

TEST(Reply, AnswersOnceAndADroppedReplyStillAnswers) {
  Captured c;
  {
    Reply r = c.reply();
    r.ok(1);
    r.error("late");
    // The copy shares its answered state with r, so neither the late error nor ok(2) adds a second
    // answer.
    Reply copy = r;
    copy.ok(2);
  }
  ASSERT_EQ(c.answers.size(), 1u);
  EXPECT_EQ(*c.answers[0], 1);

  Captured dropped;
  { Reply r = dropped.reply(); }
  // Nothing answered this Reply, so its destruction did; a caller is thus not left waiting.
  ASSERT_EQ(dropped.answers.size(), 1u);
  EXPECT_EQ(dropped.answers[0].error(), "command gave no answer");
}
