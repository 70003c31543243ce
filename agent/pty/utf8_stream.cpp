#include "pty/utf8_stream.h"

namespace agentry::pty {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, or 0 for a byte that cannot start one.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether the `index`-th byte (1-based) after `lead` may follow it; this rules out overlong
// forms, surrogates and code points past U+10FFFF as soon as their second byte is seen.
bool continuation_ok(unsigned char lead, int index, unsigned char byte) {
  if ((byte & 0xC0) != 0x80) return false;
  if (index != 1) return true;
  if (lead == 0xE0) return byte >= 0xA0;
  if (lead == 0xED) return byte <= 0x9F;
  if (lead == 0xF0) return byte >= 0x90;
  if (lead == 0xF4) return byte <= 0x8F;
  return true;
}

}  // namespace

std::string Utf8Stream::feed(std::string_view bytes) {
  std::string data = std::move(pending_);
  data.append(bytes);
  pending_.clear();
  std::string out;
  out.reserve(data.size());
  size_t i = 0;
  while (i < data.size()) {
    const auto lead = static_cast<unsigned char>(data[i]);
    const int length = sequence_length(lead);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    int have = 1;
    while (have < length && i + have < data.size() &&
           continuation_ok(lead, have, static_cast<unsigned char>(data[i + have])))
      ++have;
    if (have == length) {
      out.append(data, i, length);
      i += length;
    } else if (i + have == data.size()) {
      pending_ = data.substr(i);  // may complete with the next read
      break;
    } else {
      out += kReplacement;  // a broken sequence: one replacement, resume at the offending byte
      i += have;
    }
  }
  return out;
}

std::string Utf8Stream::finish() {
  std::string out = pending_.empty() ? "" : std::string(kReplacement);
  pending_.clear();
  return out;
}

}  // namespace agentry::pty
