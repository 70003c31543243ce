/*
 * Holds parse_strict to its contract from three sides: which sample files it takes, how it words a
 * fault, and where it stops nesting. A result is tested with has_value() first, and only then is
 * the parsed value or error() read. The sample folder comes from the macro ZENTIL_JSON_SUITE_DIR,
 * which the build has to define.
 */
#include "zentil/common/json_strict.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using zentil::json::parse_strict;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Every accepting case of the conformance suite parses, every rejecting one is refused with a
// described reason (deep nesting included), and none crashes or hangs.
TEST(JsonStrict, ConformanceSuite) {
  int accepted = 0;
  int refused = 0;
  for (const auto& entry : fs::directory_iterator(ZENTIL_JSON_SUITE_DIR)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;
    // Parsing comes before the prefix check, so a .json file named neither y_ nor n_ still has to
    // get through without a crash, whatever its result.
    const auto result = parse_strict(read_file(entry.path()));
    if (name.starts_with("y_")) {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(result.has_value()) << name << ": " << result.error().describe();
      ++accepted;
    } else if (name.starts_with("n_")) {
      ASSERT_FALSE(result.has_value()) << name;
      EXPECT_FALSE(result.error().message.empty()) << name;
      EXPECT_NE(result.error().describe().find(" at line "), std::string::npos) << name;
      ++refused;
    }
  }
  // Without these floors an empty or half-filled folder would pass, since the loop would check
  // little or nothing.
  EXPECT_GT(accepted, 90);
  EXPECT_GT(refused, 180);
}

TEST(JsonStrict, DescribesFaultsWithPosition) {
  struct Case {
    std::string text;
    std::string description;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,2]\n x", "trailing characters at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
  };
  // Columns count from 1 and name the offending byte: in {"a":1,} the closing brace is the eighth.
  // At end of input they give the last byte read, hence column 0 for empty text.
  for (const auto& c : cases) {
    const auto result = parse_strict(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().describe(), c.description) << c.text;
  }
}

TEST(JsonStrict, NestingLimitAndDuplicateKeys) {
  EXPECT_TRUE(parse_strict(std::string(127, '[') + std::string(127, ']')).has_value());
  // The 128th bracket is the first one refused, which is why the column equals the depth.
  const auto deep = parse_strict(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().describe(), "recursion limit exceeded at line 1 column 128");
  // A hostile depth is refused before anything deep is built.
  EXPECT_FALSE(parse_strict(std::string(1'000'000, '[') + std::string(1'000'000, ']')).has_value());

  const auto dup = parse_strict(R"({"a":1,"a":2, "s":"é/\u0001"})");
  ASSERT_TRUE(dup.has_value());
  // The later of two equal keys wins instead of being an error.
  EXPECT_EQ((*dup)["a"], 2);
  EXPECT_EQ(dup->dump(), "{\"a\":2,\"s\":\"é/\\u0001\"}");
}
