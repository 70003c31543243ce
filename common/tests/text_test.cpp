/*
 * Table-driven checks of the text helpers: quoting for messages, percent encoding, and ASCII-only
 * case folding and trimming. The common thread is that input is handled as bytes, with UTF-8 text
 * either passed through untouched or encoded byte by byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "zentil/common/percent_encoding.h"
#include "zentil/common/text.h"

namespace {

using zentil::text::debug_quote;
using zentil::text::percent_encode;

TEST(DebugQuote, EscapesQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string text, quoted;
  };
  // The embedded NUL needs the explicit length 7 (3 + 1 + 3), since a plain literal would end at
  // "nul".
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"Grüße ✓", "\"Grüße ✓\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.text), c.quoted) << c.text;
}

TEST(PercentEncode, KeepsLettersDigitsAndTheGivenCharacters) {
  struct Case {
    std::string bytes, keep, encoded;
  };
  // Punctuation survives only if listed in keep: with "-_~" the dot becomes %2E. The two bytes of
  // ü give two escapes, %C3%BC.
  const Case cases[] = {
      {"", "", ""},
      {"AZaz09", "", "AZaz09"},
      {"/home/me/my report.docx", "/-_.~", "/home/me/my%20report.docx"},
      {"a.b/c-d_e~f", "-_~", "a%2Eb%2Fc-d_e~f"},
      {"ü?#%", "", "%C3%BC%3F%23%25"},
      {std::string("\0\xff", 2), "", "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.bytes, c.keep), c.encoded) << c.bytes;
}

}  // namespace

namespace {

TEST(AsciiText, LowerCompareAndTrimLeaveOtherBytesAlone) {
  EXPECT_EQ(zentil::text::ascii_lower("Content-TYPE: Ä"), "content-type: Ä");
  EXPECT_TRUE(zentil::text::iequals("LocalHost", "localhost"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(zentil::text::iequals("localhost", "localhost."));
  EXPECT_TRUE(zentil::text::istarts_with("HTTPS://x", "https://"));
  EXPECT_FALSE(zentil::text::istarts_with("http", "https://"));
  EXPECT_EQ(zentil::text::trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(zentil::text::trim(" \t\r\n"), "");
}

}  // namespace
