#pragma once

// Tools whose knowledge lives outside the session folder: the skills installed for the user,
// sub-agents run in child sessions, and the user's memory file. Each takes what it needs as a
// function, so the tools library stays free of the server's types.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agentry/tools/tool.h"

namespace agentry::tools {

struct SkillInfo {
  std::string name;
  std::string description;
  std::string body;  // SKILL.md after its front matter
  std::filesystem::path location;
};

// `skill {name}`: the skill's instructions, its folder and the files in it. Names are looked up
// among the skills `skills` gives for the session's directory only; one with a path character is
// refused outright.
std::shared_ptr<const Tool> make_skill_tool(
    std::function<std::vector<SkillInfo>(const std::filesystem::path& directory)> skills);

// Runs `task {description, prompt, subagent_type}`; `agents` describes the sub-agents offered.
using TaskRunner = std::function<std::expected<ToolResult, std::string>(const nlohmann::json& input, const ToolContext& ctx)>;
std::shared_ptr<const Tool> make_task_tool(TaskRunner run, std::function<std::string()> agents);

// `memory {content}`: appends a dated note to the memory file (created with its folder).
std::shared_ptr<const Tool> make_memory_tool(std::filesystem::path file);

}  // namespace agentry::tools
