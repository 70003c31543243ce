/*
 * Feeds the parser event streams cut up in different ways and compares the payloads it hands out
 * with an expected list. A table of cases goes through run(), which starts a new parser for each
 * one, and a second test checks how an event stream is told from other text.
 */
#include "agentry/llm/sse_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using agentry::llm::SseParser;

namespace {

struct Case {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> events;
};

std::vector<std::string> run(const std::vector<std::string>& pieces) {
  SseParser parser;
  std::vector<std::string> out;
  // The view is copied into a string here, so the results do not depend on how long the text
  // behind it lives.
  auto collect = [&](std::string_view d) { out.emplace_back(d); };
  for (const auto& p : pieces) parser.feed(p, collect);
  // Ending the stream is what releases "tail" in the case whose last event has no blank line after
  // it.
  parser.finish(collect);
  return out;
}

}  // namespace

TEST(SseParser, SplitsEventsWhateverTheLineEndsAndPieces) {
  const std::vector<Case> cases = {
      {"lf", {"data: a\n\ndata: b\n\n"}, {"a", "b"}},
      {"crlf", {"data: a\r\n\r\ndata: b\r\n\r\n"}, {"a", "b"}},
      {"cr only", {"data: a\r\rdata: b\r\r"}, {"a", "b"}},
      {"crlf cut between cr and lf", {"data: a\r", "\n\r", "\ndata: b\r\n\r\n"}, {"a", "b"}},
      {"field cut in the middle", {"da", "ta: {\"x\"", ":1}\n", "\n"}, {"{\"x\":1}"}},
      {"one byte at a time", {"d", "a", "t", "a", ":", " ", "z", "\n", "\n"}, {"z"}},
      {"no space after colon", {"data:[DONE]\n\n"}, {"[DONE]"}},
      {"multi-line data", {"data: one\ndata: two\n\n"}, {"one\ntwo"}},
      {"comments and other fields", {": ping\n\nevent: message\nid: 7\ndata: x\n\n"}, {"x"}},
      {"last event without blank line", {"data: a\n\ndata: tail"}, {"a", "tail"}},
      {"blank lines alone", {"\n\n\r\n"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.pieces), c.events);
  }
}

TEST(SseParser, TellsAStreamFromOtherText) {
  SseParser html;
  html.feed("<html><body>Bad gateway</body></html>\n", [](std::string_view) {});
  EXPECT_FALSE(html.saw_field());
  SseParser sse;
  sse.feed(": ping\n\ndata: x\n", [](std::string_view) {});
  EXPECT_TRUE(sse.saw_field());
}
