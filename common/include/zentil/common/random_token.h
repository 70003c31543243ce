#pragma once

// Unguessable tokens from the system's random source (getrandom), for secrets, one-off names
// and ids. Thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace zentil::random {

inline constexpr std::string_view kHex = "0123456789abcdef";
inline constexpr std::string_view kBase62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// URL- and file-name-safe base64 alphabet.
inline constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// `length` characters, each drawn uniformly from `alphabet` (2 to 256 distinct characters).
// Throws std::system_error when the system has no random bytes to give.
std::string token(std::size_t length, std::string_view alphabet = kBase62);

}  // namespace zentil::random
