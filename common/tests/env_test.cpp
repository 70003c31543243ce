#include "zentil/common/env.h"

#include <gtest/gtest.h>

using zentil::env::is_valid_utf8;

TEST(Utf8, AcceptsAndRejects) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"中文", true},
      {"emoji \xF0\x9F\x93\xA6", true},
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong slash
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Env, InvalidUtf8CountsAsMissing) {
  zentil::env::set("ZENTIL_TEST_VAR", "ok");
  EXPECT_EQ(zentil::env::get("ZENTIL_TEST_VAR"), "ok");
  zentil::env::set("ZENTIL_TEST_VAR", "\xFF\xFE");
  EXPECT_EQ(zentil::env::get("ZENTIL_TEST_VAR"), std::nullopt);
  zentil::env::unset("ZENTIL_TEST_VAR");
  EXPECT_EQ(zentil::env::get("ZENTIL_TEST_VAR"), std::nullopt);
}
