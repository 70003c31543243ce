#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

}  // namespace agentry::tools::detail
