// write and edit: change one file of the working directory.

#include "agentry/tools/acting_tools.h"
#include "agentry/tools/edit_match.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/regular_file.h"
#include "file_change.h"
#include "tool_support.h"

namespace agentry::tools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The planned change of one call: the file, its text now and after.
struct Plan {
  // Resolved path, used for reading and writing; relative is the form for titles, diffs and
  // permission patterns.
  fs::path file;
  std::string relative;
  bool existed = false;
  std::string before, after;
};

// A tool that changes the one file its "filePath" names, by a plan made from its input.
class FileChangeTool : public Tool {
 public:
  // Shared by write and edit, so both go by the same kind although their names differ.
  std::string kind() const override { return "edit"; }

  std::expected<std::vector<PermissionNeed>, std::string> permissions(const json& input,
                                                                     const ToolContext& ctx) const override {
    // A copy, because only the planning may treat outside paths as allowed. The original ctx goes
    // to outside_needs below, which works out what to ask about them.
    ToolContext lenient = ctx;
    lenient.external_allowed = true;  // a path outside is asked about, not refused here
    // The full plan is made before anyone is asked, so a bad argument or an oldString that does
    // not match fails here and the user is not shown a change that cannot be made.
    auto p = plan(input, lenient);
    if (!p) return std::unexpected(p.error());
    auto needs = detail::outside_needs(ctx, input, "filePath", false);
    // edit_need may turn this into a request of the protected kind, depending on the file. The
    // diff goes along in either case, so the user sees the change itself.
    needs.push_back(detail::edit_need({p->file}, {p->relative}, {{"filepath", p->file.string()},
                                                        {"filediff", detail::file_diff(p->relative, p->before, p->after)}}));
    return needs;
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    // Planned again, not taken over from permissions: the file is read anew, and an edit is
    // matched against the text it has now. This time ctx is used as given, so an outside path
    // passes only if the context allows it.
    auto p = plan(input, ctx);
    if (!p) return std::unexpected(p.error());
    if (auto r = detail::write_text(ctx, p->file, p->after); !r) return std::unexpected(r.error());
    ToolResult result = written(*p);
    // Recorded only after the write succeeded. "add" or "change" depends on whether the plan found
    // a file at the path, not on which tool was used.
    result.changes.push_back({p->file, p->existed ? "change" : "add"});
    return result;
  }

 protected:
  // Must leave the disk untouched, since permissions calls it before the user has answered. An
  // error returned here ends the call in both permissions and execute.
  virtual std::expected<Plan, std::string> plan(const json& input, const ToolContext& ctx) const = 0;
  // The result of a plan carried out.
  virtual ToolResult written(const Plan& p) const = 0;
};

class WriteTool final : public FileChangeTool {
 public:
  std::string name() const override { return "write"; }
  std::string description() const override {
    return "Writes a file of the working directory, creating it (and its folders) or replacing all of its content. "
           "Read a file before replacing it; prefer the edit tool to change part of a file.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"filePath", {{"type", "string"}, {"description", "Path of the file, absolute or relative to the working directory"}}},
              {"content", {{"type", "string"}, {"description", "The whole new content of the file"}}}}},
            {"required", json::array({"filePath", "content"})}};
  }

 protected:
  // An absent content is refused, but an empty string is accepted and gives an empty file.
  std::expected<Plan, std::string> plan(const json& input, const ToolContext& ctx) const override {
    std::string error;
    auto content = detail::string_arg(input, "content", error);
    if (!error.empty()) return std::unexpected(error);
    if (!content) return std::unexpected("The 'content' parameter is required");
    if (content->size() > detail::kMaxEditBytes) return std::unexpected("The content is too large (over 10 MB)");
    auto path = detail::target_path(ctx, input, "filePath");
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // Tested here because a failure of current_text below does not end the plan, as it does in the
    // edit tool.
    if (fs::is_directory(*path, ec)) return std::unexpected(path->string() + " is a directory, not a file");
    Plan p{.file = *path, .relative = relative_display(ctx.directory, *path), .after = *content};
    // A binary file may be replaced whole; its old bytes are not shown.
    if (auto now = detail::current_text(*path)) {
      p.existed = now->exists;
      p.before = now->text;
    } else {
      // Reached when the old text cannot be had, for instance for a binary file or one over 10 MB.
      // before stays empty, so the diff counts every new line as added and none as deleted. The
      // exists call follows links, so a link whose target is missing counts as absent.
      p.existed = fs::exists(*path, ec);
      // A refusal matters only if something is there to be replaced; for an absent file the plan
      // goes on to create it.
      if (auto refusal = refuse_irregular(*path); refusal && p.existed) return std::unexpected(*refusal);
    }
    return p;
  }

  ToolResult written(const Plan& p) const override {
    // Uses p.existed from before the write; asking the file system now would find the file in both
    // cases.
    return {.title = p.relative,
            .output = p.existed ? "Wrote file successfully." : "Created file successfully.",
            .metadata = {{"filepath", p.file.string()}, {"exists", p.existed}, {"diagnostics", json::object()}}};
  }
};

class EditTool final : public FileChangeTool {
 public:
  std::string name() const override { return "edit"; }
  std::string description() const override {
    return "Replaces text in a file of the working directory. oldString must match the file's text (an exact match "
           "is tried first, then one that ignores indentation, then one that ignores differences in white space) and "
           "must be unique unless replaceAll is set. An empty oldString creates a new file with newString.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"filePath", {{"type", "string"}, {"description", "Path of the file, absolute or relative to the working directory"}}},
              {"oldString", {{"type", "string"}, {"description", "The text to replace"}}},
              {"newString", {{"type", "string"}, {"description", "The text to put in its place"}}},
              {"replaceAll", {{"type", "boolean"}, {"description", "Replace every match (default false)"}}}}},
            {"required", json::array({"filePath", "oldString", "newString"})}};
  }

 protected:
  // An empty newString is valid and deletes the matched text. Only an absent one is refused, hence
  // the test of the optionals and not of their content.
  std::expected<Plan, std::string> plan(const json& input, const ToolContext& ctx) const override {
    std::string error;
    auto old_text = detail::string_arg(input, "oldString", error);
    auto new_text = detail::string_arg(input, "newString", error);
    if (!error.empty()) return std::unexpected(error);
    if (!old_text || !new_text) return std::unexpected("The 'oldString' and 'newString' parameters are required");
    bool replace_all = false;
    // A null counts as not given and leaves the default of false. Other types are refused, so the
    // string "true" does not pass as a yes.
    if (auto it = input.find("replaceAll"); it != input.end() && !it->is_null()) {
      if (!it->is_boolean()) return std::unexpected("The 'replaceAll' parameter must be a boolean");
      replace_all = it->get<bool>();
    }
    if (new_text->size() > detail::kMaxEditBytes) return std::unexpected("newString is too large (over 10 MB)");
    auto path = detail::target_path(ctx, input, "filePath");
    if (!path) return std::unexpected(path.error());
    auto now = detail::current_text(*path);
    // Unlike the write tool, an edit cannot go on without the old text, so binary files and files
    // over 10 MB end here.
    if (!now) return std::unexpected(now.error());
    Plan p{.file = *path, .relative = relative_display(ctx.directory, *path), .existed = now->exists, .before = now->text};
    // Creates the file, or fills one that exists but is empty. It must come before replace_text,
    // which refuses an empty old text. With newString empty as well, the result is an empty file.
    if (old_text->empty()) {
      if (now->exists && !now->text.empty())
        return std::unexpected("File already exists: " + path->string() +
                               ". Give oldString to change part of it, or use the write tool to replace it.");
      p.after = *new_text;
      return p;
    }
    // current_text reports a missing file as a normal result with exists false, so it has to be
    // turned into an error here. Otherwise the search would run on an empty text and blame
    // oldString.
    if (!now->exists) return std::unexpected("File not found: " + path->string());
    auto replaced = replace_text(now->text, *old_text, *new_text, replace_all);
    if (!replaced) return std::unexpected(replaced.error());
    p.after = std::move(*replaced);
    return p;
  }

  ToolResult written(const Plan& p) const override {
    // The diff is built from the plan's two texts, not by reading the file again, so it shows what
    // this call changed.
    return {.title = p.relative,
            .output = "Edit applied successfully.",
            .metadata = {{"filediff", detail::file_diff(p.relative, p.before, p.after)}, {"diagnostics", json::object()}}};
  }
};

}  // namespace

// The plans live in the locals of each call, so the shared tool object holds no state.
std::shared_ptr<const Tool> make_write_tool() { return std::make_shared<WriteTool>(); }
std::shared_ptr<const Tool> make_edit_tool() { return std::make_shared<EditTool>(); }

}  // namespace agentry::tools
