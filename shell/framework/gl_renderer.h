#pragma once

// Telling an OpenGL renderer that draws on the CPU from one that has a GPU behind it.

#include <string_view>

namespace zentil::framework {

// Whether `renderer` (an OpenGL driver's GL_RENDERER string) names a renderer that draws on the
// CPU: Mesa's llvmpipe, softpipe and swrast, Windows' GDI and Basic Render drivers. A GPU driver
// built with LLVM (AMD's "... LLVM 15.0.6 ...") is not one.
bool software_gl_renderer(std::string_view renderer);

}  // namespace zentil::framework
