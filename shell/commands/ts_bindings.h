#pragma once

// The page's command bindings (TypeScript), rendered from the command descriptions.

#include <string>
#include <vector>

#include "command_metadata.h"
#include "type_description.h"

namespace zentil::commands {

// A type as the page writes it: "string | null", "string[]", a record's name.
std::string ts_type(const TypeRef& type);
// A record's fields in one line, "{ a: string; b?: number }": a field the page may leave out is
// written `b?: T` instead of `b: T | null`.
std::string ts_record_body(const NamedType& record);

std::string render_ts_bindings(const std::vector<CommandDescription>& commands, const TypeCollection& types);

}  // namespace zentil::commands
