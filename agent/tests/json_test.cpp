/*
 * Feeds the JSON helpers inputs with known answers: strict parsing, the lenient reading of
 * configuration, pretty printing and merging. parse_json and parse_jsonc return either a value or
 * an error text, so a refusal is checked as a result and not as an exception. The tests share no
 * state; the first one needs the case files in JSON_SUITE_DIR.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/config_store.h"
#include "core/json_io.h"

namespace agentry {
namespace {

// Every JSON reader of outside input goes through parse_json: accept each y_ case, refuse
// each n_ case with a message, never crash or hang (deep nesting included).
TEST(AgentJson, ConformanceSuite) {
  size_t accepted = 0, refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(JSON_SUITE_DIR)) {
    const auto name = entry.path().filename().string();
    auto text = read_file(entry.path());
    ASSERT_TRUE(text) << name;
    auto parsed = parse_json(*text);
    // rfind(prefix, 0) == 0 tests for a prefix. A file with neither prefix is still parsed, so a
    // crash on it would show, but either verdict is accepted.
    if (name.rfind("y_", 0) == 0) {
      EXPECT_TRUE(parsed) << name << ": " << (parsed ? "" : parsed.error());
      ++accepted;
    } else if (name.rfind("n_", 0) == 0) {
      EXPECT_FALSE(parsed) << name << " was accepted";
      if (!parsed) {
        EXPECT_FALSE(parsed.error().empty());
      }
      ++refused;
    }
  }
  // These floors make an empty or partly copied suite folder fail instead of passing with nothing
  // checked.
  EXPECT_GT(accepted, 90u);
  EXPECT_GT(refused, 180u);
}

TEST(AgentJson, DepthLimit) {
  EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
  // The brackets balance, so depth is the one reason to refuse; the message must name the limit.
  auto deep = parse_json(std::string(5000, '[') + std::string(5000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("limit"), std::string::npos) << deep.error();
}

TEST(AgentJson, CommentsAndTrailingCommasInConfiguration) {
  struct Case {
    const char* text;
    const char* expected;  // compact JSON, or nullptr for a refusal
  } cases[] = {
      {"{\"a\": 1, // note\n \"b\": [1, 2,],\n}", R"({"a":1,"b":[1,2]})"},
      {"/* head */ {\"url\": \"http://x//y\", \"c\": \"/* not a comment */\"}",
       R"({"c":"/* not a comment */","url":"http://x//y"})"},
      {"{\"a\": \"quote \\\" // still text\"}", R"({"a":"quote \" // still text"})"},
      {"{\"a\": 1 /* unterminated", nullptr},
      {"{\"a\": ,}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_jsonc(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(parsed);
    } else {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->dump(), c.expected);
    }
  }
}

TEST(AgentJson, PrettyFormIsSortedTwoSpacesWithoutFinalNewline) {
  json value = {{"zentil-backend", {{"type", "api"}, {"key", "k/ü"}}}, {"anthropic", json::object()}};
  EXPECT_EQ(to_pretty(value),
            "{\n  \"anthropic\": {},\n  \"zentil-backend\": {\n    \"key\": \"k/ü\",\n"
            "    \"type\": \"api\"\n  }\n}");
}

TEST(AgentJson, DeepMerge) {
  json target = {{"provider", {{"a", {{"name", "A"}, {"models", {{"m", 1}}}}}}},
                 {"list", {1, 2}},
                 {"gone", true}};
  // Objects merge key by key, so "a" keeps "m" and gains "n"; an array is replaced whole ([1,2]
  // becomes [3]); null removes the key.
  deep_merge(target, {{"provider", {{"a", {{"models", {{"n", 2}}}}}, {"b", {{"name", "B"}}}}},
                      {"list", {3}},
                      {"gone", nullptr}});
  EXPECT_EQ(target, json({{"provider",
                           {{"a", {{"name", "A"}, {"models", {{"m", 1}, {"n", 2}}}}},
                            {"b", {{"name", "B"}}}}},
                          {"list", {3}}}));
}

}  // namespace
}  // namespace agentry
