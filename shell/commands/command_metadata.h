#pragma once

// Machine-readable descriptions of the native commands, for the page's generated bindings.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "type_description.h"

namespace zentil::commands {

struct CommandDescription {
  std::string name;
  bool asynchronous = false;
  std::string doc;
  std::optional<std::string> deprecated;
  std::vector<std::pair<std::string, TypeRef>> arguments;  // payload arguments, snake_case names
  TypeRef success;
  std::optional<TypeRef> error;  // set for commands that can fail (always text)
};

// The descriptions of every command in list order. Named types are registered in `types` the
// first time a description refers to them, together with the named types their fields use.
std::vector<CommandDescription> collect_command_metadata(TypeCollection& types);

}  // namespace zentil::commands
