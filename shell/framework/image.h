#pragma once

// Decoded pictures as plain RGBA pixels.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentil::framework {

// Straight (not premultiplied) 8-bit RGBA pixels, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool valid() const {
    return width > 0 && height > 0 && rgba.size() == static_cast<size_t>(width) * height * 4;
  }
};

}  // namespace zentil::framework
