/*
 * Picks the speech key and writes the script that hands it to the page.
 */
#include "app/speech_key.h"

#include "framework/page_bridge.h"
#include "zentil/common/env.h"

#include <nlohmann/json.hpp>

#ifndef ZENTIL_SPEECH_API_KEY_BUILTIN
// Lets a build without a key compile; the empty value then counts as no key.
#define ZENTIL_SPEECH_API_KEY_BUILTIN ""
#endif

namespace zentil::app {

std::string builtin_speech_api_key() { return ZENTIL_SPEECH_API_KEY_BUILTIN; }

std::optional<std::string> speech_api_key() {
  // A variable that is set but empty falls through to the built-in value.
  if (auto key = env::get("ZENTIL_SPEECH_API_KEY"); key && !key->empty()) return key;
  if (auto built_in = builtin_speech_api_key(); !built_in.empty()) return built_in;
  return std::nullopt;
}

std::string speech_key_script(std::string_view key) {
  const auto text = [](std::string_view s) { return nlohmann::json(std::string(s)).dump(-1, ' ', true); };
  return "if (location.origin === " + text(framework::kPageOrigin) + ") {\n"
         "  window.__ZENTIL__ ?" "?= {};\n"
         "  window.__ZENTIL__.speechKey = " + text(key) + ";\n"
         "}\n";
}

}  // namespace zentil::app
