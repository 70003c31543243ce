#pragma once

// Percent-encoding of bytes, for URLs and header values.

#include <string>
#include <string_view>

namespace zentil::text {

// Every byte as %XX (upper-case hex) except ASCII letters, digits and the bytes in `also_keep`.
std::string percent_encode(std::string_view bytes, std::string_view also_keep);

}  // namespace zentil::text
