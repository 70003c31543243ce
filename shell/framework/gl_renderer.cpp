/*
 * Classifies a renderer by searching its name, in any letter case, for known software renderers;
 * an empty or unknown name counts as hardware.
 */
#include "framework/gl_renderer.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zentil::framework {

bool software_gl_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Entries must be lower case, because they are compared with the lowered name.
  for (std::string_view software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "gdi generic", "basic render driver"})
    if (lower.find(software) != std::string::npos) return true;
  return false;
}

}  // namespace zentil::framework
