#pragma once

// Installs a verified update package on Linux: a compressed tar archive of the installed folder.
//
// The archive is unpacked into a new folder beside the installed one; entries that would leave it
// (`..`, absolute paths, drive letters, backslashes), links and special files are refused, and
// entries are capped at 64 MiB each and 512 MiB in all, and at 10,000 in number (folders count). Only a complete unpack that holds the
// expected executable replaces the installed folder, in one atomic exchange; the previous folder
// is kept beside it as "<folder>.update-old" until the new version has started, which removes it.
// On any failure the installed folder is untouched.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zentil::framework::updater {

struct ArchiveLimits {
  std::uint64_t entry_bytes = 64ull << 20;
  std::uint64_t total_bytes = 512ull << 20;
  std::uint64_t entries = 10'000;
};

// Unpacks `archive` into `destination`, which must not exist yet.
std::expected<void, std::string> unpack_package(const std::filesystem::path& archive,
                                                const std::filesystem::path& destination, const ArchiveLimits& limits = {});

// `required` is a path inside the package that must be a regular file (the main executable).
std::expected<void, std::string> install_package(const std::filesystem::path& archive,
                                                 const std::filesystem::path& install_dir, const std::string& required,
                                                 const ArchiveLimits& limits = {});

std::filesystem::path kept_folder(const std::filesystem::path& install_dir);

// Removes the previous version's folder that an install kept. True when one was removed.
bool remove_kept_folder(const std::filesystem::path& install_dir);

}  // namespace zentil::framework::updater
