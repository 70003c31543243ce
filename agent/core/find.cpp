#include <algorithm>
#include <chrono>
#include <deque>

#include "core/files.h"
#include "zentil/common/text.h"

namespace agentry {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxEntries = 50000;
constexpr auto kMaxTime = std::chrono::milliseconds(1500);

using zentil::text::ascii_lower;

// Subsequence match of the query in the path, rewarding runs, segment starts and matches in
// the last component. -1 when the query is not a subsequence.
long score_from(const std::string& path, const std::string& query, size_t from) {
  const size_t base = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  const size_t name_start = base == std::string::npos ? 0 : base + 1;
  long total = 0;
  size_t qi = 0;
  long run = 0;
  for (size_t i = from; i < path.size() && qi < query.size(); ++i) {
    if (ascii_lower(path[i]) != ascii_lower(query[qi])) {
      run = 0;
      continue;
    }
    long s = 1 + run * 4;
    if (i == 0 || path[i - 1] == '/' || path[i - 1] == '_' || path[i - 1] == '-' ||
        path[i - 1] == '.' || path[i - 1] == ' ')
      s += 6;
    if (i >= name_start) s += 3;
    total += s;
    ++run;
    ++qi;
  }
  if (qi < query.size()) return -1;
  return total * 1000 - static_cast<long>(path.size());
}

// The best of the greedy matches that start at each occurrence of the first character.
long score(const std::string& path, const std::string& query) {
  if (query.empty()) return 0;
  long best = -1;
  for (size_t i = 0; i < path.size(); ++i)
    if (ascii_lower(path[i]) == ascii_lower(query[0])) best = std::max(best, score_from(path, query, i));
  return best;
}

}  // namespace

json find_files(const fs::path& root, const std::string& query, bool include_dirs,
                bool only_dirs, size_t limit) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path base = fs::absolute(root).lexically_normal();
  const IgnoreRules rules(base);
  std::vector<std::pair<long, std::string>> hits;
  std::deque<fs::path> queue{base};
  size_t visited = 0;
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return json::array();
  while (!queue.empty() && visited < kMaxEntries &&
         std::chrono::steady_clock::now() - started < kMaxTime) {
    const fs::path folder = queue.front();
    queue.pop_front();
    std::error_code it_ec;
    for (fs::directory_iterator it(folder, it_ec), end; !it_ec && it != end; it.increment(it_ec)) {
      if (++visited > kMaxEntries) break;
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      const bool dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
      std::string rel = it->path().lexically_relative(base).generic_string();
      if (dir && (name.starts_with(".") || rules.ignored(rel, true))) continue;
      if (!dir && rules.ignored(rel, false)) continue;
      if (dir) {
        queue.push_back(it->path());
        rel += "/";
      }
      if (dir ? !(include_dirs || only_dirs) : only_dirs) continue;
      const long s = score(rel, query);
      if (s >= 0) hits.emplace_back(s, std::move(rel));
    }
  }
  if (!query.empty())
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
  json out = json::array();
  for (size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(hits[i].second);
  return out;
}

}  // namespace agentry
