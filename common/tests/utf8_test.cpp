#include "zentil/common/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"中文 \xF0\x9F\x93\xA6", "中文 \xF0\x9F\x93\xA6"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE4\xB8", r},                       // truncated three-byte form: one replacement
      {"\xE4\xB8" "x", r + "x"},
      {"\xC0\xAF", r + r},                   // overlong lead bytes are never valid
      {"\xED\xA0\x80", r + r + r},           // surrogates
      {"\xF4\x90\x80\x80", r + r + r + r},   // past U+10FFFF
      {"line\r\n\xFE", "line\r\n" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(zentil::utf8::from_lossy(c.in), c.out) << c.in;
}
