#pragma once

// Replacing a file whole: readers see the old content or the new, never a part, and after a
// crash or power loss the file holds one of the two.
//
// The bytes go to a new file with a unique name in the same folder, which is flushed to disk
// and renamed over the target; then the folder is flushed so the rename lasts. The target's
// name is replaced as it is: a symbolic link there becomes the new regular file (resolve the
// link first to write through it). The folder must exist. Safe to call from any thread; two
// writers of one file never share a temporary file, the last rename wins.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentil {

struct AtomicWriteOptions {
  // The new file's permission bits in every case (not reduced by the umask).
  std::optional<mode_t> mode;
  // Without `mode`: a regular file already there keeps its permission bits; a new file gets
  // these, reduced by the umask.
  mode_t new_file_mode = 0644;
  // False skips both flushes to disk (still atomic for readers), for records that mean
  // nothing after a power loss, such as the list of running children.
  bool durable = true;
};

// The error is the system's text ("Permission denied (os error 13)"); on failure the target is
// untouched and no temporary file is left behind.
std::expected<void, std::string> write_atomic(const std::filesystem::path& file, std::string_view content,
                                              const AtomicWriteOptions& options = {});

// Replaces `file` whole with a symbolic link to `target`, the same way (not flushed to disk).
std::expected<void, std::string> write_symlink_atomic(const std::filesystem::path& file, const std::string& target);

}  // namespace zentil
