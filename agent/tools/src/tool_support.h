#pragma once

// Argument reading shared by the tools: a wrong type is an error for the model, never a throw.

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agentry/tools/file_walk.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/tool.h"

namespace agentry::tools::detail {

// Optional string member; a present value of another type is an error.
inline std::optional<std::string> string_arg(const nlohmann::json& input, const char* key, std::string& error) {
  auto it = input.find(key);
  if (it == input.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = std::string("The '") + key + "' parameter must be a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

inline std::optional<long long> int_arg(const nlohmann::json& input, const char* key, std::string& error) {
  auto it = input.find(key);
  if (it == input.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float() && it->get<double>() == static_cast<double>(static_cast<long long>(it->get<double>())))
    return static_cast<long long>(it->get<double>());
  error = std::string("The '") + key + "' parameter must be an integer";
  return std::nullopt;
}

// What reading the path in `input[key]` asks for: leave to go outside the working directory.
inline std::vector<PermissionNeed> outside_needs(const ToolContext& ctx, const nlohmann::json& input, const char* key,
                                                 bool folder) {
  std::vector<PermissionNeed> needs;
  if (auto it = input.find(key); it != input.end() && it->is_string())
    if (auto need = external_need(ctx, it->get<std::string>(), folder)) needs.push_back(std::move(*need));
  return needs;
}

// A tool over the folder its optional "path" names: one outside the working directory is asked for.
class FolderTool : public Tool {
 public:
  std::expected<std::vector<PermissionNeed>, std::string> permissions(const nlohmann::json& input,
                                                                     const ToolContext& ctx) const override {
    return outside_needs(ctx, input, "path", true);
  }
};

// The folder the optional `path` argument names (default: the working directory).
inline std::expected<std::filesystem::path, std::string> folder_arg(const ToolContext& ctx,
                                                                    const std::optional<std::string>& path) {
  auto dir = resolve_for(ctx, path.value_or(""));
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  if (!std::filesystem::is_directory(*dir, ec)) return std::unexpected("Not a folder: " + dir->string());
  return dir;
}

// A file pattern: without "/" it matches file names at any depth, else the path from the walk root.
inline bool file_pattern_match(const std::string& pattern, const WalkEntry& e) {
  return glob_match(pattern, pattern.find('/') == std::string::npos ? e.absolute.filename().string() : e.relative);
}

// Where a walk of `dir` is rooted: the working directory, or `dir` itself when the call was
// allowed outside it.
inline std::filesystem::path walk_root(const ToolContext& ctx, const std::filesystem::path& dir) {
  return resolve_inside(ctx.directory, dir.string()) ? ctx.directory : dir;
}

// Walks `dir` from its walk root; the walk stops when the call is aborted.
inline void walk_folder(const ToolContext& ctx, const std::filesystem::path& dir, WalkOptions options,
                        const std::function<bool(const WalkEntry&)>& visit) {
  options.aborted = ctx.aborted;
  walk(walk_root(ctx, dir), dir, options, visit);
}

}  // namespace agentry::tools::detail
