#pragma once

// Text files as the model reads them: numbered lines, bounded in lines, line length and bytes.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace agentry::tools {

inline constexpr size_t kDefaultReadLimit = 2000;
inline constexpr size_t kMaxLineLength = 2000;
inline constexpr size_t kMaxReadBytes = 50 * 1024;

struct NumberedText {
  std::string text;     // "00012| line" rows joined by "\n"
  size_t first = 0;     // first line shown (1-based)
  size_t last = 0;      // last line shown; 0 when none
  size_t total = 0;     // lines in the file when read to the end, else 0
  bool more = false;    // lines follow after `last`
};

// Lines `offset` (1-based) onwards, at most `limit` and about `max_bytes` of text, long lines cut.
std::expected<NumberedText, std::string> read_numbered_lines(const std::filesystem::path& file, size_t offset,
                                                            size_t limit, size_t max_bytes = kMaxReadBytes);

// "image/png" etc. by file name extension for the raster images a model can look at.
std::optional<std::string> image_mime(const std::filesystem::path& file);
// Known binary formats by extension, or bytes that are not text.
bool looks_binary(const std::filesystem::path& file);

std::string base64_encode(std::string_view bytes);

}  // namespace agentry::tools
