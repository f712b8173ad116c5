#pragma once
// Decoding of bitmap images through gdk-pixbuf and the image loaders installed with it (PNG,
// JPEG, GIF, TIFF, BMP and ICO come with it; WebP and HEIF/HEIC with their loader packages).

#include <cstdint>
#include <optional>
#include <span>

namespace vael::platform {

struct BitmapImageSize {
    int width = 0;
    int height = 0;

    bool operator==(const BitmapImageSize&) const = default;
};

// Decodes the whole image (its first frame when animated) and returns its size in pixels;
// nullopt when no loader reads the bytes or they are damaged. An image whose header declares
// more than `maxPixels` pixels is refused from its header, before pixel memory is taken.
// Thread-safe.
std::optional<BitmapImageSize> decodeBitmapImage(std::span<const std::uint8_t> data, std::int64_t maxPixels);

}  // namespace vael::platform
