#pragma once

// The speech service's key is a setting, as the web-search key is: the user's environment
// (ZENTIL_SPEECH_API_KEY) wins, then the build's value (the CMake cache value of the same name).
// With neither the page has no key and dictation says so. The page never keeps it.

#include <optional>
#include <string>
#include <string_view>

namespace zentil::app {

// The key given to the build, or empty.
std::string builtin_speech_api_key();

std::optional<std::string> speech_api_key();

// Run before the page's own scripts: sets `window.__ZENTIL__.speechKey` on the app's own page
// only, never on another page the main frame may come to show.
std::string speech_key_script(std::string_view key);

}  // namespace zentil::app
