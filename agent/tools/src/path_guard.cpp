#include "agentry/tools/path_guard.h"

#include <sys/stat.h>

#include <deque>
#include <iterator>

#include "agentry/tools/tool.h"
#include "core/permission_rules.h"

namespace agentry::tools {
namespace fs = std::filesystem;

namespace {

// The path as the kernel resolves it: each existing prefix is resolved with its symbolic links
// before the next component applies, so `link/..` is the folder above the link's target, not
// the folder holding the link. From a component that does not exist on, the rest is taken as
// written (`..` going back to an existing folder resumes the resolution there, as for a folder
// the command creates first). Nothing for a loop of links.
std::optional<fs::path> kernel_path(const fs::path& absolute) {
  std::deque<std::string> rest;
  for (const auto& part : absolute.relative_path()) rest.push_back(part.string());
  fs::path at = absolute.root_path();
  size_t missing = 0;  // components below the last existing folder
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (at != at.root_path()) at = at.parent_path();
      if (missing > 0) --missing;
      continue;
    }
    fs::path next = at / name;
    if (missing > 0) {
      at = std::move(next);
      ++missing;
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      at = std::move(next);
      missing = 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      at = std::move(next);
      continue;
    }
    if (++links > 40) return std::nullopt;
    std::error_code ec;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    const auto parts = target.relative_path();
    for (auto it = std::make_reverse_iterator(parts.end()); it != std::make_reverse_iterator(parts.begin()); ++it)
      rest.push_front(it->string());
    if (target.is_absolute()) at = target.root_path();
  }
  return at;
}

// How a last component that is a link to nothing is taken.
enum class Dangling {
  Follow,  // as a shell's `>` does: the file would be made where it points
  Keep,    // as the file tools do: they read it as missing and replace the link itself
};

// `path` (relative to `base`) as the kernel resolves it.
std::optional<fs::path> resolve(const fs::path& base, const fs::path& path, Dangling dangling) {
  std::error_code ec;
  const fs::path absolute = path.is_absolute() ? path : fs::absolute(base, ec) / path;
  if (ec) return std::nullopt;
  auto full = kernel_path(absolute);
  const fs::path name = absolute.filename();
  if (dangling == Dangling::Follow || !full || name.empty() || name == "." || name == "..") return full;
  const auto parent = kernel_path(absolute.parent_path());
  if (!parent) return full;
  const fs::path link = *parent / name;
  if (fs::is_symlink(fs::symlink_status(link, ec)) && !fs::exists(link, ec)) return link;
  return full;
}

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
  const auto canonical_root = resolve(".", root, Dangling::Follow);
  if (!canonical_root) return std::unexpected("The working directory is not accessible: " + root.string());
  // Every link that exists is followed where it stands, so a link out of the tree shows, also
  // one that `..` steps back out of.
  const auto resolved = resolve(root, path.empty() ? root : fs::path(path), Dangling::Keep);
  if (!resolved) return std::unexpected("Cannot resolve path: " + path);
  if (!is_within(*canonical_root, *resolved))
    return std::unexpected("Access denied: " + path + " is outside the working directory " + root.string());
  return *resolved;
}

std::expected<fs::path, std::string> resolve_for(const ToolContext& ctx, const std::string& path) {
  auto inside = resolve_inside(ctx.directory, path);
  if (inside || !ctx.external_allowed) return inside;
  if (path.find('\0') != std::string::npos) return std::unexpected("Invalid path: " + path);
  const auto resolved = resolve(ctx.directory, path, Dangling::Keep);
  if (!resolved) return std::unexpected("Cannot resolve path: " + path);
  return *resolved;
}

std::optional<PermissionNeed> external_need(const ToolContext& ctx, const std::string& path, bool folder) {
  if (path.find('\0') != std::string::npos) return std::nullopt;  // refused by the tool itself
  fs::path candidate = path.empty() ? ctx.directory : fs::path(path);
  if (candidate.is_relative()) candidate = ctx.directory / candidate;
  // A link to nothing counts where it points: a command writing to it makes the file there.
  const auto real_root = resolve(".", ctx.directory, Dangling::Follow);
  const auto followed = resolve(ctx.directory, candidate, Dangling::Follow);
  if (real_root && followed && is_within(*real_root, *followed)) return std::nullopt;
  const fs::path resolved = followed.value_or(candidate.lexically_normal());
  std::error_code ec;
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
