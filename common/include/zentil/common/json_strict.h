#pragma once

// Strict reading of JSON that comes from outside (files, replies, page arguments): exactly one
// value with only blanks around it, no comments, no trailing commas, no byte-order mark, and a
// bounded nesting depth so that no later recursive walk of the value can exhaust the stack.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zentil::json {

struct ParseError {
  std::string message;  // e.g. "expected value", "trailing characters"
  std::size_t line = 1;
  std::size_t column = 0;

  // "{message} at line {line} column {column}"
  std::string describe() const;
};

// Values nested `max_depth` or more arrays/objects deep are refused ("recursion limit
// exceeded"). When a key occurs twice in an object, the last value wins.
std::expected<nlohmann::json, ParseError> parse_strict(std::string_view text, std::size_t max_depth = 128);

}  // namespace zentil::json
