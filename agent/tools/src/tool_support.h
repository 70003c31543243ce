#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// Where a walk of `dir` is rooted: the working directory, or `dir` itself when the call was
// allowed outside it.
inline std::filesystem::path walk_root(const ToolContext& ctx, const std::filesystem::path& dir) {
  return resolve_inside(ctx.directory, dir.string()) ? ctx.directory : dir;
}

}  // namespace agentry::tools::detail
