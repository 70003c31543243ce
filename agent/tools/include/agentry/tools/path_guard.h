#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace agentry::tools {

// Resolves a path the model gave (relative to `root`, or absolute) and refuses anything that
// lies outside `root`, also by way of a symbolic link. The path itself need not exist.
std::expected<std::filesystem::path, std::string> resolve_inside(const std::filesystem::path& root,
                                                                 const std::string& path);

// `path` relative to `root` with "/" separators ("." for the root itself).
std::string relative_display(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace agentry::tools
