/*
 * Makes prefixed ids whose text sorts by creation time, forwards or backwards, until the 48-bit
 * value wraps. A clock-based counter, shared under one mutex, supplies the sortable part, and
 * random characters follow it. Ids read from elsewhere can push that counter forward, so that ids
 * made next sort after them.
 */
#include "agentry/llm/ids.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

namespace agentry::llm {
namespace {

constexpr uint64_t kMask = (uint64_t{1} << 48) - 1;

std::mutex g_mutex;
uint64_t g_last = 0;

uint64_t next_value() {
  std::lock_guard lock(g_mutex);
  // Leaves 4096 values per millisecond: at 1000 ms the first id gets 4096001 and the next 4096002.
  // If the clock steps back, counting goes on from the last value.
  uint64_t v = static_cast<uint64_t>(now_ms()) * 4096 + 1;
  if (v <= g_last) v = g_last + 1;
  g_last = v;
  return v & kMask;
}

std::string make(std::string_view prefix, uint64_t value) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  thread_local std::random_device device;
  char hex[13];
  std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(value));
  std::string id(prefix);
  id += '_';
  id += hex;
  for (int i = 0; i < 14; ++i) id += kAlphabet[device() % 62];
  return id;
}

}  // namespace

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ascending_id(std::string_view prefix) { return make(prefix, next_value()); }

// Flipping the bits reverses the order: 1 becomes fffffffffffe and 2 becomes fffffffffffd.
std::string descending_id(std::string_view prefix) { return make(prefix, ~next_value() & kMask); }

void observe_id(std::string_view id) {
  auto underscore = id.find('_');
  if (underscore == std::string_view::npos || id.size() < underscore + 13) return;
  uint64_t value = 0;
  for (char c : id.substr(underscore + 1, 12)) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  std::lock_guard lock(g_mutex);
  // Ids carry only the low 48 bits, so compare by distance ahead of now (or of the last id).
  // Only ids up to a minute ahead count; a stray value must not skew every later id.
  const uint64_t base = std::max(g_last, static_cast<uint64_t>(now_ms()) * 4096);
  // The subtraction survives a wrap: base bits ffffffffffff and value 1 give 2. A value behind the
  // base gives a huge distance and is ignored.
  const uint64_t ahead = (value - (base & kMask)) & kMask;
  if (ahead > 0 && ahead < uint64_t{4096} * 60'000) g_last = base + ahead;
}

bool has_prefix(std::string_view id, std::string_view prefix) {
  return id.size() > prefix.size() && id.starts_with(prefix) && id[prefix.size()] == '_';
}

}  // namespace agentry::llm
