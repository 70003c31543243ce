#pragma once

// The demo project: copied once from the application's resources into
// %USERPROFILE%/Documents/ZentilDemo, after which it belongs to the user.

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <iostream>
#include <string>

#include "skills.h"

namespace zentil::provisioning {

inline constexpr const char* kDemoMarker = ".zentil-demo";

// Command `copy_demo_workspace`: answers the demo folder's path. A folder with the marker is
// complete and left alone. A folder without it that holds only files of the demo (an
// interrupted copy) is completed in place; one that holds anything else is first moved aside
// to "ZentilDemo.bak-<unix seconds>", so that none of the user's files is overwritten. The
// marker is copied last, so a partial copy is never taken for a complete one.
std::expected<nlohmann::ordered_json, std::string> copy_demo_workspace(const ResourceDirFn& resource_dir,
                                                                       std::ostream& out = std::cout);

// Command `check_demo_exists`: the demo folder's path when anything exists there, else null.
std::expected<nlohmann::ordered_json, std::string> check_demo_exists();

// Copies the tree below `source` into the existing folder `destination`, replacing files of the
// same name. Links to folders are not followed, and nothing deeper than 64 levels is copied.
std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

}  // namespace zentil::provisioning
