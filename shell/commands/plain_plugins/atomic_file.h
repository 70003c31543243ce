#pragma once

// Whole-file writes for the plugins: never half a file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zentil/common/os_error.h"

namespace zentil::commands {

// Creates the folder when missing, then zentil::write_atomic: readers see the old content or
// the new, never a part; a file there keeps its mode. The error is "{reason} (os error {code})".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace zentil::commands
