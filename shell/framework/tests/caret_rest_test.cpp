#include "framework/caret_rest.h"

#include <gtest/gtest.h>

namespace zentil::framework {
namespace {

TEST(CaretRest, RestsInTheMiddleOfAHiddenHalfFromTheTimeoutOn) {
  struct Case {
    std::int64_t timeout_ms, blink_ms, rest_ms;
  };
  for (const Case c : {
           Case{10000, 1200, 10500},  // GTK's defaults: 10 s falls in the shown 9.6-10.2 s
           Case{0, 1200, 900},
           Case{900, 1200, 900},      // exactly a middle
           Case{901, 1200, 2100},     // just past one: the next hidden half, not the shown one between
           Case{1100, 1200, 2100},    // late in a hidden half
           Case{10000, 100, 10075},
           Case{10000, 1201, 10500},  // an odd cycle keeps whole halves
           Case{7000, 0, 7000},       // no period to align with
       }) {
    const std::int64_t rest = caret_rest_after_ms(c.timeout_ms, c.blink_ms);
    EXPECT_EQ(rest, c.rest_ms) << c.timeout_ms << " ms, blink " << c.blink_ms;
    const std::int64_t half = c.blink_ms / 2;
    if (half > 0) {
      EXPECT_GE(rest % (2 * half), half) << "rests in a shown half";
    }
    EXPECT_GE(rest, c.timeout_ms);
  }
}

}  // namespace
}  // namespace zentil::framework
