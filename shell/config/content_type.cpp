/*
 * Chooses a content type from a path's extension and looks at the bytes only when the extension
 * settles nothing. The extension is lowercased and compared with a fixed table in a linear scan,
 * and the first match wins. The table builder also uses the result to pick the Brotli mode, so a
 * changed type can change the packed stream too.
 */
#include "config/content_type.h"

#include "zentil/common/env.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include "zentil/common/text.h"

namespace zentil::config {
namespace {

// Keys must be lowercase, since the extension is lowered before the comparison. The array size
// must match the number of rows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"cjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"aac", "audio/aac"},
    {"m4a", "audio/mp4"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"md", "text/markdown"},
}};

}  // namespace

std::string content_type_for(std::string_view path, std::string_view bytes) {
  const auto slash = path.rfind('/');
  // Only the last path segment counts, so the dot in "/v1.2/readme" does not start an extension.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name ending in a dot has an empty extension and goes on to the content check.
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    const std::string ext = zentil::text::ascii_lower(name.substr(dot + 1));
    for (const auto& [e, type] : kTypes)
      if (e == ext) return std::string(type);
  }
  // NUL is valid UTF-8, so it needs its own test to mark data as binary.
  const bool text = bytes.find('\0') == std::string_view::npos && env::is_valid_utf8(bytes);
  return text ? "text/plain" : "application/octet-stream";
}

}  // namespace zentil::config
