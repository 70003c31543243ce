/*
 * Turns the compile-time tuple of native commands into a list built once on first use, and
 * converts snake_case names to camelCase.
 */
#include "command_list.h"

#include <cctype>

namespace zentil::commands {

const std::vector<CommandEntry>& command_list() {
  static const std::vector<CommandEntry> list =
      std::apply([](const auto&... c) { return std::vector<CommandEntry>{entry_of(c)...}; }, native_commands);
  return list;
}

std::string to_camel_case(std::string_view snake) {
  std::string out;
  // Set by an underscore and used up by the next letter: "provider_id" becomes "providerId".
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

}  // namespace zentil::commands
