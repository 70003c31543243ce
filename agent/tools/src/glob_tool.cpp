/*
 * Finds files by name pattern under one folder and returns up to 100 paths, newest first.
 * execute() checks the arguments, gathers the matching files through detail::walk_folder, then
 * sorts, cuts and prints them. The cut has to follow the sort, as the newest file may be the last
 * one the walk meets; the visitor therefore does not stop at 100 matches.
 */
#include <algorithm>

#include "agentry/tools/file_walk.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/read_only_tools.h"
#include "tool_support.h"

namespace agentry::tools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxResults = 100;

class GlobTool final : public detail::FolderTool {
 public:
  std::string name() const override { return "glob"; }
  std::string description() const override {
    return "Finds files by name pattern, e.g. \"**/*.ts\" or \"src/**/*.{md,txt}\". A pattern without \"/\" matches "
           "file names at any depth. Files excluded by ignore files are skipped. Returns paths relative to the "
           "working directory, most recently modified first, at most 100.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"pattern", {{"type", "string"}, {"description", "Glob pattern"}}},
              {"path", {{"type", "string"}, {"description", "Folder to search (default: the working directory)"}}}}},
            {"required", json::array({"pattern"})}};
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    std::string error;
    auto pattern = detail::string_arg(input, "pattern", error);
    auto path_arg = detail::string_arg(input, "path", error);
    // Both arguments report into the same `error`, so one test after the two calls covers them.
    if (!error.empty()) return std::unexpected(error);
    if (!pattern || pattern->empty()) return std::unexpected("The 'pattern' parameter is required");
    auto dir = detail::folder_arg(ctx, path_arg);
    if (!dir) return std::unexpected(dir.error());

    std::string pat = *pattern;
    if (pat.starts_with("./")) pat.erase(0, 2);
    struct Found {
      fs::path path;
      fs::file_time_type mtime;
    };
    std::vector<Found> found;
    detail::walk_folder(ctx, *dir, {}, [&](const WalkEntry& e) {
      if (e.is_dir) return true;
      if (detail::file_pattern_match(pat, e)) {
        std::error_code tec;
        // With an error code, a file that vanished meanwhile does not throw; it gets the earliest
        // possible time and sorts last.
        found.push_back({e.absolute, fs::last_write_time(e.absolute, tec)});
      }
      return true;
    });
    // An aborted walk may have gathered only part of the files, so its results are dropped.
    if (ctx.is_aborted()) return std::unexpected("Tool execution aborted");
    // Stable, so files with equal times keep the order of the walk.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
    const bool truncated = found.size() > kMaxResults;
    if (truncated) found.resize(kMaxResults);
    std::string out;
    for (const auto& f : found) out += relative_display(ctx.directory, f.path) + "\n";
    if (found.empty()) out = "No files found\n";
    if (truncated) out += "\n(Results are truncated. Use a more specific path or pattern.)\n";
    // The count is taken after the cut and stays at 100 however many matched; `truncated` tells
    // that there were more.
    return ToolResult{.title = *pattern, .output = out, .metadata = {{"count", found.size()}, {"truncated", truncated}}};
  }
};

}  // namespace

std::shared_ptr<const Tool> make_glob_tool() { return std::make_shared<GlobTool>(); }

}  // namespace agentry::tools
