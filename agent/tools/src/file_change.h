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

// What changing these files needs allowed: an edit of exactly them ("always" approves those
// files), or, when one of them can make tools run code (see `runs_code`), a request of the kind
// bash, which the page never answers by itself as it may an edit.
PermissionNeed edit_need(const std::vector<std::filesystem::path>& files, const std::vector<std::string>& relative,
                         nlohmann::json metadata);

// Files whose content makes git or a shell run commands: anything inside a `.git` folder (or a
// `.git` file), `.gitattributes` and `.gitmodules`, shell start-up files, git's and the
// agent's own configuration.
bool runs_code(const std::filesystem::path& file);

// The path resolved for a call, with the error the model sees.
std::expected<std::filesystem::path, std::string> target_path(const ToolContext& ctx, const nlohmann::json& input,
                                                              const char* key);

}  // namespace agentry::tools::detail
