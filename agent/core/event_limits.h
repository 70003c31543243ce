#pragma once

// Sizes the event stream always carries. A subscriber may have 8 MiB queued before it is
// dropped, so no single event may come near that: streamed text goes out in deltas of at most
// kMaxDeltaBytes, and a part record over kMaxPartBytes goes out without its large fields,
// flagged `truncated` (the page then fetches the message, as for a delta it could not apply).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/json_io.h"

namespace agentry {

inline constexpr size_t kMaxDeltaBytes = 1024 * 1024;
inline constexpr size_t kMaxPartBytes = 1024 * 1024;
// Any event over this is not sent as it is (the bus sends a reload of its directory instead).
inline constexpr size_t kMaxEventBytes = 4 * 1024 * 1024;

// The properties of `message.part.updated` for a complete part record: `{part}`, or
// `{part: <without its large fields>, truncated: true}` when the record is over kMaxPartBytes.
json part_event(const json& part);

// `delta` (whole UTF-8 characters) starting at `offset` (UTF-16 units), cut at character
// boundaries into pieces of at most `limit` bytes, each with its own offset.
std::vector<std::pair<std::string, size_t>> split_delta(const std::string& delta, size_t offset,
                                                        size_t limit = kMaxDeltaBytes);

}  // namespace agentry
