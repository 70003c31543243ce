#include <algorithm>
#include <atomic>
#include <fstream>
#include <tuple>
#include <mutex>
#include <regex>

#include "agentry/tools/file_text.h"
#include "agentry/tools/file_walk.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/read_only_tools.h"
#include "agentry/tools/regular_file.h"
#include "tool_support.h"
#include "zentil/common/log.h"
#include "zentil/common/process.h"

namespace agentry::tools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxMatches = 100;
constexpr uintmax_t kMaxFileBytes = 1024 * 1024;
// std::regex recurses per character; very long lines are searched in their first part only.
constexpr size_t kMaxSearchedLine = 4000;
constexpr size_t kMaxShownLine = 2000;

// Whether a thread of `pid` waits inside open() of a named pipe (Linux tells it by name).
bool opening_fifo(pid_t pid) {
  std::error_code ec;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream wchan(it->path() / "wchan");
    std::string name;
    std::getline(wchan, name);
    if (name == "wait_for_partner") return true;
  }
  return false;
}

struct Found {
  std::vector<std::string> rows;
  bool truncated = false;
};

// ripgrep searches files in parallel, in no fixed order: this many matches are gathered and
// put in path and line order before the first rows are shown.
constexpr size_t kMaxGathered = 2000;

struct Hit {
  std::string path;
  long line = 0;
  std::string text;
};

// The search by ripgrep, with the rules the internal walk follows: ignore files (also outside
// a git repository), hidden files but never `.git`, no binary files, none over 1 MB, files
// in path order. Nothing when ripgrep is missing or does not take the pattern (its dialect
// differs from ECMAScript in places): the caller then searches itself.
std::optional<Found> ripgrep(const std::string& pattern, const fs::path& target,
                             const std::optional<std::string>& include, const ToolContext& ctx) {
  static const auto program = zentil::process::find_in_path("rg");
  if (!program) return std::nullopt;
  zentil::process::SpawnOptions options;
  options.program = *program;
  // "path NUL line:text" rows: cheaper for ripgrep to write than its JSON form.
  options.args = {"--no-config", "--hidden", "--no-require-git", "--max-filesize", "1M", "--glob", "!.git",
                  "--with-filename", "--line-number", "--no-heading", "--null", "--color", "never"};
  if (include) {
    // A --glob would override the ignore files; a file type keeps them. Types match file
    // names only, so an include with a folder in it is left to the internal walk.
    if (include->find('/') != std::string::npos || include->find(':') != std::string::npos) return std::nullopt;
    options.args.insert(options.args.end(), {"--type-add", "include:" + *include, "--type", "include"});
  }
  options.args.insert(options.args.end(), {"--regexp", pattern, "--", target.string()});
  options.cwd = ctx.directory;

  // Shared with the output reader, which may outlive this call if ripgrep's output lingers.
  struct State {
    std::mutex mutex;
    std::vector<Hit> hits;
    std::string partial;
    std::atomic<bool> full{false};
  };
  auto state = std::make_shared<State>();
  const std::filesystem::path root = ctx.directory;
  auto child = zentil::process::spawn(options, [state, root](zentil::process::Stream stream, std::string_view piece) {
    if (stream != zentil::process::Stream::Stdout) return;
    auto& [mutex, hits, partial, full] = *state;
    std::lock_guard lock(mutex);
    partial.append(piece);
    if (partial.empty() || partial.back() != '\n') return;  // a line longer than one piece
    std::string line = std::move(partial);
    partial.clear();
    if (full) return;
    const auto nul = line.find('\0');
    const auto colon = nul == std::string::npos ? std::string::npos : line.find(':', nul + 1);
    if (colon == std::string::npos) return;
    if (hits.size() == kMaxGathered) {
      full = true;
      return;
    }
    long number = 0;
    for (size_t i = nul + 1; i < colon; ++i) number = number * 10 + (line[i] - '0');
    std::string text = line.substr(colon + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() > kMaxShownLine) text = text.substr(0, kMaxShownLine) + "...";
    hits.push_back({relative_display(root, fs::path(line.substr(0, nul))), number, std::move(text)});
  });
  if (!child) {
    zentil::log::warn("grep: ripgrep did not start: ", child.error());
    return std::nullopt;
  }
  std::optional<zentil::process::ExitStatus> status;
  bool blocked = false;
  for (int round = 1; !(status = (*child)->wait_for(std::chrono::milliseconds(10))); ++round) {
    if (state->full || ctx.is_aborted()) (*child)->kill();
    if (round % 10 == 0 && opening_fifo((*child)->pid())) {
      blocked = true;
      (*child)->kill();
    }
  }
  // ripgrep opens a named pipe like any file and then waits for a writer forever; the
  // internal walk skips whatever is not a regular file.
  if (blocked) return std::nullopt;
  (*child)->wait_output_for(std::chrono::seconds(5));
  std::lock_guard lock(state->mutex);
  auto& hits = state->hits;
  // 0: matches, 1: none; 2: an error, which may still come with matches (an unreadable file).
  const bool usable = state->full || ctx.is_aborted() || status->code == 0 || status->code == 1 ||
                      (status->code == 2 && !hits.empty());
  if (!usable) return std::nullopt;
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return std::tie(a.path, a.line) < std::tie(b.path, b.line); });
  Found found;
  found.truncated = state->full || hits.size() > kMaxMatches;
  for (size_t i = 0; i < hits.size() && i < kMaxMatches; ++i)
    found.rows.push_back(hits[i].path + ":" + std::to_string(hits[i].line) + ": " + hits[i].text);
  return found;
}

class GrepTool final : public Tool {
 public:
  std::string name() const override { return "grep"; }
  std::string description() const override {
    return "Searches file contents with a regular expression (ECMAScript syntax). Skips binary files, files over "
           "1 MB and whatever ignore files exclude. `include` limits the search to files matching a glob such as "
           "\"*.ts\". Returns \"path:line: text\" rows, at most 100.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"pattern", {{"type", "string"}, {"description", "Regular expression to search for"}}},
              {"path", {{"type", "string"}, {"description", "Folder to search (default: the working directory)"}}},
              {"include", {{"type", "string"}, {"description", "Glob of the files to search, e.g. \"*.{ts,tsx}\""}}}}},
            {"required", json::array({"pattern"})}};
  }

  std::expected<std::vector<PermissionNeed>, std::string> permissions(const json& input,
                                                                     const ToolContext& ctx) const override {
    std::vector<PermissionNeed> needs;
    auto it = input.find("path");
    if (it != input.end() && it->is_string())
      if (auto need = external_need(ctx, it->get<std::string>(), true)) needs.push_back(std::move(*need));
    return needs;
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    std::string error;
    auto pattern = detail::string_arg(input, "pattern", error);
    auto path_arg = detail::string_arg(input, "path", error);
    auto include = detail::string_arg(input, "include", error);
    if (!error.empty()) return std::unexpected(error);
    if (!pattern || pattern->empty()) return std::unexpected("The 'pattern' parameter is required");
    std::regex re;
    try {
      re = std::regex(*pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      return std::unexpected("Invalid regular expression: " + *pattern + " (" + e.what() + ")");
    }
    auto dir = resolve_for(ctx, path_arg.value_or(""));
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    const bool single_file = fs::is_regular_file(*dir, ec);
    if (!single_file && !fs::is_directory(*dir, ec)) return std::unexpected("Path not found: " + dir->string());

    std::vector<std::string> rows;
    bool truncated = false;
    if (auto fast = ripgrep(*pattern, *dir, include, ctx)) {
      rows = std::move(fast->rows);
      truncated = fast->truncated;
      return report(*pattern, rows, truncated, ctx);
    }
    auto search = [&](const fs::path& file) {
      auto opened = RegularFile::open(file);
      if (!opened || (*opened)->size() > kMaxFileBytes || looks_binary(file)) return;
      std::istream& in = **opened;
      std::string line;
      size_t number = 0;
      const std::string shown = relative_display(ctx.directory, file);
      while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view searched(line.data(), std::min(line.size(), kMaxSearchedLine));
        bool hit = false;
        try {
          hit = std::regex_search(searched.begin(), searched.end(), re);
        } catch (const std::regex_error&) {
          hit = false;  // too complex for this line
        }
        if (!hit) continue;
        if (rows.size() == kMaxMatches) {
          truncated = true;
          return;
        }
        std::string text = line.size() > kMaxShownLine ? line.substr(0, kMaxShownLine) + "..." : line;
        rows.push_back(shown + ":" + std::to_string(number) + ": " + text);
      }
    };
    if (single_file) {
      search(*dir);
    } else {
      WalkOptions options;
      options.aborted = ctx.aborted;
      walk(detail::walk_root(ctx, *dir), *dir, options, [&](const WalkEntry& e) {
        if (e.is_dir) return true;
        if (include && !glob_match(*include, include->find('/') == std::string::npos ? e.absolute.filename().string() : e.relative))
          return true;
        search(e.absolute);
        return !truncated;
      });
    }
    return report(*pattern, rows, truncated, ctx);
  }

 private:
  static std::expected<ToolResult, std::string> report(const std::string& pattern, const std::vector<std::string>& rows,
                                                       bool truncated, const ToolContext& ctx) {
    if (ctx.is_aborted()) return std::unexpected("Tool execution aborted");
    std::string out;
    if (rows.empty()) {
      out = "No matches found\n";
    } else {
      out = "Found " + std::to_string(rows.size()) + (truncated ? "+" : "") + " matches\n";
      for (const auto& r : rows) out += r + "\n";
    }
    if (truncated) out += "\n(Results are truncated. Use a more specific path, pattern or include.)\n";
    return ToolResult{.title = pattern, .output = out, .metadata = {{"matches", rows.size()}, {"truncated", truncated}}};
  }
};

}  // namespace

std::shared_ptr<const Tool> make_grep_tool() { return std::make_shared<GrepTool>(); }

}  // namespace agentry::tools
