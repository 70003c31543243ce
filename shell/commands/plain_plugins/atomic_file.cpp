/*
 * Creates the parent folder before the write, since content cannot be stored under a folder that
 * does not exist; one already there is not an error.
 */
#include "atomic_file.h"

#include "zentil/common/atomic_write.h"

namespace zentil::commands {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return write_atomic(path, content);
}

}  // namespace zentil::commands
