#pragma once

// A reply body as text: decoded by the charset of its Content-Type (UTF-8 when none is given);
// a byte-order mark decides instead and is dropped; bytes that do not decode become U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace zentil::im {

std::string decode_body_text(std::string_view body, const std::optional<std::string>& content_type);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zentil::im
