#pragma once

// A name given as a template argument: `bind<"kill_sidecar">`, `bind_plugin_command<"window|show">`.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace zentil::framework {

template <std::size_t N>
struct FixedName {
  char text[N]{};
  consteval FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

}  // namespace zentil::framework
