#pragma once

// Byte-wise text helpers that consult no locale: ASCII case, trimming, debug quoting.

#include <string>
#include <string_view>

namespace zentil::text {

// The text in double quotes the way a debug print shows it: quotes and backslashes escaped,
// \n \r \t \0 by name, other control bytes as \u{hex}; everything else byte for byte.
std::string debug_quote(std::string_view text);

// ASCII only: bytes outside A-Z (UTF-8 sequences included) are kept as they are.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim(std::string_view text);

}  // namespace zentil::text
