#pragma once
// A view of 8-bit pixels as the recognition and analysis layers take them.

#include <cstddef>
#include <cstdint>

namespace vael::platform {

struct ImageBufferView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int channels = 1;  // 1 gray, 3 RGB, 4 RGBA
    std::size_t bytesPerRow = 0;
};

}  // namespace vael::platform
