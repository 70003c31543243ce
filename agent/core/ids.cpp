#include "core/ids.h"

#include <algorithm>
#include <chrono>

#include "zentil/common/random_token.h"

namespace agentry {
namespace {

constexpr std::uint64_t kMask = (std::uint64_t{1} << 48) - 1;

std::string format(std::string_view prefix, std::uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(prefix);
  out.push_back('_');
  for (int shift = 44; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
  out += zentil::random::token(14, zentil::random::kBase62);
  return out;
}

// The current millisecond with its counter at 0.
std::uint64_t clock_value() {
  return static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count()) *
         4096;
}

}  // namespace

std::uint64_t IdGenerator::next_value() {
  std::lock_guard lock(mutex_);
  // Counter starts at 1 in each new millisecond; never step back behind an earlier id.
  last_ = std::max(clock_value() + 1, last_ + 1);
  return last_ & kMask;
}

std::string IdGenerator::ascending(std::string_view prefix) {
  return format(prefix, next_value());
}

std::string IdGenerator::descending(std::string_view prefix) {
  return format(prefix, ~next_value() & kMask);
}

void IdGenerator::observe(std::string_view id) {
  const auto value = value_of(id);
  if (value < 0) return;
  std::lock_guard lock(mutex_);
  // Keep the high bits of our own clock: the value on the wire holds only 48 bits. However
  // far ahead the client's clock runs, ids made afterwards sort after its id.
  const std::uint64_t base = std::max(last_, clock_value());
  const std::uint64_t full = (base & ~kMask) | static_cast<std::uint64_t>(value);
  if (full > base) last_ = full;
}

std::int64_t IdGenerator::value_of(std::string_view id) {
  const auto sep = id.find('_');
  if (sep == std::string_view::npos || id.size() < sep + 1 + 12) return -1;
  std::int64_t value = 0;
  for (size_t i = sep + 1; i < sep + 13; ++i) {
    const char c = id[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool IdGenerator::has_prefix(std::string_view id, std::string_view prefix) {
  return id.size() > prefix.size() && id.substr(0, prefix.size()) == prefix &&
         id[prefix.size()] == '_';
}

IdGenerator& global_ids() {
  static IdGenerator ids;
  return ids;
}

}  // namespace agentry
