/*
 * Makes a short one-line title from a model's reply or, as a fallback, from the prompt. Both ways
 * take the first line that is not blank and cut it to 50 code points; a reply first loses its
 * thoughts, a title label and enclosing quotes or bold marks.
 */
#include "agentry/llm/title.h"

#include <cctype>
#include "zentil/common/text.h"

namespace agentry::llm {
namespace {

using zentil::text::trim;

std::string_view first_line(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = trim(text.substr(0, end));
    if (!line.empty()) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// At most `limit` code points, never cutting one in half.
std::string cut(std::string_view text, size_t limit) {
  size_t count = 0, i = 0;
  while (i < text.size()) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the loop can stop
    // only where a code point begins.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) break;
      ++count;
    }
    ++i;
  }
  return std::string(trim(text.substr(0, i)));
}

}  // namespace

std::string clean_title(std::string_view reply) {
  // A reasoning model may put its thoughts first.
  if (auto end = reply.find("</think>"); end != std::string_view::npos) reply.remove_prefix(end + 8);
  std::string_view line = first_line(reply);
  for (std::string_view prefix : {"Title:", "title:", "标题：", "标题:"})
    if (line.starts_with(prefix)) line = trim(line.substr(prefix.size()));
  auto strip = [&](std::string_view open, std::string_view close) {
    // The size test keeps a lone quote mark from matching as both the opening and the closing one.
    if (line.size() >= open.size() + close.size() && line.starts_with(open) && line.ends_with(close))
      line = trim(line.substr(open.size(), line.size() - open.size() - close.size()));
  };
  strip("\"", "\"");
  strip("'", "'");
  strip("“", "”");
  strip("「", "」");
  strip("**", "**");
  return cut(line, 50);
}

std::string fallback_title(std::string_view prompt) { return cut(first_line(prompt), 50); }

}  // namespace agentry::llm
