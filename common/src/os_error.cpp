#include "zentil/common/os_error.h"

#include <cstring>

namespace zentil {

namespace {

// strerror_r in either shape: GNU gives back the text (not always in `buffer`), XSI fills
// `buffer` and gives back 0.
[[maybe_unused]] const char* text_of(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* text_of(int xsi, const char* buffer) { return xsi == 0 ? buffer : nullptr; }

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  const char* text = text_of(::strerror_r(error_number, buffer, sizeof buffer), buffer);
  const std::string number = std::to_string(error_number);
  return std::string(text && *text ? text : "Unknown error " + number) + " (os error " + number + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace zentil
