/*
 * Replaces a file by filling a uniquely named sibling, flushing it and renaming it over the
 * target. The order carries the guarantee: fsync comes before rename, so a crash does not leave
 * the final name on data that never reached the disk. Once the temporary file is open, a failure
 * up to and including the rename removes it.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zentil::commands {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  auto tmp = path;
  // Process id and counter keep concurrent writers apart: the third write of process 41 uses
  // ".tmp-41-2".
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // Takes the code as a value because close and unlink may overwrite errno.
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(code));
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(code));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(code));
  }
  // Make the rename itself durable.
  const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place, so a folder that cannot be opened or synced is not
  // reported.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zentil::commands
