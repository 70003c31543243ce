/*
 * Replaces a file or symbolic link in one step, so a reader sees either the old entry or the
 * complete new one. Both functions build the new entry under a random temporary name in the
 * target's own folder, then rename it over the target, because a rename is atomic only within one
 * file system. After the temporary entry exists, a failure removes it and leaves the target as it
 * was.
 */
#include "zentil/common/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zentil/common/fd.h"
#include "zentil/common/os_error.h"
#include "zentil/common/random_token.h"

namespace zentil {
namespace fs = std::filesystem;

namespace {

// A single write may take only part of the buffer, so this loops until the rest is gone; returns 0
// or the errno.
int write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> write_atomic(const fs::path& file, std::string_view content,
                                              const AtomicWriteOptions& options) {
  std::optional<mode_t> mode = options.mode;
  // An explicit mode wins; otherwise an existing regular file passes on its permission bits, so
  // 0100640 becomes 0640.
  if (struct stat st {}; !mode && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  const fs::path folder = file.parent_path();
  fs::path temp;
  Fd out;
  for (int attempt = 0; !out; ++attempt) {
    std::string name = ".";
    name += file.filename().string();
    name += ".tmp-";
    name += random::token(12);
    temp = folder / name;
    out.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.new_file_mode));
    // Only a name collision is retried, nine attempts in all.
    if (!out && (errno != EEXIST || attempt == 8)) return std::unexpected(os_error_text(errno));
  }
  // The code comes by value because closing and unlinking may change errno.
  auto fail = [&](int code) -> std::expected<void, std::string> {
    out.reset();
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(code));
  };
  if (mode && ::fchmod(out.get(), *mode) != 0) return fail(errno);
  if (const int err = write_all(out.get(), content)) return fail(err);
  if (options.durable && ::fsync(out.get()) != 0) return fail(errno);
  // Closing can report a late write error, so it comes before the rename.
  if (out.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
  // The rename itself lasts once the folder is on disk; the content is already in place.
  if (!options.durable) return {};
  if (Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) ::fsync(dir.get());
  return {};
}

std::expected<void, std::string> write_symlink_atomic(const fs::path& file, const std::string& target) {
  for (int attempt = 0;; ++attempt) {
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" + random::token(12));
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
      if (errno == EEXIST && attempt < 8) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
      // Saved before unlink can overwrite errno.
      const int err = errno;
      ::unlink(temp.c_str());
      return std::unexpected(os_error_text(err));
    }
    return {};
  }
}

}  // namespace zentil
