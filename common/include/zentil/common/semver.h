#pragma once

// Semantic versions, parsed strictly and ordered by precedence.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zentil {

// A semantic version (major.minor.patch[-pre][+build]).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, empty for a release
  std::string build;  // dot-separated identifiers, empty when absent

  // The whole text must be a version; the error says what is wrong and where.
  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string to_string() const;
};

// Total order: numbers, then pre-release precedence (a release ranks above its pre-releases),
// then build metadata (none ranks first).
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace zentil
