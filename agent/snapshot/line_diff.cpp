/*
 * Counts the lines that differ between two texts, writes file diffs as JSON and sums their counts.
 * Counting strips the lines both texts share at the start and the end, then fills a
 * longest-common-subsequence table for what is left. The totals add the counts stored in each diff
 * and compare no text again.
 */
#include <algorithm>
#include <string_view>

#include "snapshot/tracker.h"

namespace agentry::snapshot {

namespace {

// The views point into `text`, which must outlive them. A final newline opens no extra line, so
// "a" and "a\n" both give one line.
std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.emplace_back(text.data() + start, text.size() - start);
      break;
    }
    out.emplace_back(text.data() + start, end - start);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::pair<int, int> count_line_changes(const std::string& before, const std::string& after) {
  const auto a = lines_of(before);
  const auto b = lines_of(after);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // The tail stops where the head ended, so no line is matched twice: "x" to "x\nx" gives head 1,
  // tail 0 and one addition.
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  // The middle parts are compared line by line when that stays cheap; beyond that every
  // middle line counts as changed.
  size_t common = 0;
  if (n > 0 && m > 0 && n * m <= 4'000'000) {
    std::vector<size_t> prev(m + 1, 0), cur(m + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
      for (size_t j = 1; j <= m; ++j)
        cur[j] = a[head + i - 1] == b[head + j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
      // After the swap `prev` holds the row just filled, which is why the result is read from it.
      std::swap(prev, cur);
    }
    common = prev[m];
  }
  // "one\ntwo" to "one\nTWO" leaves n = m = 1 with nothing in common, so the result is {1, 1}.
  return {static_cast<int>(m - common), static_cast<int>(n - common)};
}

nlohmann::json to_json(const FileDiff& d) {
  return {{"file", d.file}, {"before", d.before}, {"after", d.after}, {"additions", d.additions}, {"deletions", d.deletions}};
}

nlohmann::json to_json(const std::vector<FileDiff>& diffs) {
  auto out = nlohmann::json::array();
  for (const auto& d : diffs) out.push_back(to_json(d));
  return out;
}

nlohmann::json summary_of(const std::vector<FileDiff>& diffs) {
  int additions = 0, deletions = 0;
  for (const auto& d : diffs) {
    additions += d.additions;
    deletions += d.deletions;
  }
  return {{"additions", additions}, {"deletions", deletions}, {"files", diffs.size()}};
}

// A name that is not listed gives false, so an unknown tool counts as one that may write.
bool writes_no_files(std::string_view tool) {
  static constexpr std::string_view kTools[] = {"read", "glob",     "grep",     "list",  "webfetch",
                                                "todowrite", "todoread", "question", "skill", "memory"};
  return std::find(std::begin(kTools), std::end(kTools), tool) != std::end(kTools);
}

}  // namespace agentry::snapshot
