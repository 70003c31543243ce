/*
 * Turns a folder into an indented text tree for the model. The folder argument is resolved first,
 * then walk_folder hands entries one by one to a callback that appends a line for each until the
 * cap is met. The callback shares the text, the counter and the truncation flag with the code
 * after the walk, which builds the result from them.
 */
#include "agentry/tools/file_walk.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/read_only_tools.h"
#include "tool_support.h"

namespace agentry::tools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The number is also spelled out in the description and in the closing notice, so all three change
// together.
constexpr size_t kMaxEntries = 500;

class ListTool final : public detail::FolderTool {
 public:
  std::string name() const override { return "list"; }
  std::string description() const override {
    return "Lists the files and folders under a folder of the working directory as a tree. Skips .git, "
           "node_modules, build output and whatever ignore files exclude; at most 500 entries. Prefer glob and "
           "grep when you know what to look for.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"path", {{"type", "string"}, {"description", "Folder to list, absolute or relative (default: the working directory)"}}},
              {"ignore", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Extra glob patterns to leave out"}}}}}};
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    std::string error;
    auto path_arg = detail::string_arg(input, "path", error);
    if (!error.empty()) return std::unexpected(error);
    auto dir = detail::folder_arg(ctx, path_arg);
    if (!dir) return std::unexpected(dir.error());

    WalkOptions options;
    options.skip_names = {".git", "node_modules", "dist", "build", "__pycache__", ".venv", ".cache"};
    // A value that is not an array, and elements that are not strings, are skipped without failing
    // the call.
    if (auto it = input.find("ignore"); it != input.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_string()) options.extra_ignores.push_back(p.get<std::string>());

    std::string tree = dir->string() + "/\n";
    size_t count = 0;
    bool truncated = false;
    detail::walk_folder(ctx, *dir, options, [&](const WalkEntry& e) {
      // Tested before counting, so only a 501st entry sets the flag; exactly 500 entries count as
      // complete.
      if (count == kMaxEntries) {
        truncated = true;
        return false;
      }
      ++count;
      // Depth 0 is indented by two spaces, under the unindented folder line, and depth 2 by six.
      tree += std::string(static_cast<size_t>(e.depth + 1) * 2, ' ') + e.absolute.filename().string() + (e.is_dir ? "/" : "") + "\n";
      return true;
    });
    if (ctx.is_aborted()) return std::unexpected("Tool execution aborted");
    if (truncated) tree += "\n(Only the first 500 entries are shown. List a subfolder or use glob to see more.)\n";
    std::string title = relative_display(ctx.directory, *dir);
    return ToolResult{.title = title, .output = tree, .metadata = {{"count", count}, {"truncated", truncated}}};
  }
};

}  // namespace

std::shared_ptr<const Tool> make_list_tool() { return std::make_shared<ListTool>(); }

}  // namespace agentry::tools
