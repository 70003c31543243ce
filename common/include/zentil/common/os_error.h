#pragma once

// How failures of the operating system read everywhere: the system's text and its number.
// Thread-safe (no shared buffer behind the text).

#include <string>
#include <system_error>

namespace zentil {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The same for a system or generic error code; any other category gives its own message.
std::string os_error_text(const std::error_code& ec);

}  // namespace zentil
