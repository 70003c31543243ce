#include <algorithm>
#include <regex>

#include "agentry/tools/file_text.h"
#include "agentry/tools/file_walk.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/read_only_tools.h"
#include "agentry/tools/regular_file.h"
#include "tool_support.h"

namespace agentry::tools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxMatches = 100;
constexpr uintmax_t kMaxFileBytes = 1024 * 1024;
// std::regex recurses per character; very long lines are searched in their first part only.
constexpr size_t kMaxSearchedLine = 4000;
constexpr size_t kMaxShownLine = 2000;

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
    if (ctx.is_aborted()) return std::unexpected("Tool execution aborted");
    std::string out;
    if (rows.empty()) {
      out = "No matches found\n";
    } else {
      out = "Found " + std::to_string(rows.size()) + (truncated ? "+" : "") + " matches\n";
      for (const auto& r : rows) out += r + "\n";
    }
    if (truncated) out += "\n(Results are truncated. Use a more specific path, pattern or include.)\n";
    return ToolResult{.title = *pattern, .output = out, .metadata = {{"matches", rows.size()}, {"truncated", truncated}}};
  }
};

}  // namespace

std::shared_ptr<const Tool> make_grep_tool() { return std::make_shared<GrepTool>(); }

}  // namespace agentry::tools
