#include "zentil/common/semver.h"

#include <vector>

namespace zentil {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string quoted(char c) { return std::string("'") + c + "'"; }

std::expected<std::uint64_t, std::string> number(std::string_view& rest, const char* what) {
  if (rest.empty()) return std::unexpected(std::string("unexpected end of input while parsing ") + what);
  if (!is_digit(rest.front()))
    return std::unexpected("unexpected character " + quoted(rest.front()) + " while parsing " + what);
  if (rest.front() == '0' && rest.size() > 1 && is_digit(rest[1]))
    return std::unexpected(std::string("invalid leading zero in ") + what);
  std::uint64_t value = 0;
  while (!rest.empty() && is_digit(rest.front())) {
    const auto digit = static_cast<std::uint64_t>(rest.front() - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(std::string("value of ") + what + " exceeds u64::MAX");
    value = value * 10 + digit;
    rest.remove_prefix(1);
  }
  return value;
}

std::expected<std::string, std::string> identifiers(std::string_view& rest, const char* what, bool numeric_rules) {
  std::string out;
  for (;;) {
    size_t n = 0;
    while (n < rest.size() && is_ident_char(rest[n])) ++n;
    if (n == 0) {
      if (rest.empty()) return std::unexpected(std::string("empty identifier segment in ") + what);
      return std::unexpected("unexpected character " + quoted(rest.front()) + " while parsing " + what);
    }
    const std::string_view piece = rest.substr(0, n);
    const bool all_digits = piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (numeric_rules && all_digits && piece.size() > 1 && piece.front() == '0')
      return std::unexpected(std::string("invalid leading zero in ") + what);
    out.append(piece);
    rest.remove_prefix(n);
    if (rest.empty() || rest.front() != '.') return out;
    out.push_back('.');
    rest.remove_prefix(1);
  }
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto pa = split(a), pb = split(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const bool na = pa[i].find_first_not_of("0123456789") == std::string_view::npos;
    const bool nb = pb[i].find_first_not_of("0123456789") == std::string_view::npos;
    std::strong_ordering r = std::strong_ordering::equal;
    if (na && nb) {
      // Numeric identifiers compare by value: longer (no leading zeros) is larger.
      r = pa[i].size() <=> pb[i].size();
      if (r == 0) r = pa[i] <=> pb[i];
    } else if (na != nb) {
      r = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      r = pa[i] <=> pb[i];
    }
    if (r != 0) return r;
  }
  return pa.size() <=> pb.size();
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  std::string_view rest = text;
  SemVer v;
  auto major = number(rest, "major version number");
  if (!major) return std::unexpected(major.error());
  for (auto [target, what] : {std::pair{&v.minor, "minor version number"}, std::pair{&v.patch, "patch version number"}}) {
    if (rest.empty()) return std::unexpected(std::string("unexpected end of input while parsing ") + what);
    if (rest.front() != '.')
      return std::unexpected("unexpected character " + quoted(rest.front()) + " after " +
                             (target == &v.minor ? "major" : "minor") + " version number, expected '.'");
    rest.remove_prefix(1);
    auto value = number(rest, what);
    if (!value) return std::unexpected(value.error());
    *target = *value;
  }
  v.major = *major;
  if (!rest.empty() && rest.front() == '-') {
    rest.remove_prefix(1);
    auto pre = identifiers(rest, "pre-release identifier", true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = *pre;
  }
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    auto build = identifiers(rest, "build metadata", false);
    if (!build) return std::unexpected(build.error());
    v.build = *build;
  }
  if (!rest.empty()) return std::unexpected("unexpected character " + quoted(rest.front()) + " after version");
  return v;
}

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto r = a.major <=> b.major; r != 0) return r;
  if (auto r = a.minor <=> b.minor; r != 0) return r;
  if (auto r = a.patch <=> b.patch; r != 0) return r;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto r = compare_identifiers(a.pre, b.pre); r != 0) return r;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

}  // namespace zentil
