/*
 * Checks the layout of generated ids and that they sort by creation order, upwards or downwards,
 * even when made in quick succession. It also checks how ids observed from a client influence
 * later ones.
 */
#include "agentry/llm/ids.h"

#include <gtest/gtest.h>

#include <regex>

using namespace agentry::llm;

TEST(LlmIds, ShapeAndOrder) {
  const std::regex shape("msg_[0-9a-f]{12}[0-9A-Za-z]{14}");
  std::string previous_up = ascending_id("msg"), previous_down = descending_id("ses");
  EXPECT_TRUE(std::regex_match(previous_up, shape)) << previous_up;
  for (int i = 0; i < 2000; ++i) {
    auto up = ascending_id("msg");
    auto down = descending_id("ses");
    // The first 16 characters are the prefix, the underscore and 12 hex digits. Leaving out the
    // 14-character tail means that the leading digits alone must keep the order.
    EXPECT_GT(up.substr(0, 16), previous_up.substr(0, 16));
    EXPECT_LT(down.substr(0, 16), previous_down.substr(0, 16));
    previous_up = up;
    previous_down = down;
  }
  EXPECT_TRUE(has_prefix("prt_1", "prt"));
  EXPECT_FALSE(has_prefix("prtx_1", "prt"));
  EXPECT_FALSE(has_prefix("prt", "prt"));
}

TEST(LlmIds, LaterIdsSortAfterAClientIdButIgnoreStrayOnes) {
  auto id_at = [](int64_t ms_from_now) {
    char hex[16];
    // Multiplying by 4096 leaves 12 low bits, room for 4096 steps per millisecond; the mask keeps
    // 48 bits, which fill exactly 12 hex digits.
    std::snprintf(hex, sizeof hex, "%012llx",
                  static_cast<unsigned long long>((now_ms() + ms_from_now) * 4096) & 0xFFFFFFFFFFFFull);
    return std::string("msg_") + hex + "AAAAAAAAAAAAAA";
  };
  const auto client = id_at(3000);
  observe_id(client);
  EXPECT_GT(ascending_id("msg"), client);
  // An id one hour ahead must not pull later ids along, whereas the one 3 seconds ahead did.
  const auto stray = id_at(3'600'000);
  observe_id(stray);
  EXPECT_LT(ascending_id("msg"), stray);
}
