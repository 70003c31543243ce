/*
 * Runs a table of key presses through engine_bound_key_script and checks which ones yield a script
 * that raises a keydown event in the page, and which yield nothing and so stay with the engine.
 */
#include "framework/engine_keys.h"

#include <gtest/gtest.h>

using namespace zentil::framework;

TEST(EngineKeys, CtrlWithPeriodOrSemicolonGoesToThePageOnly) {
  struct Case {
    unsigned keyval;
    bool control, shift, alt, super;
    const char* key;  // nullptr: left to the engine
  };
  // With Shift held, the key becomes > or : while the code stays that of the same physical key.
  // Alt or Super on top of Ctrl+Period gives no script.
  const Case cases[] = {
      {0x02e, true, false, false, false, "key: \".\", code: \"Period\", ctrlKey: true, shiftKey: false"},
      {0x03e, true, true, false, false, "key: \">\", code: \"Period\", ctrlKey: true, shiftKey: true"},
      {0x03b, true, false, false, false, "key: \";\", code: \"Semicolon\", ctrlKey: true, shiftKey: false"},
      {0x03a, true, true, false, false, "key: \":\", code: \"Semicolon\", ctrlKey: true, shiftKey: true"},
      {0x02e, false, false, false, false, nullptr},  // typing a full stop
      {0x02e, true, false, true, false, nullptr},
      {0x02e, true, false, false, true, nullptr},
      {0x061, true, false, false, false, nullptr},  // Ctrl+A stays the engine's
  };
  for (const Case& c : cases) {
    const auto script = engine_bound_key_script(c.keyval, c.control, c.shift, c.alt, c.super);
    if (c.key == nullptr) {
      EXPECT_FALSE(script.has_value()) << std::hex << c.keyval;
      continue;
    }
    // ASSERT ends the test here, because the searches below dereference the optional.
    ASSERT_TRUE(script.has_value()) << std::hex << c.keyval;
    EXPECT_NE(script->find(c.key), std::string::npos) << *script;
    EXPECT_NE(script->find("dispatchEvent(new KeyboardEvent(\"keydown\""), std::string::npos) << *script;
  }
}
