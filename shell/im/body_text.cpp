/*
 * Turns the raw bytes of a reply into UTF-8 text. A byte-order mark is looked for first, then the
 * charset label; the choice falls on the lossy UTF-8 reader, the UTF-16 decoder written out here,
 * or iconv for other labels. Each path puts U+FFFD where bytes do not decode, so the caller gets
 * text and no error. Nothing is kept between calls.
 */
#include "body_text.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "zentil/common/utf8.h"
#include "zentil/common/text.h"

namespace zentil::im {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Empty means no label was found. The whole value is lower-cased first, so `text/plain;
// charset="ISO-8859-1"` gives `iso-8859-1`, the form the comparisons below expect.
std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return "";
  const std::string type = zentil::text::ascii_lower(*content_type);
  auto pos = type.find("charset=");
  if (pos == std::string::npos) return "";
  std::string value = type.substr(pos + 8);
  // Cut at the next parameter before trimming, so that a quote or blank standing before the `;` is
  // at the end and gets removed.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.pop_back();
  return value;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  // Reads two bytes, so the caller must know that i + 1 is in range.
  auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  auto put = [&](char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    // i + 3 in range means the second unit of the pair is whole.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    // An unpaired surrogate costs one replacement; the unit after it is read afresh.
    if (u >= 0xD800 && u <= 0xDFFF) out += kReplacement;
    else put(u);
  }
  // An odd length leaves one byte over.
  if (i < bytes.size()) out += kReplacement;
  return out;
}

std::string convert_with_iconv(std::string_view bytes, const std::string& charset) {
  // As browsers do, the Latin-1 and ASCII labels mean windows-1252.
  std::string from = charset;
  if (from == "iso-8859-1" || from == "latin1" || from == "us-ascii" || from == "ascii") from = "windows-1252";
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  // A charset iconv does not know is read as UTF-8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
  std::string out;
  std::vector<char> buf(4096);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf.data();
    std::size_t o_left = buf.size();
    const std::size_t rc = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf.data(), buf.size() - o_left);
    if (rc == static_cast<std::size_t>(-1)) {
      // The output buffer is full: its content is already in `out`, and iconv has moved `in` on,
      // so the next round goes on from there.
      if (errno == E2BIG) continue;
      out += kReplacement;
      if (errno == EINVAL) break;  // cut short at the end
      // An invalid byte is skipped alone, and decoding resumes at the one after it.
      ++in;
      --in_left;
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) { return utf8::from_lossy(bytes); }

std::string decode_body_text(std::string_view body, const std::optional<std::string>& content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return utf8_lossy(body.substr(3));
  if (body.starts_with("\xFE\xFF")) return utf16_to_utf8(body.substr(2), true);
  if (body.starts_with("\xFF\xFE")) return utf16_to_utf8(body.substr(2), false);
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8_lossy(body);
  if (charset == "utf-16be") return utf16_to_utf8(body, true);
  // Plain `utf-16` without a mark is read as little-endian.
  if (charset == "utf-16le" || charset == "utf-16") return utf16_to_utf8(body, false);
  return convert_with_iconv(body, charset);
}

}  // namespace zentil::im
