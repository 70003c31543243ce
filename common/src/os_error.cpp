#include "zentil/common/os_error.h"

#include <cstring>

namespace zentil {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace zentil
