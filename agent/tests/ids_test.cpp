#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <vector>

#include "core/ids.h"

namespace agentry {
namespace {

TEST(AgentIds, ShapeIsPrefixHexAndBase62) {
  IdGenerator ids;
  const std::regex shape("(msg|ses)_[0-9a-f]{12}[0-9A-Za-z]{14}");
  for (const auto& id : {ids.ascending("msg"), ids.descending("ses")}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(std::regex_match(id, shape));
  }
}

TEST(AgentIds, AscendingSortOldestFirstAndDescendingNewestFirst) {
  IdGenerator ids;
  std::vector<std::string> up, down;
  // Many ids inside the same millisecond must still be ordered.
  for (int i = 0; i < 5000; ++i) {
    up.push_back(ids.ascending("prt"));
    down.push_back(ids.descending("ses"));
  }
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
  EXPECT_TRUE(std::is_sorted(down.rbegin(), down.rend()));
  EXPECT_EQ(std::adjacent_find(up.begin(), up.end()), up.end());
}

TEST(AgentIds, GeneratorMovesPastAnIdTheClientChose) {
  IdGenerator ids;
  const auto mine = ids.ascending("msg");
  // A client id far in the future (its clock is ahead of ours).
  std::string future = "msg_" + std::string("ffff00000000") + "AAAAAAAAAAAAAA";
  ids.observe(future);
  const auto next = ids.ascending("msg");
  EXPECT_GT(next, future);
  EXPECT_GT(next, mine);
}

// The contract's rule: every client id the server accepts moves its generator past it,
// however far the client's clock runs ahead, so the answer to a message sorts after it.
TEST(AgentIds, IdsMadeAfterAClientIdSortAfterIt) {
  const auto client_id = [](std::int64_t ms_from_now) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%012llx",
                  static_cast<unsigned long long>((now + ms_from_now) * 4096 + 7) & 0xFFFFFFFFFFFFull);
    return std::string("msg_") + hex + "AAAAAAAAAAAAAA";
  };
  struct Case {
    const char* name;
    std::int64_t ahead_ms;
    bool fresh;  // no id made before the client's
  } cases[] = {{"a little ahead", 3'000, false},
               {"an hour ahead", 3'600'000, false},
               {"a day ahead, first id of the generator", 86'400'000, true},
               {"behind", -60'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IdGenerator ids;
    if (!c.fresh) (void)ids.ascending("ses");
    const auto client = client_id(c.ahead_ms);
    ids.observe(client);
    const auto message = ids.ascending("msg");
    const auto part = ids.ascending("prt");
    EXPECT_GT(message, client);
    EXPECT_GT(part.substr(4, 12), client.substr(4, 12));
  }
}

TEST(AgentIds, PrefixCheck) {
  struct Case {
    const char* id;
    const char* prefix;
    bool ok;
  } cases[] = {{"msg_0123456789abXXXXXXXXXXXXXX", "msg", true},
               {"ses_0123456789abXXXXXXXXXXXXXX", "msg", false},
               {"msgx0123", "msg", false},
               {"msg", "msg", false},
               {"", "msg", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IdGenerator::has_prefix(c.id, c.prefix), c.ok);
  }
  EXPECT_EQ(IdGenerator::value_of("msg_00000000000fXXXXXXXXXXXXXX"), 15);
  EXPECT_EQ(IdGenerator::value_of("msg_zz"), -1);
}

}  // namespace
}  // namespace agentry
