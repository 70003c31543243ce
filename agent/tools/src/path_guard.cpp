#include "agentry/tools/path_guard.h"

#include "agentry/tools/tool.h"
#include "core/permission_rules.h"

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

std::expected<fs::path, std::string> resolve_for(const ToolContext& ctx, const std::string& path) {
  auto inside = resolve_inside(ctx.directory, path);
  if (inside || !ctx.external_allowed) return inside;
  if (path.find('\0') != std::string::npos) return std::unexpected("Invalid path: " + path);
  fs::path candidate = fs::path(path);
  if (candidate.is_relative()) candidate = ctx.directory / candidate;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(candidate.lexically_normal(), ec);
  if (ec) return std::unexpected("Cannot resolve path: " + path);
  return resolved;
}

std::optional<PermissionNeed> external_need(const ToolContext& ctx, const std::string& path, bool folder) {
  if (path.find('\0') != std::string::npos) return std::nullopt;  // refused by the tool itself
  if (resolve_inside(ctx.directory, path)) return std::nullopt;
  fs::path candidate = path.empty() ? ctx.directory : fs::path(path);
  if (candidate.is_relative()) candidate = ctx.directory / candidate;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(candidate.lexically_normal(), ec);
  if (ec) resolved = candidate.lexically_normal();
  const fs::path dir = folder && fs::is_directory(resolved, ec) ? resolved : resolved.parent_path();
  // The folder and what is below it; at the file-system root only the path itself ("/*"
  // would approve every file there is).
  const bool root = dir == dir.root_path();
  const std::string pattern = root ? resolved.generic_string() : (dir / "*").generic_string();
  const std::string always =
      root ? permission::escape_pattern(pattern) : permission::escape_pattern(dir.generic_string()) + "/*";
  return PermissionNeed{.kind = "external_directory",
                        .patterns = {pattern},
                        .always = {always},
                        .metadata = {{"filepath", resolved.string()}, {"parentDir", dir.string()}}};
}

std::string relative_display(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  fs::path rel = path.lexically_relative(ec ? root : base);
  if (rel.empty()) return path.generic_string();
  return rel.generic_string();
}

}  // namespace agentry::tools
