/*
 * Matches a whole path against a glob pattern. glob_match() has expand_braces() write out the
 * {a,b} choices as separate patterns, then tries them in turn with match_from(), which backtracks
 * over the wildcards. The pattern must cover the path to its end, so "src" does not match
 * "src/a.c". Of the wildcards, only "**" can cross a slash.
 */
#include "agentry/tools/file_walk.h"

#include <vector>

namespace agentry::tools {
namespace {

// Expands the first {a,b} group, recursively.
void expand_braces(std::string_view pattern, std::vector<std::string>& out) {
  size_t open = pattern.find('{');
  if (open == std::string_view::npos) {
    out.emplace_back(pattern);
    return;
  }
  int depth = 0;
  size_t close = std::string_view::npos;
  std::vector<size_t> commas;
  // Only commas at depth 1 split this group; inner groups wait for the recursion. "a{b,c{d,e}}"
  // gives "ab" and "ac{d,e}", and the latter gives "acd" and "ace".
  for (size_t i = open; i < pattern.size(); ++i) {
    if (pattern[i] == '{') ++depth;
    else if (pattern[i] == '}' && --depth == 0) {
      close = i;
      break;
    } else if (pattern[i] == ',' && depth == 1) commas.push_back(i);
  }
  // Without a matching "}" the brace is an ordinary character.
  if (close == std::string_view::npos) {
    out.emplace_back(pattern);
    return;
  }
  std::string_view head = pattern.substr(0, open), tail = pattern.substr(close + 1);
  size_t from = open + 1;
  // The closing brace acts as a last comma, so the loop also cuts out the final choice.
  commas.push_back(close);
  for (size_t comma : commas) {
    std::string alt(head);
    alt.append(pattern.substr(from, comma - from));
    alt.append(tail);
    expand_braces(alt, out);
    from = comma + 1;
  }
}

// Moves `i` past the closing "]" whether or not `c` matched; an unterminated class leaves `i`
// alone.
bool class_match(std::string_view p, size_t& i, char c) {
  // p[i] == '['
  size_t j = i + 1;
  bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
  if (negate) ++j;
  bool matched = false;
  bool first = true;
  // A "]" in first place is a member, so "[]a]" accepts "]" or "a". A "-" just before the end is
  // one too.
  for (; j < p.size() && (first || p[j] != ']'); ++j, first = false) {
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      if (c >= p[j] && c <= p[j + 2]) matched = true;
      j += 2;
    } else if (p[j] == c) {
      matched = true;
    }
  }
  if (j >= p.size()) return false;  // unterminated: treat as no match
  i = j + 1;
  return matched != negate;
}

bool match_from(std::string_view p, size_t pi, std::string_view s, size_t si) {
  while (pi < p.size()) {
    char pc = p[pi];
    if (pc == '*') {
      if (pi + 1 < p.size() && p[pi + 1] == '*') {
        size_t next = pi + 2;
        bool slash = next < p.size() && p[next] == '/';
        if (slash) {
          // "**/" matches zero or more whole segments.
          if (match_from(p, next + 1, s, si)) return true;
          for (size_t k = si; k < s.size(); ++k)
            if (s[k] == '/' && match_from(p, next + 1, s, k + 1)) return true;
          return false;
        }
        for (size_t k = si; k <= s.size(); ++k)
          if (match_from(p, next, s, k)) return true;
        return false;
      }
      for (size_t k = si; k <= s.size(); ++k) {
        if (match_from(p, pi + 1, s, k)) return true;
        if (k < s.size() && s[k] == '/') break;
      }
      return false;
    }
    if (si >= s.size()) return false;
    if (pc == '?') {
      if (s[si] == '/') return false;
      ++pi;
      ++si;
    } else if (pc == '[') {
      if (s[si] == '/' || !class_match(p, pi, s[si])) return false;
      ++si;
    } else {
      // A backslash makes the next character literal; at the pattern's end it stands for itself.
      if (pc == '\\' && pi + 1 < p.size()) pc = p[++pi];
      if (pc != s[si]) return false;
      ++pi;
      ++si;
    }
  }
  return si == s.size();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
  std::vector<std::string> alternatives;
  expand_braces(pattern, alternatives);
  for (const auto& alt : alternatives)
    if (match_from(alt, 0, path, 0)) return true;
  return false;
}

}  // namespace agentry::tools
