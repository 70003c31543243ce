#pragma once

// Paths the model names, confined to the session's directory unless leaving it was allowed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace agentry::tools {

// Resolves a path the model gave (relative to `root`, or absolute) and refuses anything that
// lies outside `root`, also by way of a symbolic link. The path itself need not exist.
std::expected<std::filesystem::path, std::string> resolve_inside(const std::filesystem::path& root,
                                                                 const std::string& path);

struct ToolContext;
struct PermissionNeed;

// Like resolve_inside, but a path outside the directory is resolved when the call was allowed
// to leave it (`ctx.external_allowed`).
std::expected<std::filesystem::path, std::string> resolve_for(const ToolContext& ctx, const std::string& path);

// The external_directory request for a path outside the directory (pattern "<folder>/*"),
// or nothing for a path inside it. With `folder`, a path that is a folder is
// itself the pattern's folder.
std::optional<PermissionNeed> external_need(const ToolContext& ctx, const std::string& path, bool folder = false);

// `path` relative to `root` with "/" separators ("." for the root itself).
std::string relative_display(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace agentry::tools
