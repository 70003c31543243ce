#include "framework/engine_keys.h"

namespace zentil::framework {

namespace {

struct EngineKey {
  unsigned keyval;
  const char* key;
  const char* code;
};

// period, greater, semicolon, colon: the shifted forms are what Shift with the same key gives on
// most layouts.
constexpr EngineKey kEngineKeys[] = {
    {0x02e, ".", "Period"},
    {0x03e, ">", "Period"},
    {0x03b, ";", "Semicolon"},
    {0x03a, ":", "Semicolon"},
};

}  // namespace

std::optional<std::string> engine_bound_key_script(unsigned keyval, bool control, bool shift, bool alt, bool super) {
  if (!control || alt || super) return std::nullopt;
  for (const EngineKey& k : kEngineKeys) {
    if (k.keyval != keyval) continue;
    return std::string("(() => { const target = document.activeElement || document.body; target.dispatchEvent(") +
           "new KeyboardEvent(\"keydown\", { key: \"" + k.key + "\", code: \"" + k.code +
           "\", ctrlKey: true, shiftKey: " + (shift ? "true" : "false") +
           ", bubbles: true, cancelable: true, composed: true })) })()";
  }
  return std::nullopt;
}

}  // namespace zentil::framework
