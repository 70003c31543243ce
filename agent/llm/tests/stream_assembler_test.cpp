/*
 * Builds streamed chat chunks as JSON, applies them in order and checks what the assembler puts
 * together: reasoning, text, tool calls, usage and errors. Small helpers wrap a fragment in the
 * chunk layout, and feed() joins the resulting deltas so that a test can compare whole strings.
 * Tool calls, usage and the finish reason are read from the assembler itself after the last chunk.
 */
#include "agentry/llm/stream_assembler.h"

#include <gtest/gtest.h>

using agentry::llm::StreamAssembler;
using agentry::llm::StreamDelta;
using nlohmann::json;

namespace {

json delta(json d) { return {{"choices", json::array({{{"index", 0}, {"delta", std::move(d)}}})}}; }

// A null id leaves the "id" key out of the chunk altogether, which is how later fragments of a
// call and calls without an id are made.
json call(int index, json fn, const char* id = nullptr) {
  json c = {{"index", index}, {"function", std::move(fn)}};
  if (id) c["id"] = id;
  return delta({{"tool_calls", json::array({c})}});
}

struct Split {
  std::string reasoning, text;
};

// Tool call deltas are passed over here, so tests of calls look at tool_calls() afterwards. The
// closing finish() matters for text held back as a possible tag.
Split feed(StreamAssembler& a, const std::vector<json>& chunks) {
  Split out;
  auto take = [&](const std::vector<StreamDelta>& ds) {
    for (const auto& d : ds) {
      if (d.kind == StreamDelta::Kind::Text) out.text += d.text;
      if (d.kind == StreamDelta::Kind::Reasoning) out.reasoning += d.text;
    }
  };
  for (const auto& c : chunks) {
    auto r = a.apply(c);
    // This check does not stop the test, so the result is tested again before it is dereferenced.
    EXPECT_TRUE(r.has_value());
    if (r) take(*r);
  }
  take(a.finish());
  return out;
}

}  // namespace

TEST(StreamAssembler, ReasoningTextFinishAndUsage) {
  StreamAssembler a;
  // Reasoning is given under two different keys and must end up in one string. Usage comes last,
  // in a chunk whose choices are empty, after the finish reason has been seen.
  auto s = feed(a, {delta({{"reasoning_content", "**Plan** "}}), delta({{"reasoning", "go"}}),
                    delta({{"content", "Hel"}}), delta({{"content", "lo"}}),
                    {{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}},
                    {{"choices", json::array()},
                     {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20},
                                {"prompt_tokens_details", {{"cached_tokens", 30}}},
                                {"completion_tokens_details", {{"reasoning_tokens", 5}}}}}}});
  EXPECT_EQ(s.reasoning, "**Plan** go");
  EXPECT_EQ(s.text, "Hello");
  EXPECT_EQ(a.finish_reason(), "stop");
  ASSERT_TRUE(a.usage());
  EXPECT_EQ(a.usage()->prompt_tokens, 100);
  EXPECT_EQ(a.usage()->completion_tokens, 20);
  EXPECT_EQ(a.usage()->cached_tokens, 30);
  EXPECT_EQ(a.usage()->reasoning_tokens, 5);
  EXPECT_TRUE(a.produced_output());
}

TEST(StreamAssembler, AssemblesToolCallFragments) {
  struct Case {
    const char* name;
    std::vector<json> chunks;
    std::vector<std::pair<std::string, std::string>> calls;  // name, arguments
  };
  // Fragments must reach the right call in each layout. With indices 0, 1, 0, 1 the third fragment
  // completes the first call: {"filePath": plus "a.txt"} gives {"filePath":"a.txt"}. When two
  // fragments share index 0 but have different ids, they are two calls.
  const std::vector<Case> cases = {
      {"interleaved indices",
       {call(0, {{"name", "read"}, {"arguments", "{\"filePath\":"}}, "call_a"),
        call(1, {{"name", "grep"}, {"arguments", "{\"pat"}}, "call_b"), call(0, {{"arguments", "\"a.txt\"}"}}),
        call(1, {{"arguments", "tern\":\"x\"}"}})},
       {{"read", R"({"filePath":"a.txt"})"}, {"grep", R"({"pattern":"x"})"}}},
      {"every call numbered 0, told apart by id",
       {call(0, {{"name", "list"}, {"arguments", "{}"}}, "c1"), call(0, {{"name", "glob"}, {"arguments", "{\"pattern\":\"*\"}"}}, "c2")},
       {{"list", "{}"}, {"glob", R"({"pattern":"*"})"}}},
      {"arguments as an object",
       {call(0, {{"name", "list"}, {"arguments", {{"path", "src"}}}}, "c1")},
       {{"list", R"({"path":"src"})"}}},
      {"no index: fragments join the last call",
       {delta({{"tool_calls", json::array({{{"id", "c1"}, {"function", {{"name", "read"}, {"arguments", "{\"a\""}}}}})}}),
        delta({{"tool_calls", json::array({{{"function", {{"arguments", ":1}"}}}}})}})},
       {{"read", R"({"a":1})"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAssembler a;
    feed(a, c.chunks);
    // A wrong count ends the test here, since the loop below indexes tool_calls() by the expected
    // size.
    ASSERT_EQ(a.tool_calls().size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(a.tool_calls()[i].name, c.calls[i].first);
      EXPECT_EQ(a.tool_calls()[i].arguments, c.calls[i].second);
    }
  }
}

TEST(StreamAssembler, GivesCallsWithoutIdOneAndAdoptsALateId) {
  StreamAssembler a;
  auto first = a.apply(call(0, {{"name", "read"}, {"arguments", "{"}}));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().kind, StreamDelta::Kind::ToolCall);
  // No id has arrived yet, so the assembler must have made one up with this prefix.
  EXPECT_TRUE(a.tool_calls()[0].id.starts_with("call_"));
  // The same index with a first real id continues the open call: the count stays 1, the made-up id
  // is replaced and "{" plus "}" gives "{}".
  ASSERT_TRUE(a.apply(call(0, {{"arguments", "}"}}, "real_id")));
  ASSERT_EQ(a.tool_calls().size(), 1u);
  EXPECT_EQ(a.tool_calls()[0].id, "real_id");
  EXPECT_EQ(a.tool_calls()[0].arguments, "{}");
}

TEST(StreamAssembler, InStreamErrorsAndMalformedChunks) {
  StreamAssembler a;
  auto err = a.apply({{"error", {{"message", "context length exceeded"}, {"code", 400}}}});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "context length exceeded");
  // A chunk that is valid JSON but not an object is refused as well.
  EXPECT_FALSE(a.apply(json::array({1, 2})));
  // Chunks without choices (keep-alives, usage-only) are fine.
  auto empty = a.apply({{"id", "x"}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(StreamAssembler, SplitsALeadingThinkBlock) {
  struct Case {
    const char* name;
    std::vector<std::string> content;
    std::string reasoning, text;
  };
  // Only a block at the very start counts as reasoning. A piece that may begin a tag has to wait
  // for the next one: "<thin" plus "king>" turns out to be plain text, and "</t" plus "able>" goes
  // back into the reasoning.
  const std::vector<Case> cases = {
      {"whole block", {"<think>plan it</think>\n\nAnswer"}, "plan it", "Answer"},
      {"tags cut between chunks", {"<thi", "nk>pl", "an</th", "ink>", "\nAns", "wer"}, "plan", "Answer"},
      {"leading white space", {"\n <think>x</think>y"}, "x", "y"},
      {"no block", {"Hello <think>not reasoning</think>"}, "", "Hello <think>not reasoning</think>"},
      {"looks like a tag but is not", {"<thin", "king>"}, "", "<thinking>"},
      {"unclosed block", {"<think>still thinking"}, "still thinking", ""},
      {"closing tag prefix that is not one", {"<think>a </t", "able> b</think>c"}, "a </table> b", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tag splitting is switched on by this argument; the other tests build the assembler
    // without it.
    StreamAssembler a(true);
    std::vector<json> chunks;
    for (const auto& piece : c.content) chunks.push_back(delta({{"content", piece}}));
    auto s = feed(a, chunks);
    EXPECT_EQ(s.reasoning, c.reasoning);
    EXPECT_EQ(s.text, c.text);
  }
}
