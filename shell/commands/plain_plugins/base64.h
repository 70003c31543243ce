#pragma once

// Base64 with the standard alphabet.

#include <optional>
#include <string>
#include <string_view>

namespace zentil::commands {

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding optional; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zentil::commands
