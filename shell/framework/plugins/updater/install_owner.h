#pragma once

// Whether this installation may update itself. An install swaps its whole folder, which only an
// install in a folder the user owns can do; a package manager's install (the .deb under /usr) is
// updated by its package, never in place, even when the user could write there (root).

#include <filesystem>
#include <optional>
#include <string>

namespace zentil::framework::updater {

// The package whose file list (a dpkg "<package>.list" in `dpkg_info`) names `executable`, if any.
std::optional<std::string> owning_package(const std::filesystem::path& executable,
                                          const std::filesystem::path& dpkg_info = "/var/lib/dpkg/info");

// True when `install_dir` and the folder holding it are writable by this process.
bool folder_replaceable(const std::filesystem::path& install_dir);

}  // namespace zentil::framework::updater
