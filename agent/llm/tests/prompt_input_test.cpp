/*
 * Checks the two parsers that stand between a client's prompt and the loop: one turns a JSON body
 * into a request or a 400 error, the other splits a file URL into a path and an optional line
 * range. Both tests run a table of inputs, with SCOPED_TRACE naming the failing row.
 */
#include "agentry/llm/prompt_input.h"

#include <gtest/gtest.h>

using agentry::llm::parse_file_url;
using agentry::llm::parse_prompt_request;
using nlohmann::json;

TEST(PromptInput, RefusesMalformedPrompts) {
  const json text = {{"type", "text"}, {"text", "hi"}};
  struct Case {
    const char* name;
    json body;
    // A fragment that must occur in the error message, so the full wording can change without
    // breaking the row.
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"not an object", json::array(), "JSON object"},
      {"no parts", json::object(), "'parts'"},
      {"empty parts", {{"parts", json::array()}}, "'parts'"},
      {"unknown part type", {{"parts", {{{"type", "video"}}}}}, "Unsupported part type: video"},
      {"text without text", {{"parts", {{{"type", "text"}}}}}, "needs 'text'"},
      {"file without url", {{"parts", {{{"type", "file"}, {"mime", "text/plain"}}}}}, "'url'"},
      {"file with an http url", {{"parts", {{{"type", "file"}, {"mime", "text/plain"}, {"url", "http://x/y"}}}}}, "Unsupported file URL"},
      {"agent without name", {{"parts", {{{"type", "agent"}}}}}, "'name'"},
      {"message id prefix", {{"messageID", "prt_1"}, {"parts", {text}}}, "ID prt_1 does not start with msg"},
      {"part id prefix", {{"parts", {{{"id", "msg_1"}, {"type", "text"}, {"text", "x"}}}}}, "does not start with prt"},
      {"model shape", {{"model", "p/m"}, {"parts", {text}}}, "'model'"},
      {"tools map", {{"tools", {{"read", "yes"}}}, {"parts", {text}}}, "'tools'"},
      {"noReply type", {{"noReply", 1}, {"parts", {text}}}, "'noReply'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_prompt_request(c.body);
    // Has to be an ASSERT: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 400);
    EXPECT_EQ(r.error().name, "BadRequestError");
    const auto& message = r.error().message;
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
  }
}

TEST(PromptInput, ReadsFileUrls) {
  struct Case {
    const char* url;
    const char* path;
    std::optional<size_t> start, end;
  };
  // A question mark starts a range only when range parameters follow, so "what?.txt" stays whole.
  // Each bound is read separately: with start=x and end=3 the start is dropped and the end is
  // kept.
  const Case cases[] = {
      {"file:///home/u/a.txt", "/home/u/a.txt", std::nullopt, std::nullopt},
      {"file:///home/u/a.txt?start=2&end=3", "/home/u/a.txt", 2, 3},
      {"file:///home/u/a.txt?start=12&end=12", "/home/u/a.txt", 12, 12},
      {"file://C:/x/b.md?start=1&end=9", "C:/x/b.md", 1, 9},
      {"file:///tmp/what?.txt", "/tmp/what?.txt", std::nullopt, std::nullopt},
      {"file:///tmp/a.txt?start=x&end=3", "/tmp/a.txt", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto f = parse_file_url(c.url);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path.string(), c.path);
    EXPECT_EQ(f->start, c.start);
    EXPECT_EQ(f->end, c.end);
  }
  EXPECT_FALSE(parse_file_url("http://x"));
  // The scheme alone gives no path, so it is refused like a foreign scheme.
  EXPECT_FALSE(parse_file_url("file://"));
}
