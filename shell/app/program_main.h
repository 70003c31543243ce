#pragma once

// The process entry and the environment fixes made before anything else runs.

#include <string>
#include <vector>

namespace zentil::app {

// Process entry: installs the panic hook, makes loopback bypass proxies, fills the Windows folder
// variables, then runs the application. Never returns while the application lives.
[[noreturn]] void program_main(std::vector<std::string> args);

// Rewrites the proxy-bypass variable `name` to its trimmed, comma-joined entries followed by
// whichever of 127.0.0.1, localhost and ::1 it lacks (compared without regard to case).
void ensure_loopback_no_proxy(const std::string& name);
// The rewritten value for `value` (missing counts as empty).
std::string loopback_no_proxy_value(const std::string& value);

// APPDATA, LOCALAPPDATA and USERPROFILE, where missing, from $XDG_CONFIG_HOME (or ~/.config),
// $XDG_DATA_HOME (or ~/.local/share) and $HOME.
void set_windows_folder_variables();

}  // namespace zentil::app
