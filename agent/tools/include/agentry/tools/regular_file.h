#pragma once

// Reading files the model names without ever blocking on a FIFO, device or socket.

#include <expected>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>

#include "zentil/common/fd.h"

namespace agentry::tools {

// A regular file open for reading. Opening never blocks: a FIFO, device or socket (also one
// put in place of a file between a check and the open) is refused with a message for the
// model, since reading one could wait forever or never end.
class RegularFile : public std::istream {
 public:
  static std::expected<std::unique_ptr<RegularFile>, std::string> open(const std::filesystem::path& file);
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  std::uintmax_t size() const { return size_; }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(zentil::Fd fd) : fd_(std::move(fd)) {}

   protected:
    int_type underflow() override;

   private:
    zentil::Fd fd_;
    char data_[64 * 1024];
  };

  RegularFile(zentil::Fd fd, std::uintmax_t size);
  Buffer buffer_;
  std::uintmax_t size_;
};

// Empty when `file` can be opened as a regular file, else why not.
std::optional<std::string> refuse_irregular(const std::filesystem::path& file);

}  // namespace agentry::tools
