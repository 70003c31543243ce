#pragma once

// The one list of the application's native commands. The dispatcher, the command descriptions
// and the page's generated bindings are all made from it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "type_description.h"

namespace zentil::commands {

struct ArgumentEntry {
  std::string name;  // declared snake_case name; the page sends it in camelCase
  TypeRef type;      // text, nullable text or list of texts
};

struct CommandEntry {
  std::string name;
  bool async = false;
  bool takes_handle = false;  // the application handle, taken from the request
  bool takes_state = false;   // the managed ServerState, taken from the application
  std::string doc;
  std::vector<ArgumentEntry> arguments;  // payload arguments, in order
  TypeRef result;
  bool fallible = true;  // false: the result is a plain value that cannot fail
};

const std::vector<CommandEntry>& command_list();

// Definitions of the named record types that the list refers to.
std::optional<NamedType> named_type_definition(std::string_view name);

// provider_id -> providerId
std::string to_camel_case(std::string_view snake);

}  // namespace zentil::commands
