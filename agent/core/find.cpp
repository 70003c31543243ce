#include <algorithm>
#include <chrono>
#include <deque>

#include <set>

#include "core/files.h"
#include "zentil/common/log.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"

namespace agentry {
namespace {

namespace fs = std::filesystem;

// Bounds of a folder-only search, which may start at the home folder.
constexpr size_t kMaxEntries = 50000;
constexpr auto kMaxTime = std::chrono::milliseconds(1500);
constexpr auto kListLimit = std::chrono::seconds(20);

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

// Every file of the project that ignore files leave, relative with "/" separators: ripgrep
// lists them fast. Nothing when ripgrep is missing or fails; the caller then walks itself.
std::optional<std::vector<std::string>> list_with_ripgrep(const fs::path& base) {
  static const auto program = zentil::process::find_in_path("rg");
  if (!program) return std::nullopt;
  zentil::process::SpawnOptions options;
  options.program = *program;
  options.args = {"--files", "--no-config", "--hidden", "--no-require-git", "--glob", "!.git", "--null"};
  options.cwd = base;
  zentil::process::RunOptions run_options;
  run_options.limit = kListLimit;
  auto ran = zentil::process::run(options, run_options);
  // 1 with output: some folder could not be read, the rest is listed.
  if (!ran || ran->timed_out || !(ran->status.code == 0 || ran->status.code == 1)) {
    zentil::log::warn("find: ripgrep could not list ", base.string(), ran ? "" : ": " + ran.error());
    return std::nullopt;
  }
  std::vector<std::string> files;
  const std::string& out = ran->stdout_bytes;
  size_t pos = 0;
  while (pos < out.size()) {
    auto end = out.find('\0', pos);
    if (end == std::string::npos) end = out.size();
    std::string path = out.substr(pos, end - pos);
    if (path.starts_with("./")) path.erase(0, 2);
    if (!path.empty()) files.push_back(std::move(path));
    pos = end + 1;
  }
  return files;
}

json best(std::vector<std::pair<long, std::string>>& hits, const std::string& query, size_t limit) {
  if (!query.empty())
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
  json out = json::array();
  for (size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(hits[i].second);
  return out;
}

}  // namespace

json find_files(const fs::path& root, const std::string& query, bool include_dirs,
                bool only_dirs, size_t limit) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path base = fs::absolute(root).lexically_normal();
  const IgnoreRules rules(base);
  std::vector<std::pair<long, std::string>> hits;
  std::error_code ec;
  if (!fs::is_directory(base, ec)) return json::array();
  // Within a project every file counts: a file that exists must be found.
  if (!only_dirs) {
    if (auto files = list_with_ripgrep(base)) {
      std::set<std::string> dirs;
      for (auto& file : *files) {
        if (include_dirs) {
          for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
            const std::string dir = file.substr(0, slash + 1);
            dirs.insert(dir);
          }
        }
        if (const long s = score(file, query); s >= 0) hits.emplace_back(s, std::move(file));
      }
      for (const auto& dir : dirs)
        if (const long s = score(dir, query); s >= 0) hits.emplace_back(s, dir);
      return best(hits, query, limit);
    }
  }
  // Folder searches stay bounded: they may start at the home folder.
  const size_t max_entries = only_dirs ? kMaxEntries : static_cast<size_t>(-1);
  const auto max_time = only_dirs ? std::chrono::duration_cast<std::chrono::milliseconds>(kMaxTime)
                                  : std::chrono::duration_cast<std::chrono::milliseconds>(kListLimit);
  std::deque<fs::path> queue{base};
  size_t visited = 0;
  while (!queue.empty() && visited < max_entries && std::chrono::steady_clock::now() - started < max_time) {
    const fs::path folder = queue.front();
    queue.pop_front();
    std::error_code it_ec;
    for (fs::directory_iterator it(folder, it_ec), end; !it_ec && it != end; it.increment(it_ec)) {
      if (++visited > max_entries) break;
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      const bool dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
      std::string rel = it->path().lexically_relative(base).generic_string();
      // Inside a project hidden folders count, as in grep, but never .git; a search for
      // folders (which may start at the home folder) leaves hidden ones out.
      if (dir && (name == ".git" || (only_dirs && name.starts_with(".")) || rules.ignored(rel, true))) continue;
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
  if (!queue.empty())
    zentil::log::info("find: search in ", base.string(), " cut after ", visited, " entries and ",
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count(),
                      " ms");
  return best(hits, query, limit);
}

}  // namespace agentry
