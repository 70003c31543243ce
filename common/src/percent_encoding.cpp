/*
 * Percent-encodes the bytes that are neither ASCII letters or digits nor listed by the caller, so
 * a space becomes %20.
 */
#include "zentil/common/percent_encoding.h"

namespace zentil::text {

std::string percent_encode(std::string_view bytes, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // Unsigned, so that byte 0xC3 gives the table indexes 12 and 3, not a negative one.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      also_keep.find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace zentil::text
