#pragma once

// Taking one argument out of the page's payload, with the error texts the page sees.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_types.h"

namespace zentil::commands {

// How a JSON value is named in a type error: "null", "integer `5`", "boolean `true`",
// "string \"a\"", "floating point `1.5`", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

std::expected<std::string, std::string> take_text(std::string_view command, std::string_view key,
                                                  const Payload& payload);
std::expected<std::optional<std::string>, std::string> take_optional_text(std::string_view command,
                                                                          std::string_view key,
                                                                          const Payload& payload);
std::expected<std::vector<std::string>, std::string> take_texts(std::string_view command,
                                                                std::string_view key,
                                                                const Payload& payload);

// The text given when a command needs managed state that was never registered.
std::string state_not_managed_text(std::string_view command);

// The framework's answer for a name that no command has.
std::string command_not_found_text(std::string_view command);

}  // namespace zentil::commands
