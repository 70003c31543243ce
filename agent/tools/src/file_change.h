#pragma once

// Reading and writing the files that the editing tools change.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agentry/tools/tool.h"

namespace agentry::tools::detail {

inline constexpr size_t kMaxEditBytes = 10 * 1024 * 1024;

struct Current {
  bool exists = false;
  std::string text;
};

// What a file holds now ("" when it does not exist). Folders, FIFOs and devices, binary files
// and files over 10 MB are refused.
std::expected<Current, std::string> current_text(const std::filesystem::path& file);

// Replaces the file whole (a temporary file beside it, then rename), keeping its mode;
// creates missing folders. `ctx.before_write` hears of it first.
std::expected<void, std::string> write_text(const ToolContext& ctx, const std::filesystem::path& file,
                                            const std::string& text);
std::expected<void, std::string> remove_file(const ToolContext& ctx, const std::filesystem::path& file);

// FileDiff {file, before, after, additions, deletions}.
nlohmann::json file_diff(const std::string& relative, const std::string& before, const std::string& after);

// The edit request for changing `relative` (pattern: the path; "always": every edit).
PermissionNeed edit_need(const std::vector<std::string>& relative, nlohmann::json metadata);

// The path resolved for a call, with the error the model sees.
std::expected<std::filesystem::path, std::string> target_path(const ToolContext& ctx, const nlohmann::json& input,
                                                              const char* key);

}  // namespace agentry::tools::detail
