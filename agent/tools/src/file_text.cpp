/*
 * Gives file contents a form that can be shown: numbered text lines, an image MIME type, a binary
 * verdict or base64 text. The line reader and the binary check both open the file through
 * RegularFile, but the first returns an open failure as its error while the second answers "not
 * binary". Extensions are compared in lower case, so ".PNG" counts as ".png".
 */
#include "agentry/tools/file_text.h"
#include "agentry/tools/regular_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include "zentil/common/text.h"

namespace agentry::tools {
namespace fs = std::filesystem;

namespace {

std::string lower_extension(const fs::path& file) {
  return zentil::text::ascii_lower(file.extension().string());
}

// Cuts at `limit` bytes without splitting a UTF-8 sequence.
std::string cut_line(const std::string& line) {
  if (line.size() <= kMaxLineLength) return line;
  // line[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would fall inside a character, so it moves back to that character's lead byte and the whole
  // character goes.
  size_t end = kMaxLineLength;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end) + "... (line truncated)";
}

}  // namespace

std::expected<NumberedText, std::string> read_numbered_lines(const fs::path& file, size_t offset, size_t limit,
                                                            size_t max_bytes) {
  auto opened = RegularFile::open(file);
  if (!opened) return std::unexpected(opened.error());
  std::istream& in = **opened;
  // Lines count from 1, so 0 means the start as well.
  if (offset == 0) offset = 1;
  NumberedText out;
  std::string line;
  size_t number = 0;
  size_t shown = 0;
  while (std::getline(in, line)) {
    ++number;
    if (number < offset) continue;
    // Tested before a line is added, so `more` is set only when a further line really exists. The
    // text may pass max_bytes by the last line added, and `shown > 0` lets one line through
    // however small max_bytes is.
    if (shown == limit || (shown > 0 && out.text.size() >= max_bytes)) {
      out.more = true;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    char label[32];
    std::snprintf(label, sizeof label, "%05zu| ", number);
    if (shown > 0) out.text += '\n';
    out.text += label;
    out.text += cut_line(line);
    if (shown == 0) out.first = number;
    out.last = number;
    ++shown;
  }
  // The line count is known only when the loop reached the end of the file.
  if (!out.more) out.total = number;
  // An empty file has number 0 and gives empty text for any offset, not an error.
  if (shown == 0 && number > 0 && offset > number)
    return std::unexpected("Offset " + std::to_string(offset) + " is beyond the end of the file (" +
                           std::to_string(number) + " lines)");
  return out;
}

std::optional<std::string> image_mime(const fs::path& file) {
  static const std::array<std::pair<const char*, const char*>, 6> kTypes = {{{".png", "image/png"},
                                                                              {".jpg", "image/jpeg"},
                                                                              {".jpeg", "image/jpeg"},
                                                                              {".gif", "image/gif"},
                                                                              {".webp", "image/webp"},
                                                                              {".bmp", "image/bmp"}}};
  std::string ext = lower_extension(file);
  for (const auto& [e, mime] : kTypes)
    if (ext == e) return std::string(mime);
  return std::nullopt;
}

bool looks_binary(const fs::path& file) {
  static const std::array<const char*, 28> kBinary = {
      ".zip", ".tar", ".gz", ".tgz", ".bz2", ".xz", ".7z", ".rar", ".exe", ".dll", ".so", ".dylib", ".o", ".a",
      ".class", ".jar", ".wasm", ".pyc", ".bin", ".dat", ".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx",
      ".sqlite"};
  std::string ext = lower_extension(file);
  if (std::find(kBinary.begin(), kBinary.end(), ext) != kBinary.end()) return true;
  auto opened = RegularFile::open(file);
  if (!opened) return false;  // not readable as text either; the reader says why
  std::istream& in = **opened;
  char buf[8192];
  in.read(buf, sizeof buf);
  std::streamsize n = in.gcount();
  if (n <= 0) return false;
  size_t odd = 0;
  for (std::streamsize i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c == 0) return true;
    // Tab to carriage return (9 to 13) are normal in text. Bytes from 128 up are not counted, so
    // UTF-8 text does not look binary.
    if (c < 9 || (c > 13 && c < 32)) ++odd;
  }
  // More than 30% control bytes, in whole numbers: a full buffer of 8192 needs 2458 of them.
  return odd * 10 > static_cast<size_t>(n) * 3;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes above 127 from being sign-extended over their neighbours' bits.
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += kTable[v & 63];
  }
  // One or two bytes are left, padded with zero bits: "M" (77) gives indexes 19 and 16, so "TQ==".
  // Two bytes give three characters and one "=".
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kTable[(v >> 18) & 63];
    out += kTable[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kTable[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace agentry::tools
