/*
 * Provides three tools that work on injected parts: a skill lookup, a sub-agent runner with its
 * agent list, and the path of a notes file. The skill tool finds a skill by name and returns its
 * text with a file listing, while the task tool passes its input straight to the runner. The
 * memory tool works in two steps: permissions builds the line and stores it under the call id, and
 * execute later takes that line and appends it to the file. That map is the only state the tools
 * here change between calls, and a mutex guards it.
 */
#include "agentry/tools/project_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <cctype>
#include <ctime>

#include "tool_support.h"
#include "zentil/common/fd.h"

namespace agentry::tools {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Ends the folder walk as well as the listing. The files are sorted after the walk, so in a larger
// folder these are the first 200 the iterator met, not the first 200 by name.
constexpr size_t kMaxListedFiles = 200;

// Accepts 1 to 128 bytes of letters, digits, '-', '_' and '.', without two dots in a row:
// "my-skill.v2" passes, "a/b" and "a..b" do not. The lambda takes unsigned char because
// std::isalnum is undefined for negative values.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
  }) && name.find("..") == std::string::npos;
}

class SkillTool final : public Tool {
 public:
  using Lookup = std::function<std::vector<SkillInfo>(const fs::path& directory)>;
  explicit SkillTool(Lookup skills) : skills_(std::move(skills)) {}
  std::string name() const override { return "skill"; }
  std::string description() const override {
    return "Load a skill: its instructions, its folder and the files in it. Use it when a skill listed in the "
           "system prompt fits the task, then follow the instructions it returns.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties", {{"name", {{"type", "string"}, {"description", "The skill's name, as listed"}}}}},
            {"required", {"name"}}};
  }
  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    std::string error;
    const auto name = detail::string_arg(input, "name", error);
    if (!error.empty()) return std::unexpected(error);
    if (!name || name->empty()) return std::unexpected("The 'name' parameter is required");
    if (!plain_name(*name)) return std::unexpected("Invalid skill name: " + *name);
    // The lookup runs on every call with the current directory. The requested name is only
    // compared with the results; the folder comes from the matching entry and is never built from
    // the name.
    const auto skills = skills_(ctx.directory);
    const auto it = std::find_if(skills.begin(), skills.end(), [&](const SkillInfo& s) { return s.name == *name; });
    if (it == skills.end()) {
      std::string names;
      for (const auto& s : skills) names += (names.empty() ? "" : ", ") + s.name;
      return std::unexpected("Skill not found: " + *name + ". Available skills: " + (names.empty() ? "none" : names));
    }
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be opened sets ec and the loop does not start, so the skill is still
    // returned, with an empty file list.
    for (fs::recursive_directory_iterator walk(it->location, fs::directory_options::none, ec), end;
         !ec && walk != end && files.size() < kMaxListedFiles; walk.increment(ec)) {
      // Links are left out, whether they point to a file or a folder, so the walk cannot leave the
      // skill folder through one or run in a circle.
      if (walk->is_symlink(ec)) {
        if (walk->is_directory(ec)) walk.disable_recursion_pending();
        continue;
      }
      if (walk->is_regular_file(ec)) files.push_back(fs::relative(walk->path(), it->location, ec).generic_string());
    }
    // Directory order is unspecified; sorting keeps the output the same from call to call.
    std::sort(files.begin(), files.end());
    std::string output = "## Skill: " + it->name + "\n\n" + it->body;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    // The trailing newlines of the body are gone by now, so exactly one blank line separates it
    // from this part.
    output += "\n\nSkill folder: " + it->location.string() + "\nFiles in the folder:";
    for (const auto& f : files) output += "\n- " + f;
    ToolResult result;
    result.title = it->name;
    result.output = std::move(output);
    result.metadata = {{"name", it->name}, {"dir", it->location.string()}};
    return result;
  }

 private:
  Lookup skills_;
};

class TaskTool final : public Tool {
 public:
  TaskTool(TaskRunner run, std::function<std::string()> agents) : run_(std::move(run)), agents_(std::move(agents)) {}
  std::string name() const override { return "task"; }
  // The agent list is fetched each time the description is asked for, so it follows changes in the
  // callback's answer. Without a callback the list is empty.
  std::string description() const override {
    return "Hand a self-contained piece of work to a sub-agent, which works in a session of its own and answers "
           "with its final report. Give it a short description and a complete prompt: it sees nothing of this "
           "conversation.\n\nSub-agents:\n" +
           (agents_ ? agents_() : std::string());
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"description", {{"type", "string"}, {"description", "A short (3-5 words) description of the work"}}},
              {"prompt", {{"type", "string"}, {"description", "The whole task for the sub-agent"}}},
              {"subagent_type", {{"type", "string"}, {"description", "Which sub-agent does the work"}}}}},
            {"required", {"description", "prompt", "subagent_type"}}};
  }
  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    // The required fields are not checked here; the runner gets the input as it came.
    return run_(input, ctx);
  }

 private:
  TaskRunner run_;
  std::function<std::string()> agents_;
};

// The date is in local time, as "2031-04-09": ten characters and the terminator fit the buffer.
// localtime_r fills a local struct, where localtime would share a static one between threads.
std::string today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

class MemoryTool final : public Tool {
 public:
  explicit MemoryTool(fs::path file) : file_(std::move(file)) {}
  std::string name() const override { return "memory"; }
  std::string kind() const override { return "memory"; }  // a user's `memory: deny` hides it
  std::string description() const override {
    return "Save a lasting note about the user (preferences, facts about their work, standing instructions) to "
           "the memory that every future conversation sees. Save only what stays useful; never secrets.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties", {{"content", {{"type", "string"}, {"description", "The note, one or a few lines"}}}}},
            {"required", {"content"}}};
  }
  // Every later conversation reads the notes, so each one is shown to the user, as the exact
  // line it adds, before it is written.
  std::expected<std::vector<PermissionNeed>, std::string> permissions(const json& input,
                                                                     const ToolContext& ctx) const override {
    auto line = line_for(input);
    if (!line) return std::unexpected(line.error());
    {
      std::lock_guard lock(asked_mutex_);
      // Calls that were asked about but never executed leave their line behind, so the map is
      // emptied at 64 entries. A call still waiting then loses its stored line, and execute uses
      // the one it builds itself.
      if (asked_.size() >= 64) asked_.clear();
      asked_[ctx.call_id] = *line;
    }
    std::string shown = *line;
    // line_for ends every line with a newline, so this removes just that and never part of the
    // note.
    shown.pop_back();
    return std::vector<PermissionNeed>{{.kind = "memory",
                                        .patterns = {shown},
                                        .always = {},
                                        .metadata = {{"line", shown}, {"filepath", file_.string()}}}};
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    auto line = line_for(input);
    if (!line) return std::unexpected(line.error());
    {
      // The line the user was shown, even when the date changed while they looked at it.
      std::lock_guard lock(asked_mutex_);
      // Taken out on use, so a stored line serves one execution. With no entry for this call id,
      // the line built above stands.
      if (auto it = asked_.find(ctx.call_id); it != asked_.end()) {
        line = it->second;
        asked_.erase(it);
      }
    }
    // The result is not looked at: if the folder is still missing, the open below fails and
    // reports it.
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    // O_APPEND puts each write at the current end of the file, so earlier notes are kept even when
    // another process adds one. O_NOFOLLOW makes the open fail if the file itself is a link, and a
    // new file is readable by its owner only.
    zentil::Fd fd{::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!fd) return std::unexpected("Cannot open the memory file " + file_.string());
    // A short write counts as a failure. The close is checked too, because some file systems
    // report a write error only then.
    const bool ok = ::write(fd.get(), line->data(), line->size()) == static_cast<ssize_t>(line->size()) && fd.close() == 0;
    if (!ok) return std::unexpected("Cannot write the memory file " + file_.string());
    ToolResult result;
    result.title = "Saved to memory";
    result.output = "Saved to memory: " + line->substr(0, line->size() - 1);
    return result;
  }

 private:
  // "- <date>: <note>\n", the note on one line.
  static std::expected<std::string, std::string> line_for(const json& input) {
    std::string error;
    auto content = detail::string_arg(input, "content", error);
    if (!error.empty()) return std::unexpected(error);
    if (!content || content->find_first_not_of(" \t\r\n") == std::string::npos)
      return std::unexpected("The 'content' parameter is required");
    // size() counts bytes, so accented letters in UTF-8 use up more than one each.
    if (content->size() > 4000) return std::unexpected("A memory note is limited to 4000 characters");
    // Line breaks become spaces so that one note stays one line and cannot pass for several
    // entries; "a\r\nb" turns into "a  b", with two spaces.
    std::replace(content->begin(), content->end(), '\n', ' ');
    std::replace(content->begin(), content->end(), '\r', ' ');
    return "- " + today() + ": " + *content + "\n";
  }

  fs::path file_;
  // Both are mutable because permissions and execute are const yet have to record and remove
  // lines.
  mutable std::mutex asked_mutex_;
  mutable std::map<std::string, std::string> asked_;  // call id -> the line shown
};

}  // namespace

std::shared_ptr<const Tool> make_skill_tool(
    std::function<std::vector<SkillInfo>(const std::filesystem::path& directory)> skills) {
  return std::make_shared<SkillTool>(std::move(skills));
}

std::shared_ptr<const Tool> make_task_tool(TaskRunner run, std::function<std::string()> agents) {
  return std::make_shared<TaskTool>(std::move(run), std::move(agents));
}

// The same instance has to serve permissions and execute of a call, since the line shown is kept
// inside it.
std::shared_ptr<const Tool> make_memory_tool(std::filesystem::path file) {
  return std::make_shared<MemoryTool>(std::move(file));
}

}  // namespace agentry::tools
