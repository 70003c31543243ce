#pragma once

// Keys the web engine would take from the page, handed to the page instead.

#include <optional>
#include <string>

namespace zentil::framework {

// The engine opens its own emoji picker on Ctrl+. and Ctrl+; (with or without Shift) even when
// the page has handled the key, and the picker then takes the keyboard. The window keeps these
// keys from the engine and hands them to the page as a key event instead.
//
// `keyval` is the X keysym of the press. Answers the script that dispatches the page's keydown,
// or nothing for any other key or with Alt or Super held.
std::optional<std::string> engine_bound_key_script(unsigned keyval, bool control, bool shift, bool alt, bool super);

}  // namespace zentil::framework
