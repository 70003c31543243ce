#pragma once

// The tools that only read: read, list, glob and grep.

#include <memory>

#include "agentry/tools/tool.h"

namespace agentry::tools {

std::shared_ptr<const Tool> make_read_tool();
std::shared_ptr<const Tool> make_list_tool();
std::shared_ptr<const Tool> make_glob_tool();
// With `use_ripgrep` false it always searches with its own walk (as when ripgrep is missing).
std::shared_ptr<const Tool> make_grep_tool(bool use_ripgrep = true);

}  // namespace agentry::tools
