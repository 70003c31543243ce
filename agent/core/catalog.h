#pragma once

// Skills, agents and slash commands as the server lists them, read from the user's folders, a
// project's own folder and the configuration. Reading never follows a project's links.

#include <filesystem>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/json_io.h"

namespace agentry {

// A skill folder `skill/<name>/` with its SKILL.md.
struct Skill {
  std::string name;         // the folder's name; the slash command
  std::string description;  // from the front matter
  std::string body;         // SKILL.md after the front matter
  std::filesystem::path location;
};

// Skills under `dir`: folders holding a SKILL.md, by name.
std::vector<Skill> scan_skills(const std::filesystem::path& dir);

// A project's own skills, `<root>/.zentil/skill/<name>/SKILL.md`. The folder comes with the
// project (a cloned repository, say), so it is read warily: no symbolic link is followed, names
// are letters, digits, `.`, `_` and `-` (not leading `.` or `-`), and a SKILL.md over 256 KiB
// is skipped.
std::vector<Skill> scan_project_skills(const std::filesystem::path& root);

// The project's skills with the user's ones whose names they do not take, by name.
std::vector<Skill> merge_skills(const std::vector<Skill>& project, const std::vector<Skill>& user);

// Writes `dir/<name>/SKILL.md`; the front matter carries the name and the description. Refuses
// names outside [A-Za-z0-9-] (400), an existing folder (409) and more than 8 MB of text (413).
Outcome<Skill> create_skill(const std::filesystem::path& dir, const std::string& name,
                            const std::string& description, const std::string& content);

// The built-in agents with the configuration's `agent` entries merged over them.
json list_agents(const json& config);

// Command files `dir/<name>.md`: front matter `description`, `agent`, `model`, `subtask`; the
// rest is the template.
json scan_command_files(const std::filesystem::path& dir);

// The built-in commands (`init`, `review`), then command files, then the configuration's
// commands (each replacing one of the same name), all `source` "command"; then the skills
// (`source` "skill").
json list_commands(const json& config, const std::vector<Skill>& skills, const json& command_files = json::array());

}  // namespace agentry
