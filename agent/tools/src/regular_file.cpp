/*
 * Opens a path for reading only when it names a regular file, and serves its bytes as a
 * std::istream over the raw descriptor. RegularFile::open tests the type by path, opens, then
 * tests the open descriptor again before building the stream. refuse_irregular goes through the
 * same open and keeps just the error, so its answer matches what a real read would meet.
 */
#include "agentry/tools/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zentil/common/fd.h"
#include "zentil/common/os_error.h"

namespace agentry::tools {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

std::string not_regular(const std::filesystem::path& file, mode_t mode) {
  return "Cannot read " + file.string() + ": it is " + kind_of(mode) + ", not a regular file";
}

}  // namespace

// Refills data_ with one read() once the buffered bytes are used up, repeating it when a signal
// interrupts. End of file and a read error both end the stream as eof.
RegularFile::Buffer::int_type RegularFile::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    const ssize_t n = ::read(fd_.get(), data_, sizeof data_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return traits_type::eof();
    setg(data_, data_, data_ + n);
    return traits_type::to_int_type(*gptr());
  }
}

// The istream base is built before buffer_ exists, so it starts with a null buffer; rdbuf() then
// attaches the real one and clears the error state that null left behind.
RegularFile::RegularFile(zentil::Fd fd, std::uintmax_t size) : std::istream(nullptr), buffer_(std::move(fd)), size_(size) {
  rdbuf(&buffer_);
}

std::expected<std::unique_ptr<RegularFile>, std::string> RegularFile::open(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return std::unexpected("Cannot open file: " + file.string() + ": " + zentil::os_error_text(errno));
  // Tested before opening, because merely opening a device or FIFO can block or have side effects.
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(file, st.st_mode));
  // O_NONBLOCK: a FIFO swapped in after the check must not hold the open.
  zentil::Fd fd{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (!fd) return std::unexpected("Cannot open file: " + file.string() + ": " + zentil::os_error_text(errno));
  // The path may name something else by now; fstat describes what was really opened.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(not_regular(file, st.st_mode));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<RegularFile>(new RegularFile(std::move(fd), static_cast<std::uintmax_t>(st.st_size)));
}

std::optional<std::string> refuse_irregular(const std::filesystem::path& file) {
  auto opened = RegularFile::open(file);
  if (!opened) return opened.error();
  return std::nullopt;
}

}  // namespace agentry::tools
