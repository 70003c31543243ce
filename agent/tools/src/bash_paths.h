#pragma once

// The folders outside the working directory that a bash command's words name, for the
// permission step of the bash tool.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "agentry/tools/tool.h"

namespace agentry::tools::bash_paths {

// How far the command's globs are expanded before asking: the shell would expand them itself,
// but a permission step must not read the whole file system first.
struct Bounds {
  size_t matches = 4096;    // paths all the command's globs stand for
  size_t entries = 50'000;  // folder entries read
  size_t folders = 16;      // external_directory requests
  std::chrono::milliseconds time{1000};
};

struct OutsidePaths {
  // external_directory requests for the folders outside the working directory that the
  // command's words name (absolute, `~`, `..`, or through a link), one per folder.
  std::vector<PermissionNeed> needs;
  // False when a bound or an abort of the call cut the expansion short: the requests may miss
  // folders, so the command as a whole must not be allowed by the read-only list.
  bool complete = true;
};

OutsidePaths outside_paths(const std::string& command, const ToolContext& ctx, const Bounds& bounds = {});

}  // namespace agentry::tools::bash_paths
