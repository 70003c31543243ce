/*
 * Turns environment values and paths, which may hold any bytes, into text that is valid UTF-8.
 * Both converters read the expected length from the lead byte and check that many bytes together;
 * when the check fails they replace or escape one byte and go on with the next. A broken character
 * therefore never swallows the valid text after it.
 */
#include "os_text.h"

#include <cstdio>
#include <cstdlib>

#include "zentil/common/env.h"

namespace zentil::provisioning {
namespace {

// Debug form of a raw value: quoted, with invalid bytes as \xNN.
std::string quoted_raw(std::string_view raw) {
  std::string out = "\"";
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // Length by lead byte; 0 marks a byte that cannot start a character.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len > 1 && i + len <= raw.size() && env::is_valid_utf8(raw.substr(i, len))) {
      out.append(raw.substr(i, len));
      i += len;
      continue;
    }
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // Also covers control characters: a line feed becomes \x0A.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const std::string raw = path.string();
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x80) len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Bytes E4 B8 41 show the steps: E4 announces three bytes, but the check fails, so it is
    // replaced; B8 cannot start a character and is replaced; 41 is kept as "A".
    if (len > 0 && i + len <= raw.size() && env::is_valid_utf8(std::string_view(raw).substr(i, len))) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::expected<std::string, std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::unexpected("environment variable not found");
  std::string text(value);
  if (!env::is_valid_utf8(text)) return std::unexpected("environment variable was not valid unicode: " + quoted_raw(text));
  return text;
}

}  // namespace zentil::provisioning
