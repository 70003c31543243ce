#pragma once

// The folders outside the working directory that a bash command's words name, for the
// permission step of the bash tool.

#include <string>
#include <vector>

#include "agentry/tools/tool.h"

namespace agentry::tools::bash_paths {

// external_directory requests for the folders outside the working directory that the
// command's words name (absolute, `~`, `..`, or through a link), one per folder.
std::vector<PermissionNeed> outside_needs(const std::string& command, const ToolContext& ctx);

}  // namespace agentry::tools::bash_paths
