/*
 * Reads Markdown files with a front matter block, and configuration JSON, into the skills, agents
 * and commands a server lists, and writes new skill folders. Both skill scans, the command scan
 * and skill creation go through the same front matter splitter. Skills from a project pass
 * stricter checks than those from the user's folder before the two lists are merged by name.
 * Agents and commands start from built-in JSON, then take in the configuration: an agent entry
 * changes single keys, while a command replaces the earlier one whole. No state is kept between
 * calls, so each call reads the disk or its arguments afresh.
 */
#include "core/catalog.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "zentil/common/log.h"

namespace agentry {
namespace {

struct FrontMatter {
  // Pairs stay in file order with duplicates kept. The scans assign them in turn, so the last
  // `description` wins.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool present = false;
};

// Given "---\nname: x\n---\n\nHi" this yields the field name=x and the body "Hi". Text without
// both an opening and a closing "---" line comes back whole as the body, with no fields.
FrontMatter split_front_matter(const std::string& text) {
  FrontMatter out;
  out.body = text;
  if (text.rfind("---\n", 0) != 0 && text.rfind("---\r\n", 0) != 0) return out;
  const size_t start = text.find('\n') + 1;
  size_t pos = start;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Files with CRLF line ends leave a carriage return here, which would keep the closing line
    // from matching "---".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "---") {
      out.present = true;
      // The closing line may be the last thing in the text, with no line break after it; the body
      // is then empty.
      out.body = end < text.size() ? text.substr(end + 1) : std::string();
      while (!out.body.empty() && (out.body.front() == '\n' || out.body.front() == '\r'))
        out.body.erase(0, 1);
      return out;
    }
    // Only the first colon splits, so "description: a: b" gives the value "a: b". A line without a
    // colon is ignored.
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::string key = line.substr(0, colon), value = line.substr(colon + 1);
      // For a value of blanks alone the search returns npos, and erasing that many characters
      // empties it.
      value.erase(0, value.find_first_not_of(" \t"));
      // One matching pair of quotes is removed and escapes inside are left as written. The size
      // check keeps a lone quote character from counting as both ends.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      out.fields.emplace_back(std::move(key), std::move(value));
    }
    pos = end + 1;
  }
  // The pairs gathered so far came from ordinary text, so they must not reach the caller as
  // fields.
  out.fields.clear();
  out.body = text;  // no closing line: not front matter after all
  return out;
}

// The name is taken as written in the content, so it has to pass safe_relative before it is joined
// to a folder.
struct BundledFile {
  std::string name;
  std::string text;
};

// Skills shared from the catalogue carry their other files after SKILL.md, each as
// "\n\n<!-- file: NAME -->\n```ext\nTEXT\n```". Splits them back apart.
std::string split_bundled_files(const std::string& content, std::vector<BundledFile>& files) {
  static const std::string kMarker = "\n\n<!-- file: ";
  size_t pos = content.find(kMarker);
  // Without a marker `pos` is npos, so this takes the whole content and the loop does not run.
  const std::string main = content.substr(0, pos);
  while (pos != std::string::npos) {
    const size_t name_start = pos + kMarker.size();
    const size_t name_end = content.find(" -->\n", name_start);
    if (name_end == std::string::npos) break;
    // " -->\n" is 5 characters long, so `name_end + 5` is the start of the next line, which must
    // open with the fence. The search finds the end of that line, past any language tag.
    const size_t fence_end = content.find('\n', name_end + 5);
    if (fence_end == std::string::npos || content.compare(name_end + 5, 3, "```") != 0) break;
    // The block ends at a closing fence that is followed by the next block or the end.
    size_t close = content.find("\n```", fence_end);
    size_t next = std::string::npos;
    while (close != std::string::npos) {
      // Skips the 4 characters of "\n```". A fence inside the file's own text is followed by
      // neither the end nor a marker, so the search moves on to the next one.
      const size_t after = close + 4;
      // The end of the content, blank lines after the fence included.
      if (content.find_first_not_of(" \t\r\n", after) == std::string::npos) break;
      if (content.compare(after, kMarker.size(), kMarker) == 0) {
        next = after;
        break;
      }
      close = content.find("\n```", close + 1);
    }
    if (close == std::string::npos) break;
    // The line break after the opening fence and the one before the closing fence belong to the
    // wrapping, not to the file.
    files.push_back({content.substr(name_start, name_end - name_start),
                     content.substr(fence_end + 1, close - fence_end - 1)});
    // After the last block `next` is still npos, which ends the loop.
    pos = next;
  }
  // When no block was split off, the content is kept whole, even if it holds text that looks like
  // a marker.
  return files.empty() ? content : main;
}

// A bundled file name stays inside its skill folder.
bool safe_relative(const std::string& name) {
  // A leading slash matters because joining an absolute path to a folder with `/` discards the
  // folder.
  if (name.empty() || name.size() > 255 || name.front() == '/' ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos ||
      name.find(':') != std::string::npos)
    return false;
  // "docs/a.md" passes and "docs/../../a" does not. A trailing slash gives an empty last part, so
  // a name that denotes a folder is refused too.
  for (const auto& part : std::filesystem::path(name))
    if (part == ".." || part == "." || part.empty()) return false;
  // create_skill writes SKILL.md itself, with front matter it builds, so a bundled file may not
  // claim that name.
  return name != "SKILL.md";
}

// Keeps a description on its single front matter line, where a line break could start another
// field or close the block early. A CRLF pair becomes two spaces.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// The base that list_agents lays the configuration over; an entry is matched by `name`, so
// renaming one here detaches configuration written for it.
json builtin_agents() {
  return json::array({
      {{"name", "build"}, {"description", "The default agent: plans and makes changes."},
       {"mode", "primary"}, {"builtIn", true}},
      {{"name", "plan"}, {"description", "Plans without changing files."},
       {"mode", "primary"}, {"builtIn", true},
       {"permission", {{"edit", "deny"}, {"write", "deny"}, {"bash", "ask"}}}},
      {{"name", "general"}, {"description", "Researches multi-step questions."},
       {"mode", "subagent"}, {"builtIn", true}},
      {{"name", "explore"}, {"description", "Explores the project without changing it."},
       {"mode", "subagent"}, {"builtIn", true}},
      {{"name", "title"}, {"mode", "primary"}, {"hidden", true}, {"builtIn", true}},
      {{"name", "summary"}, {"mode", "primary"}, {"hidden", true}, {"builtIn", true}},
      {{"name", "compaction"}, {"mode", "primary"}, {"hidden", true}, {"builtIn", true}},
  });
}

// Splits at the first slash only: "a/b/c" gives provider "a" and model "b/c". A value that is not
// a string, has no slash or starts with one gives null, which the caller treats as no model.
json model_ref(const json& value) {
  if (!value.is_string()) return nullptr;
  const auto text = value.get<std::string>();
  const auto slash = text.find('/');
  if (slash == std::string::npos || slash == 0) return nullptr;
  return {{"providerID", text.substr(0, slash)}, {"modelID", text.substr(slash + 1)}};
}

}  // namespace

// A missing or unreadable folder sets `ec` and yields an empty list rather than an error. Unlike
// the project scan, this one accepts a folder reached through a link and does not restrict names.
std::vector<Skill> scan_skills(const std::filesystem::path& dir) {
  std::vector<Skill> skills;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    const auto file = it->path() / "SKILL.md";
    auto text = read_file(file);
    if (!text) continue;
    auto front = split_front_matter(*text);
    // The name comes from the folder; a `name` field in the front matter has no effect.
    Skill skill{it->path().filename().string(), "", front.body, it->path()};
    for (const auto& [key, value] : front.fields)
      if (key == "description") skill.description = value;
    skills.push_back(std::move(skill));
  }
  // Directory iteration has no defined order, so sorting keeps the list stable between calls.
  std::sort(skills.begin(), skills.end(),
            [](const Skill& a, const Skill& b) { return a.name < b.name; });
  return skills;
}

namespace {

constexpr std::uintmax_t kMaxProjectSkillFile = 256 * 1024;

// "v1.2_x" passes; ".git", "-x" and "a..b" do not. The empty check comes first because front() on
// an empty string is undefined.
bool project_skill_name(const std::string& name) {
  if (name.empty() || name.size() > 128 || name.front() == '.' || name.front() == '-') return false;
  // The character is taken as unsigned because isalnum is undefined for negative values, which
  // bytes of non-ASCII names can be.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '_' || c == '.';
         }) &&
         name.find("..") == std::string::npos;
}

// symlink_status describes the link itself, so a link to a directory is not a directory here. A
// missing path or a failed lookup also gives false.
bool real_directory(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory;
}

}  // namespace

std::vector<Skill> scan_project_skills(const std::filesystem::path& root) {
  std::vector<Skill> skills;
  const auto dir = root / ".zentil" / "skill";
  // Both levels are checked, since a link at either one would lead the scan out of the project.
  // `root` itself is taken as the caller gives it.
  if (!real_directory(root / ".zentil") || !real_directory(dir)) return skills;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code fe;
    const auto file = it->path() / "SKILL.md";
    // Read before the checks below because the warning also depends on it.
    const auto status = std::filesystem::symlink_status(file, fe);
    // The size is asked for only once the file is known to be regular, and exactly 262144 bytes
    // still passes. `fe` is tested last so that it reflects the size lookup.
    if (!project_skill_name(name) || !real_directory(it->path()) || status.type() != std::filesystem::file_type::regular ||
        std::filesystem::file_size(file, fe) > kMaxProjectSkillFile || fe) {
      // An entry that simply has no SKILL.md is passed over quietly; one that has it but breaks a
      // rule is logged, so its absence from the list can be explained.
      if (status.type() != std::filesystem::file_type::not_found)
        zentil::log::warn("agentry: skipping the project skill folder ", it->path().string());
      continue;
    }
    auto text = read_file(file);
    if (!text) continue;
    auto front = split_front_matter(*text);
    Skill skill{name, "", front.body, it->path()};
    // Fields are split at line feeds, but a carriage return inside a value can remain, so it is
    // flattened here.
    for (const auto& [key, value] : front.fields)
      if (key == "description") skill.description = one_line(value);
    skills.push_back(std::move(skill));
  }
  std::sort(skills.begin(), skills.end(), [](const Skill& a, const Skill& b) { return a.name < b.name; });
  return skills;
}

// With `lint` in the project and `lint` and `test` from the user, the result is the project's
// `lint` and the user's `test`. Names are compared exactly, including case.
std::vector<Skill> merge_skills(const std::vector<Skill>& project, const std::vector<Skill>& user) {
  std::vector<Skill> out = project;
  for (const auto& skill : user)
    if (std::none_of(project.begin(), project.end(), [&](const Skill& p) { return p.name == skill.name; }))
      out.push_back(skill);
  std::sort(out.begin(), out.end(), [](const Skill& a, const Skill& b) { return a.name < b.name; });
  return out;
}

// Every check on the name, size, existing folder and bundled file names runs before the first
// write, so a refused request leaves the disk as it was.
Outcome<Skill> create_skill(const std::filesystem::path& dir, const std::string& name,
                            const std::string& description, const std::string& content) {
  // No leading hyphen, as in the project scan: such a name reads as an option on a command line.
  static const std::regex valid("[A-Za-z0-9][A-Za-z0-9-]*");
  // The length is tested first, so the regular expression only runs on short names.
  if (name.size() > 128 || !std::regex_match(name, valid))
    return std::unexpected(bad_request(
        "Invalid skill name \"" + name + "\": use letters, digits and hyphens only"));
  // Far above any real skill (the catalogue takes folders of up to 5 MB), far below the body limit.
  constexpr std::size_t kMaxSkillText = 8 * 1024 * 1024;
  // Counts the content, bundled files included, together with the description; exactly 8388608
  // bytes is still accepted.
  if (content.size() + description.size() > kMaxSkillText)
    return std::unexpected(Failure{413, "PayloadTooLargeError", "Skill \"" + name + "\" is larger than 8 MB"});
  const auto folder = dir / name;
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) {
    Failure f{409, "SkillAlreadyExistsError", "Skill \"" + name + "\" already exists"};
    f.data["name"] = name;
    return std::unexpected(f);
  }
  std::vector<BundledFile> files;
  const std::string main = split_bundled_files(content, files);
  // All names are checked before any file is written, so one bad name cannot leave a half-written
  // folder.
  for (const auto& file : files)
    if (!safe_relative(file.name))
      return std::unexpected(bad_request("Invalid file name in skill \"" + name + "\": " + file.name));
  auto front = split_front_matter(main);
  // The name and description come from the arguments and win over those in the content. Other
  // fields are carried over: "name: old" and "license: MIT" saved as `lint` become "name: lint",
  // the new description and "license: MIT".
  std::string head = "---\nname: " + name + "\ndescription: " + one_line(description) + "\n";
  for (const auto& [key, value] : front.fields)
    if (key != "name" && key != "description") head += key + ": " + value + "\n";
  // split_front_matter drops this blank line again on reading, so it does not become part of the
  // body.
  head += "---\n\n";
  for (const auto& file : files)
    if (auto r = write_file_atomic(folder / file.name, file.text); !r)
      return std::unexpected(unknown_error("Cannot write skill \"" + name + "\": " + r.error()));
  // SKILL.md last: a folder without it is not listed as a skill.
  if (auto r = write_file_atomic(folder / "SKILL.md", head + front.body); !r)
    return std::unexpected(unknown_error("Cannot write skill \"" + name + "\": " + r.error()));
  return Skill{name, one_line(description), front.body, folder};
}

// An entry such as {"plan": {"color": "red"}} keeps the built-in description and permissions and
// adds the colour. A name that is not built in becomes a new agent.
json list_agents(const json& config) {
  json agents = builtin_agents();
  if (!config.is_object() || !config.contains("agent") || !config["agent"].is_object())
    return agents;
  for (const auto& [name, entry] : config["agent"].items()) {
    if (!entry.is_object()) continue;
    auto it = std::find_if(agents.begin(), agents.end(),
                           [&](const json& a) { return a["name"] == name; });
    // Disabling a built-in removes it from the list; disabling an unknown name has no effect. The
    // entry's other keys are not looked at.
    if (entry.value("disable", false)) {
      if (it != agents.end()) agents.erase(it);
      continue;
    }
    // Works on a copy. A new agent gets mode "all" unless the entry sets its own.
    json agent = it != agents.end() ? *it : json{{"name", name}, {"mode", "all"}};
    // Each key is replaced whole, not merged: a `permission` given for `plan` takes the place of
    // the entire built-in one, its edit and write rules included.
    for (const char* key : {"description", "mode", "hidden", "color", "prompt", "permission"})
      if (entry.contains(key)) agent[key] = entry[key];
    if (auto model = model_ref(entry.value("model", json())); !model.is_null())
      agent["model"] = model;
    // `it` is still valid here because nothing has added to or removed from `agents` since the
    // search; keep any such change after this point.
    if (it != agents.end()) *it = agent;
    else agents.push_back(agent);
  }
  return agents;
}

json scan_command_files(const std::filesystem::path& dir) {
  json out = json::array();
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md" && it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string name = file.stem().string();
    // The name is the file name without ".md"; one holding a space or tab, such as "my cmd.md", is
    // left out.
    if (name.empty() || name.find_first_of(" \t") != std::string::npos) continue;
    auto text = read_file(file);
    if (!text) continue;
    // A file without front matter becomes a command whose template is its whole text.
    auto front = split_front_matter(*text);
    json command = {{"name", name}, {"template", front.body}};
    for (const auto& [key, value] : front.fields) {
      // Other fields are ignored. `subtask` becomes a boolean that is true only for the exact text
      // "true"; "True" or "yes" gives false.
      if (key == "description" || key == "agent" || key == "model") command[key] = value;
      else if (key == "subtask") command[key] = value == "true";
    }
    out.push_back(std::move(command));
  }
  return out;
}

namespace {

json builtin_commands() {
  return json::array({
      {{"name", "init"},
       {"description", "Create or update AGENTS.md for this project"},
       {"template",
        "Look through this project and write an AGENTS.md file at its root for the agents that work here "
        "later. Cover how to build, test and run it (commands, including how to run a single test), the "
        "layout of the code, and the conventions to follow (style, naming, error handling). Keep it short, "
        "about 20 to 40 lines. If an AGENTS.md exists already, improve it rather than starting over.\n\n"
        "$ARGUMENTS"}},
      {{"name", "review"},
       {"description", "Review the uncommitted changes"},
       {"template",
        "Review the changes in this project that are not yet committed (`git status`, `git diff`, and "
        "`git diff --cached`), or the commit, branch or files named here: $ARGUMENTS\n\nLook for bugs, "
        "unsafe handling of input, missing tests and unclear code. Report what you find by file and line, "
        "most serious first. Do not change any files."}},
  });
}

// Replaces in place, so the command keeps its position in the list. Nothing of the old one
// survives: a configured `review` with only a description no longer has the built-in template.
void put_command(json& commands, json command) {
  for (auto& existing : commands)
    if (existing["name"] == command["name"]) {
      existing = std::move(command);
      return;
    }
  commands.push_back(std::move(command));
}

}  // namespace

// The order of the steps sets precedence: a later source replaces an earlier one through
// put_command, so the configuration must come after the command files.
json list_commands(const json& config, const std::vector<Skill>& skills, const json& command_files) {
  json commands = json::array();
  for (auto command : builtin_commands()) {
    command["source"] = "command";
    commands.push_back(std::move(command));
  }
  for (const auto& file : command_files) {
    json command = file;
    command["source"] = "command";
    put_command(commands, std::move(command));
  }
  if (config.is_object() && config.contains("command") && config["command"].is_object()) {
    for (const auto& [name, entry] : config["command"].items()) {
      if (!entry.is_object()) continue;
      json command = {{"name", name}, {"source", "command"}};
      for (const char* key : {"description", "template", "agent", "model", "subtask"})
        if (entry.contains(key)) command[key] = entry[key];
      put_command(commands, std::move(command));
    }
  }
  // Skills are appended without put_command, so a skill sharing a command's name is listed beside
  // it, and `source` tells them apart.
  for (const auto& skill : skills)
    commands.push_back({{"name", skill.name},
                        {"description", skill.description},
                        {"source", "skill"},
                        {"location", skill.location.string()}});
  return commands;
}

}  // namespace agentry
