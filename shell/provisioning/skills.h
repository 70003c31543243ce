#pragma once

// Preinstalled skills: the application's skills archive (or its JSON fallback) copied into the
// agent's skills folder %APPDATA%/zentil/skill.

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

namespace zentil::provisioning {

// The framework's resource directory (the folder that holds `resources/`), or its error text.
using ResourceDirFn = std::function<std::expected<std::filesystem::path, std::string>()>;

// Command `preinstall_skills`: answers the number of skills written. Entries never leave the
// skills folder (no "..", absolute paths, drive letters, backslashes; links are neither
// followed nor created), a file may hold at most 64 MiB and the archive at most 512 MiB.
std::expected<nlohmann::ordered_json, std::string> preinstall_skills(const ResourceDirFn& resource_dir,
                                                                     std::ostream& out = std::cout);

// True when the name counts as SKILL.enc (exactly "skill.enc" ignoring ASCII case).
bool is_skill_enc(std::string_view file_name);

}  // namespace zentil::provisioning
