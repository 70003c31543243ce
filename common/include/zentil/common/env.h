#pragma once

// The process environment, read as UTF-8 text: a value that is not valid UTF-8 counts as unset.

#include <optional>
#include <string>

namespace zentil::env {

// The variable's value when it is set and valid UTF-8; nullopt otherwise.
std::optional<std::string> get(const std::string& name);

void set(const std::string& name, const std::string& value);
void unset(const std::string& name);

// True when the bytes form valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace zentil::env
