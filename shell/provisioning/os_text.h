#pragma once

// The texts with which failures of the operating system reach the page: the system's message
// followed by " (os error N)" (zentil::os_error_text), and the two texts of an unreadable
// environment variable.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "zentil/common/os_error.h"

namespace zentil::provisioning {

// The variable's value, or "environment variable not found" / "environment variable was not
// valid unicode: \"…\"". An empty value counts as not found: joined with a relative file name
// it would name a file in whatever folder the application was started from.
std::expected<std::string, std::string> env_var(const char* name);

// A path as text for the page; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zentil::provisioning
