/*
 * Keeps what goes on the event stream within size limits. part_event() sends a part whole when it
 * fits, then without its large strings, then as its identifying fields alone; split_delta() cuts
 * streamed text into pieces that each know their UTF-16 position.
 */
#include "core/event_limits.h"

namespace agentry {
namespace {

constexpr size_t kLargeField = 64 * 1024;

// Counts one unit for each byte that starts a character and a second for a four-byte character,
// which UTF-16 writes as a surrogate pair: two-byte "é" gives 1, a four-byte emoji gives 2.
size_t utf16_units(const std::string& s, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// Drops every string over kLargeField (text, data: URLs of images, long output) and what holds
// nothing else any more.
void drop_large(json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_string() && it->get_ref<const std::string&>().size() > kLargeField) {
        it = value.erase(it);
        continue;
      }
      drop_large(*it);
      ++it;
    }
  } else if (value.is_array()) {
    for (auto& item : value) {
      // An array element is blanked rather than erased, so the others keep their positions.
      if (item.is_string() && item.get_ref<const std::string&>().size() > kLargeField) item = "";
      else drop_large(item);
    }
  }
}

}  // namespace

json part_event(const json& part) {
  if (to_wire(part).size() <= kMaxPartBytes) return {{"part", part}};
  json lean = part;
  drop_large(lean);
  // Many strings below kLargeField can still add up to more than the limit.
  if (to_wire(lean).size() > kMaxPartBytes) {
    json bare = json::object();
    for (const char* key : {"id", "sessionID", "messageID", "type", "callID", "tool"})
      if (part.contains(key)) bare[key] = part[key];
    lean = std::move(bare);
  }
  return {{"part", std::move(lean)}, {"truncated", true}};
}

std::vector<std::pair<std::string, size_t>> split_delta(const std::string& delta, size_t offset, size_t limit) {
  std::vector<std::pair<std::string, size_t>> out;
  size_t at = 0;
  while (at < delta.size()) {
    size_t end = std::min(delta.size(), at + limit);
    // Back to the start of a character, unless one character is all there is.
    while (end < delta.size() && end > at && (static_cast<unsigned char>(delta[end]) & 0xC0) == 0x80) --end;
    // A limit shorter than the character brings `end` back to `at`; taking up to four bytes, the
    // longest UTF-8 character, keeps the loop moving.
    if (end == at) end = std::min(delta.size(), at + 4);
    out.emplace_back(delta.substr(at, end - at), offset);
    offset += utf16_units(delta, at, end);
    at = end;
  }
  return out;
}

}  // namespace agentry
