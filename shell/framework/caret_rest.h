#pragma once

// When the window rests the page's text caret (see GtkWebWindow).

#include <cstdint>

namespace zentil::framework {

// The engine restarts its caret shown at each key or click and toggles it every half blink
// period. A rest lets the toggle already due happen and then holds the caret in that phase, so
// it must begin while the caret is hidden. Answers how long after the last input to rest: the
// middle of a hidden half-period, the first such middle from `timeout_ms` on. `blink_ms` is
// GTK's cursor-blink-time (a whole on-off cycle).
constexpr std::int64_t caret_rest_after_ms(std::int64_t timeout_ms, std::int64_t blink_ms) {
  const std::int64_t half = blink_ms / 2;
  if (half <= 0) return timeout_ms;
  const std::int64_t cycle = 2 * half, middle = half + half / 2;
  // shown during [k * cycle, k * cycle + half), hidden for the other half
  const std::int64_t k = timeout_ms <= middle ? 0 : (timeout_ms - middle + cycle - 1) / cycle;
  return k * cycle + middle;
}

}  // namespace zentil::framework
