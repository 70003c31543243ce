#pragma once

// Tools that change the project or talk to the user. Each says what it needs allowed
// (`Tool::permissions`) before it runs.

#include <memory>

#include "agentry/tools/tool.h"

namespace agentry::tools {

std::shared_ptr<const Tool> make_write_tool();
std::shared_ptr<const Tool> make_edit_tool();
std::shared_ptr<const Tool> make_apply_patch_tool();
std::shared_ptr<const Tool> make_bash_tool();
std::shared_ptr<const Tool> make_todowrite_tool();
std::shared_ptr<const Tool> make_todoread_tool();
std::shared_ptr<const Tool> make_question_tool();
std::shared_ptr<const Tool> make_webfetch_tool();

// bash output the model reads: head and tail of at most this many characters.
inline constexpr size_t kBashOutputCap = 30'000;

}  // namespace agentry::tools
