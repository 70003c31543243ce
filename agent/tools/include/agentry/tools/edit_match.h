#pragma once

// Text replacement for the edit tools, forgiving about white space but never ambiguous.

#include <expected>
#include <string>

namespace agentry::tools {

// `content` with `old_text` replaced by `new_text`. Tries an exact match, then lines that match
// once leading and trailing white space is trimmed, then text that matches once every run of
// white space counts as one space. Several matches are an error unless `replace_all`.
std::expected<std::string, std::string> replace_text(const std::string& content, const std::string& old_text,
                                                     const std::string& new_text, bool replace_all);

// Lines added and removed from `before` to `after`.
struct LineCounts {
  int additions = 0;
  int deletions = 0;
};
LineCounts count_changes(const std::string& before, const std::string& after);

}  // namespace agentry::tools
