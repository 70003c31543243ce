#pragma once

#include <string>
#include <string_view>

namespace zentil::text {

// The text in double quotes the way a debug print shows it: quotes and backslashes escaped,
// \n \r \t \0 by name, other control bytes as \u{hex}; everything else byte for byte.
std::string debug_quote(std::string_view text);

}  // namespace zentil::text
