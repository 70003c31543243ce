#include "agentry/tools/path_guard.h"

namespace agentry::tools {
namespace fs = std::filesystem;

namespace {

bool is_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> resolve_inside(const fs::path& root, const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected("Invalid path: " + path);
  std::error_code ec;
  const fs::path canonical_root = fs::weakly_canonical(root, ec);
  if (ec) return std::unexpected("The working directory is not accessible: " + root.string());
  fs::path candidate = path.empty() ? root : fs::path(path);
  if (candidate.is_relative()) candidate = root / candidate;
  // weakly_canonical follows every symbolic link that exists, so a link out of the tree shows.
  fs::path resolved = fs::weakly_canonical(candidate.lexically_normal(), ec);
  if (ec) return std::unexpected("Cannot resolve path: " + path);
  if (!is_within(canonical_root, resolved))
    return std::unexpected("Access denied: " + path + " is outside the working directory " + root.string());
  return resolved;
}

std::string relative_display(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  fs::path rel = path.lexically_relative(ec ? root : base);
  if (rel.empty()) return path.generic_string();
  return rel.generic_string();
}

}  // namespace agentry::tools
