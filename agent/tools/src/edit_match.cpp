/*
 * Replaces a passage in a text held in memory and counts the lines that differ between two texts.
 * replace_text runs up to three searches, from strict to loose, and goes on to a looser one only
 * when the stricter found nothing. Each search returns byte ranges of the original content, in
 * ascending order and without overlap, which lets the result be put together in one pass.
 * count_changes is independent of the search and looks only at whole lines. Nothing here touches
 * the file system.
 */
#include "agentry/tools/edit_match.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace agentry::tools {
namespace {

// Byte offsets into the content, with end one past the last byte.
struct Range {
  size_t begin, end;
};

struct Line {
  size_t begin, end;  // without the line break
};

// Returns at least one line: an empty text gives one empty line, and "a\n" gives "a" and an empty
// line after the break.
std::vector<Line> split_lines(const std::string& text) {
  std::vector<Line> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back({start, text.size()});
      return lines;
    }
    lines.push_back({start, nl});
    start = nl + 1;
  }
}

std::string trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// A run of white space, line breaks included, becomes one space, written only when another
// character follows. Both ends are therefore bare: "  a \n b " becomes "a b".
std::string normalised(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The needle must not be empty, or the search would find the same place forever; replace_text
// refuses that beforehand. The search resumes after each match, so "aa" is found once in "aaa".
std::vector<Range> exact_matches(const std::string& content, const std::string& needle) {
  std::vector<Range> out;
  for (size_t at = content.find(needle); at != std::string::npos; at = content.find(needle, at + needle.size()))
    out.push_back({at, at + needle.size()});
  return out;
}

// Windows of whole lines of `content` that equal the lines of `needle` under `same`.
template <class Same>
std::vector<Range> line_matches(const std::string& content, const std::string& needle, Same same) {
  std::string body = needle;
  if (body.ends_with("\n")) body.pop_back();
  std::vector<std::string> want;
  for (const auto& l : split_lines(body)) want.push_back(body.substr(l.begin, l.end - l.begin));
  const auto lines = split_lines(content);
  std::vector<Range> out;
  if (want.empty() || want.size() > lines.size()) return out;
  for (size_t i = 0; i + want.size() <= lines.size(); ++i) {
    std::string window;
    for (size_t k = 0; k < want.size(); ++k) {
      if (k) window += '\n';
      window += content.substr(lines[i + k].begin, lines[i + k].end - lines[i + k].begin);
    }
    if (same(window, want)) {
      out.push_back({lines[i].begin, lines[i + want.size() - 1].end});
      // The loop adds the last step itself: after a match of 3 lines at i = 4, i becomes 6 here
      // and 7 for the next window.
      i += want.size() - 1;  // matches do not overlap
    }
  }
  return out;
}

std::vector<std::string> split_text(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& l : split_lines(text)) out.push_back(text.substr(l.begin, l.end - l.begin));
  return out;
}

}  // namespace

std::expected<std::string, std::string> replace_text(const std::string& content, const std::string& old_text,
                                                     const std::string& new_text, bool replace_all) {
  if (old_text.empty()) return std::unexpected("oldString must not be empty here");
  if (old_text == new_text) return std::unexpected("oldString and newString must be different");
  std::vector<Range> found = exact_matches(content, old_text);
  if (found.empty())
    found = line_matches(content, old_text, [](const std::string& window, const std::vector<std::string>& want) {
      // The window was joined from as many lines as want holds, and none of them contains a line
      // break, so have[k] exists for each k.
      const auto have = split_text(window);
      for (size_t k = 0; k < want.size(); ++k)
        if (trimmed(have[k]) != trimmed(want[k])) return false;
      return true;
    });
  if (found.empty()) {
    const std::string target = normalised(old_text);
    // An old text of white space alone normalises to nothing and would equal any blank window, so
    // this search is left out for it.
    if (!target.empty())
      found = line_matches(content, old_text, [&](const std::string& window, const std::vector<std::string>&) {
        // Line breaks count as white space here, but the window still has as many lines as the old
        // text: a passage wrapped over a different number of lines is not found.
        return normalised(window) == target;
      });
  }
  if (found.empty())
    return std::unexpected("oldString not found in content. It must match the file exactly, including white space "
                           "and indentation; read the file again and retry.");
  // The count is that of the one search that succeeded; matches a looser search might add are not
  // in it.
  if (found.size() > 1 && !replace_all)
    return std::unexpected("Found " + std::to_string(found.size()) +
                           " matches for oldString. Give more surrounding lines to pick one, or set replaceAll "
                           "to change every match.");
  std::string out;
  size_t at = 0;
  // Text between the ranges is copied from the original, so new_text is never searched again, even
  // if it contains old_text.
  for (const auto& r : found) {
    out.append(content, at, r.begin - at);
    out += new_text;
    at = r.end;
  }
  out.append(content, at, std::string::npos);
  return out;
}

// Lines shared at the start and end are set aside and only the middle is compared. From a, b, c to
// a, x, y, c the middle is b against x, y: two additions and one deletion.
LineCounts count_changes(const std::string& before, const std::string& after) {
  auto a = before.empty() ? std::vector<std::string>{} : split_text(before);
  auto b = after.empty() ? std::vector<std::string>{} : split_text(after);
  if (!a.empty() && a.back().empty()) a.pop_back();  // the final line break
  if (!b.empty() && b.back().empty()) b.pop_back();
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // The bounds leave out the lines already counted in head, so no line counts twice. From a, a to
  // a, head takes the only line of the new text and tail stays 0, which leaves one deletion.
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  LineCounts counts{static_cast<int>(m), static_cast<int>(n)};
  // The comparison below takes n * m steps. Above four million, such as 2001 by 2000 lines, the
  // whole middle is counted as replaced, which can overstate the change but keeps the time
  // bounded.
  if (n == 0 || m == 0 || n * m > 4'000'000) return counts;
  // Longest common subsequence of the middle, one row at a time.
  std::vector<int> prev(m + 1, 0), cur(m + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j)
      cur[j] = a[head + i - 1] == b[head + j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  // The swap at the end of each round leaves the finished row in prev.
  const int common = prev[m];
  return {static_cast<int>(m) - common, static_cast<int>(n) - common};
}

}  // namespace agentry::tools
