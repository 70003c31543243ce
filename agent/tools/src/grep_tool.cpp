// grep: ripgrep when it is on PATH (it also judges the pattern), else a walk of our own with
// PCRE2. Both search hidden files and folders but never .git, follow ignore files, and say in
// their output which files they did not show and why (binary files with matches, files that
// could not be read).

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <tuple>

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
// The own walk holds a line whole in memory: files larger than this are left out, and said so.
constexpr uintmax_t kMaxWalkedFileBytes = 256ull * 1024 * 1024;
constexpr size_t kMaxShownLine = 2000;
constexpr size_t kMaxNamedSkips = 10;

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

// Files searched but not shown, or not searched, and why.
struct Skipped {
  std::vector<std::string> binary;      // binary files with a match
  std::vector<std::string> unreadable;  // "path: reason"
  std::vector<std::string> too_large;
  size_t too_complex = 0;               // lines the own walk gave up on
};

struct Found {
  std::vector<std::string> rows;
  bool truncated = false;
  Skipped skipped;
};

// ripgrep searches files in parallel, in no fixed order: this many matches are gathered and
// put in path and line order before the first rows are shown.
constexpr size_t kMaxGathered = 2000;

struct Hit {
  std::string path;
  long line = 0;
  std::string text;
};

// The search by ripgrep: ignore files (also outside a git repository), hidden files but never
// `.git`, files in path order. Binary files are searched and named when they match. Nothing
// when ripgrep is missing or cannot be used here (the caller walks itself); the error text
// when ripgrep refuses the pattern.
std::optional<std::expected<Found, std::string>> ripgrep(const std::string& pattern, const fs::path& target,
                                                         const std::optional<std::string>& include,
                                                         const ToolContext& ctx) {
  static const auto program = zentil::process::find_in_path("rg");
  if (!program) return std::nullopt;
  zentil::process::SpawnOptions options;
  options.program = *program;
  // "path NUL line:text" rows: cheaper for ripgrep to write than its JSON form. Long lines
  // come cut, so no row can grow without bound.
  options.args = {"--no-config", "--hidden", "--no-require-git", "--glob", "!.git", "--binary",
                  "--max-columns", std::to_string(kMaxShownLine), "--max-columns-preview",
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
    std::vector<std::string> binary;
    std::string partial, errors;
    std::atomic<bool> full{false};
  };
  auto state = std::make_shared<State>();
  const std::filesystem::path root = ctx.directory;
  auto child = zentil::process::spawn(options, [state, root](zentil::process::Stream stream, std::string_view piece) {
    std::lock_guard lock(state->mutex);
    if (stream == zentil::process::Stream::Stderr) {
      if (state->errors.size() < 64 * 1024) state->errors.append(piece);
      return;
    }
    auto& [mutex, hits, binary, partial, errors, full] = *state;
    partial.append(piece);
    if (partial.empty() || partial.back() != '\n') return;  // a line longer than one piece
    std::string line = std::move(partial);
    partial.clear();
    if (full) return;
    const auto nul = line.find('\0');
    if (nul == std::string::npos) {
      // "path: binary file matches (found "\0" byte around offset N)"
      static const std::string kBinary = ": binary file matches (";
      if (const auto at = line.find(kBinary); at != std::string::npos && binary.size() < kMaxGathered)
        binary.push_back(relative_display(root, fs::path(line.substr(0, at))));
      return;
    }
    const auto colon = line.find(':', nul + 1);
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
  Found found;
  // 0: matches, 1: none; 2: an error. Errors about files ("…(os error 13)") leave the rest of
  // the search valid; any other error is ripgrep refusing the pattern or the options.
  if (status->code == 2 && !state->full && !ctx.is_aborted()) {
    bool about_files = !state->errors.empty();
    size_t start = 0;
    while (start < state->errors.size()) {
      auto end = state->errors.find('\n', start);
      if (end == std::string::npos) end = state->errors.size();
      const std::string line = state->errors.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      const auto colon = line.rfind(": ");
      if (line.find("(os error ") == std::string::npos || colon == std::string::npos) {
        about_files = false;
        break;
      }
      std::string path = line.substr(0, colon);
      if (path.starts_with("rg: ")) path.erase(0, 4);
      found.skipped.unreadable.push_back(relative_display(root, fs::path(path)) + " (" + line.substr(colon + 2) + ")");
    }
    if (!about_files) {
      std::string text = state->errors;
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      if (text.size() > 2000) text = text.substr(0, 2000) + "...";
      return std::unexpected(text.find("regex") != std::string::npos
                                 ? "Invalid regular expression: " + pattern + "\n" + text
                                 : "ripgrep could not search: " + text);
    }
  } else if (status->code != 0 && status->code != 1 && !state->full && !ctx.is_aborted()) {
    return std::nullopt;
  }
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return std::tie(a.path, a.line) < std::tie(b.path, b.line); });
  found.truncated = state->full || hits.size() > kMaxMatches;
  for (size_t i = 0; i < hits.size() && i < kMaxMatches; ++i)
    found.rows.push_back(hits[i].path + ":" + std::to_string(hits[i].line) + ": " + hits[i].text);
  found.skipped.binary = std::move(state->binary);
  std::sort(found.skipped.binary.begin(), found.skipped.binary.end());
  return found;
}

// A compiled PCRE2 pattern with Unicode classes and case folding, as ripgrep's own dialect has
// them; lines of invalid UTF-8 are searched too.
class Pattern {
 public:
  static std::expected<Pattern, std::string> compile(const std::string& pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
    if (compiled == nullptr) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(code, message, sizeof message);
      return std::unexpected("Invalid regular expression: " + pattern + " (" + reinterpret_cast<const char*>(message) +
                             " at offset " + std::to_string(offset) + ")");
    }
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // slower without, not wrong
    return Pattern(compiled);
  }
  // True on a match, false on none, nothing when the line is too complex to tell.
  std::optional<bool> search(std::string_view line) const {
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, data_.get(),
                               nullptr);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    return std::nullopt;
  }

 private:
  struct FreeCode {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  struct FreeData {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
  };
  explicit Pattern(pcre2_code* code)
      : code_(code, FreeCode{}), data_(pcre2_match_data_create_from_pattern(code, nullptr), FreeData{}) {}
  std::shared_ptr<pcre2_code> code_;
  std::shared_ptr<pcre2_match_data> data_;
};

// " (a, b and 3 more)"
std::string named(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < kMaxNamedSkips; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kMaxNamedSkips) out += " and " + std::to_string(names.size() - kMaxNamedSkips) + " more";
  return out;
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

class GrepTool final : public detail::FolderTool {
 public:
  explicit GrepTool(bool use_ripgrep) : use_ripgrep_(use_ripgrep) {}
  std::string name() const override { return "grep"; }
  std::string description() const override {
    return "Searches file contents with a regular expression (ripgrep's syntax: (?i) for case-insensitive, \\b, "
           "\\d, \\p{Han}; no look-around). Searches hidden files and folders but not .git, and leaves out what "
           "ignore files exclude. `include` limits the search to files matching a glob such as \"*.ts\". Returns "
           "\"path:line: text\" rows, at most 100, and names binary files that match and files it could not read.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"pattern", {{"type", "string"}, {"description", "Regular expression to search for"}}},
              {"path", {{"type", "string"}, {"description", "Folder to search (default: the working directory)"}}},
              {"include", {{"type", "string"}, {"description", "Glob of the files to search, e.g. \"*.{ts,tsx}\""}}}}},
            {"required", json::array({"pattern"})}};
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    std::string error;
    auto pattern = detail::string_arg(input, "pattern", error);
    auto path_arg = detail::string_arg(input, "path", error);
    auto include = detail::string_arg(input, "include", error);
    if (!error.empty()) return std::unexpected(error);
    if (!pattern || pattern->empty()) return std::unexpected("The 'pattern' parameter is required");
    auto dir = resolve_for(ctx, path_arg.value_or(""));
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    const bool single_file = fs::is_regular_file(*dir, ec);
    if (!single_file && !fs::is_directory(*dir, ec)) return std::unexpected("Path not found: " + dir->string());

    if (use_ripgrep_) {
      if (auto fast = ripgrep(*pattern, *dir, include, ctx)) {
        if (!*fast) return std::unexpected(fast->error());
        return report(*pattern, **fast, ctx);
      }
    }
    auto re = Pattern::compile(*pattern);
    if (!re) return std::unexpected(re.error());
    Found found;
    auto search = [&](const fs::path& file) {
      const std::string shown = relative_display(ctx.directory, file);
      auto opened = RegularFile::open(file);
      if (!opened) {
        found.skipped.unreadable.push_back(shown + " (" + opened.error() + ")");
        return;
      }
      if ((*opened)->size() > kMaxWalkedFileBytes) {
        found.skipped.too_large.push_back(shown);
        return;
      }
      std::istream& in = **opened;
      std::string line;
      size_t number = 0;
      bool binary = false;
      std::vector<std::string> rows;
      while (std::getline(in, line)) {
        ++number;
        // A NUL byte makes the file binary, as ripgrep has it: its matches are named, not shown.
        if (!binary && line.find('\0') != std::string::npos) binary = true;
        if (binary && !rows.empty()) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto hit = re->search(line);
        if (!hit) {
          ++found.skipped.too_complex;
          continue;
        }
        if (!*hit) continue;
        std::string text = line.size() > kMaxShownLine ? line.substr(0, kMaxShownLine) + "..." : line;
        rows.push_back(shown + ":" + std::to_string(number) + ": " + text);
        if (binary) break;
      }
      if (binary) {
        if (!rows.empty()) found.skipped.binary.push_back(shown);
        return;
      }
      for (auto& row : rows) {
        if (found.rows.size() == kMaxMatches) {
          found.truncated = true;
          return;
        }
        found.rows.push_back(std::move(row));
      }
    };
    if (single_file) {
      search(*dir);
    } else {
      detail::walk_folder(ctx, *dir, {}, [&](const WalkEntry& e) {
        if (e.is_dir) return true;
        if (include && !detail::file_pattern_match(*include, e)) return true;
        search(e.absolute);
        return !found.truncated;
      });
    }
    return report(*pattern, found, ctx);
  }

 private:
  static std::expected<ToolResult, std::string> report(const std::string& pattern, const Found& found,
                                                       const ToolContext& ctx) {
    if (ctx.is_aborted()) return std::unexpected("Tool execution aborted");
    const auto& rows = found.rows;
    const auto& skipped = found.skipped;
    std::string out;
    if (rows.empty()) {
      out = "No matches found\n";
    } else {
      out = "Found " + std::to_string(rows.size()) + (found.truncated ? "+" : "") + " matches\n";
      for (const auto& r : rows) out += r + "\n";
    }
    if (found.truncated) out += "\n(Results are truncated. Use a more specific path, pattern or include.)\n";
    if (!skipped.binary.empty())
      out += "\n(Not shown: " + plural(skipped.binary.size(), "binary file matches", "binary files match") + ": " +
             named(skipped.binary) + ". Their lines are not text.)\n";
    if (!skipped.unreadable.empty())
      out += "\n(Not searched: " + plural(skipped.unreadable.size(), "file", "files") + " could not be read: " +
             named(skipped.unreadable) + ")\n";
    if (!skipped.too_large.empty())
      out += "\n(Not searched: " + plural(skipped.too_large.size(), "file is", "files are") + " over 256 MB: " +
             named(skipped.too_large) + ")\n";
    if (skipped.too_complex > 0)
      out += "\n(Not searched: " + plural(skipped.too_complex, "line was", "lines were") +
             " too complex for this pattern.)\n";
    json metadata = {{"matches", rows.size()}, {"truncated", found.truncated}};
    if (!skipped.binary.empty() || !skipped.unreadable.empty() || !skipped.too_large.empty())
      metadata["skipped"] = skipped.binary.size() + skipped.unreadable.size() + skipped.too_large.size();
    return ToolResult{.title = pattern, .output = out, .metadata = metadata};
  }

  bool use_ripgrep_;
};

}  // namespace

std::shared_ptr<const Tool> make_grep_tool(bool use_ripgrep) { return std::make_shared<GrepTool>(use_ripgrep); }

}  // namespace agentry::tools
