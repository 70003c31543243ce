#pragma once

// The constant-time lookup of the asset table: a hash-and-displace perfect hash. Each key's
// 64-bit hash picks a bucket and two values f1, f2; the bucket's displacement pair (d1, d2)
// places the key at slot (d2 + f1 * d1 + f2) mod N. The build chooses the seed and the pairs
// so that every key gets its own slot.

#include <cstdint>
#include <string_view>

namespace zentil::config {

inline std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // splitmix64 finaliser: spreads the bits that the three pieces below are cut from.
  h += 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

struct HashParts {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

inline HashParts split_hash(std::uint64_t h, std::uint32_t buckets, std::uint32_t slots) {
  return {static_cast<std::uint32_t>((h & 0x1fffff) % buckets),
          static_cast<std::uint32_t>(((h >> 21) & 0x1fffff) % slots),
          static_cast<std::uint32_t>(((h >> 42) & 0x1fffff) % slots)};
}

inline std::uint32_t displaced_slot(const HashParts& p, std::uint32_t d1, std::uint32_t d2, std::uint32_t slots) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(d2) + static_cast<std::uint64_t>(p.f1) * d1 + p.f2) %
                                    slots);
}

}  // namespace zentil::config
