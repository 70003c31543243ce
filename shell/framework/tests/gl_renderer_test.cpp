/*
 * Feeds renderer names to software_gl_renderer and checks which of them count as software drawing.
 */
#include "framework/gl_renderer.h"

#include <gtest/gtest.h>

namespace zentil::framework {
namespace {

TEST(GlRenderer, SoftwareRenderersAreToldFromGpus) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // The AMD row contains "LLVM 15.0.6" just as the llvmpipe row does, so matching on LLVM alone
  // would misjudge a GPU.
  for (const Case& c : {
           Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           Case{"softpipe", true},
           Case{"Software Rasterizer", true},
           Case{"GDI Generic", true},
           Case{"Microsoft Basic Render Driver", true},
           Case{"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
           Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
           Case{"", false},
       })
    EXPECT_EQ(software_gl_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace zentil::framework
