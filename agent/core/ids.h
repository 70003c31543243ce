#pragma once

// Record identifiers: time-ordered, unique within the server, sortable as text. Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace agentry {

// Identifiers are `prefix_` + 12 hex digits of a time-ordered 48-bit value + 14 random
// base-62 characters. Ascending ids sort oldest first as plain text; descending ids (the
// complement) sort newest first. The one generator of the agent: the server's records and the
// model loop take their ids from the App's instance (`global_ids()` serves code without one).
class IdGenerator {
 public:
  std::string ascending(std::string_view prefix);
  std::string descending(std::string_view prefix);

  // Moves the clock past an id a client chose, so ids made afterwards sort after it, also
  // when the client's clock runs far ahead of ours.
  void observe(std::string_view id);

  // The 48-bit value of a well-formed id, or -1.
  static std::int64_t value_of(std::string_view id);
  static bool has_prefix(std::string_view id, std::string_view prefix);

 private:
  std::uint64_t next_value();

  std::mutex mutex_;
  std::uint64_t last_ = 0;
};

IdGenerator& global_ids();

}  // namespace agentry
