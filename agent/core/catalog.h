#pragma once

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

// Writes `dir/<name>/SKILL.md`; the front matter carries the name and the description.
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
