#pragma once

#include <memory>

#include "agentry/tools/tool.h"

namespace agentry::tools {

std::shared_ptr<const Tool> make_read_tool();
std::shared_ptr<const Tool> make_list_tool();
std::shared_ptr<const Tool> make_glob_tool();
std::shared_ptr<const Tool> make_grep_tool();

}  // namespace agentry::tools
