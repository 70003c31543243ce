#pragma once

// What the system prompt tells the model about its surroundings beyond the session folder:
// project instructions (AGENTS.md and the configuration's `instructions`), the skills it may
// load, and, while the user keeps memory on, the notes saved in earlier conversations.

#include <filesystem>
#include <string>

#include "core/app.h"

namespace agentry::runner {

// `~/.config/zentil/memory/state.json` as the page writes it: `memoryEnabled`, on when the
// file or the member is missing (the page's own default).
bool memory_enabled(const Paths& paths);
// The notes the memory tool appends to.
std::filesystem::path memory_file(const Paths& paths);

// The sections for a session's directory, each under a heading; empty when there is nothing.
std::string project_context(App& app, const std::string& directory);

}  // namespace agentry::runner
