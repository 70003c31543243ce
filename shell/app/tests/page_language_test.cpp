/*
 * Tests how the page's stored language is read and which crash texts follow from it, the first
 * with small store files in a temporary folder and the second by plain lookups.
 */
#include "app/page_language.h"
#include "framework/plugins/page_recovery.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(PageLanguage, ReadsTheLocaleThePageStoredInEachOfItsForms) {
  const fs::path dir = fs::temp_directory_path() / ("zentil-page-language-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  struct Case {
    const char* file;
    const char* locale;
  };
  // The stored value is a string that may itself hold JSON. An inner object gives its "locale", an
  // inner JSON string gives its text, and "ko", which is not JSON, is taken as it stands. An inner
  // array, a number, a missing entry or a broken file gives the empty string.
  const Case cases[] = {
      {R"({"language": "{\"locale\":\"zh\"}"})", "zh"},
      {R"({"language": "\"ja\""})", "ja"},
      {R"({"language": "ko"})", "ko"},
      {R"({"language": "[1,2]"})", ""},
      {R"({"language": 42})", ""},
      {R"({"layout": "{}"})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next line reads it.
    std::ofstream(dir / zentil::app::kPageGlobalStore, std::ios::trunc) << c.file;
    EXPECT_EQ(zentil::app::stored_page_locale(dir), c.locale);
  }
  fs::remove_all(dir);
  // The folder itself is gone by now, and the answer must still be empty rather than an exception.
  EXPECT_EQ(zentil::app::stored_page_locale(dir), "") << "no file";
}

// Both an empty and an unknown code must give English. The loop compares messages with the English
// one, so a listed language that fell back to English would fail under its own code.
TEST(PageLanguage, TheCrashQuestionSpeaksThePagesLanguageAndEnglishOtherwise) {
  using zentil::framework::plugins::page_crash_texts;
  EXPECT_EQ(page_crash_texts("zh").title, "窗口停止响应");
  EXPECT_EQ(page_crash_texts("zh").restart, "重启");
  EXPECT_EQ(page_crash_texts("de").quit, "Beenden");
  EXPECT_EQ(page_crash_texts("en").title, "The window stopped responding");
  EXPECT_EQ(page_crash_texts("").title, "The window stopped responding");
  EXPECT_EQ(page_crash_texts("xx").restart, "Restart");
  for (const char* locale : {"zh", "zht", "ko", "de", "es", "fr", "da", "ja", "pl", "ru", "ar", "no", "br", "th"})
    EXPECT_NE(page_crash_texts(locale).message, page_crash_texts("en").message) << locale;
}

}  // namespace
