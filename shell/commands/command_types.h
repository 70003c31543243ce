#pragma once

// Values that cross between the page and the native commands. The answer is the framework's one
// answer type: a command's CommandResult, delivered through a Reply (framework/reply.h).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "framework/reply.h"

namespace zentil::commands {

using Json = nlohmann::json;
// The command's value, or the exact error text the page's call is rejected with.
using framework::CommandResult;
using framework::Reply;

// What the page sent: a JSON value (normally an object of arguments) or raw bytes.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandRequest {
  std::string name;
  Payload payload;
  Reply reply;
};

}  // namespace zentil::commands
