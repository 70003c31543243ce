#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentil::commands {

// Writes the whole file through a temporary file in the same folder and a rename, so readers
// see the old content or the new, never a part. Creates the folder when missing. The error is
// "{reason} (os error {code})".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content);

// "{strerror} (os error {code})" for an errno value.
std::string os_error_text(int code);

}  // namespace zentil::commands
