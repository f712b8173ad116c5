/*
 * Turns text into a square grid of dark and light modules with libqrencode, then samples that grid
 * into grey pixels and has libpng compress them in memory. The light border is part of the grid,
 * so the drawing step scales it with the symbol and needs no margin of its own. Failures in either
 * step come back as nullopt.
 */
#include "VaelKit/Imaging/QRCodeImage.hpp"

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace vael::QRCodeImage {
namespace {

constexpr int quietZoneModules = 4;
// Beyond this the image would be absurd for any screen or page; refusing it keeps a bad scale
// from allocating gigabytes.
constexpr double largestImageSide = 16384;

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Uses libpng's two-pass form: the call without a buffer only reports the size needed, the second
// writes. The row stride of 0 means rows are packed without padding, so `pixels` must hold side *
// side bytes.
std::optional<Bytes> grayPNG(const std::vector<std::uint8_t>& pixels, std::uint32_t side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) || size == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    Bytes png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The second call sets the size to the bytes written, so any surplus is cut off.
    png.resize(size);
    return png;
}

}  // namespace

std::optional<Matrix> encode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // The length is passed explicitly, so a NUL byte in the text does not end it; version 0 lets
    // the library pick the smallest symbol that fits.
    std::unique_ptr<QRcode, QRcodeDeleter> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) return std::nullopt;

    Matrix matrix;
    matrix.width = code->width + 2 * quietZoneModules;
    matrix.dark.assign(static_cast<std::size_t>(matrix.width) * matrix.width, 0);
    // The symbol lands 4 modules in from each edge: 21 modules make a grid of 29. Only the lowest
    // bit of a libqrencode module tells dark from light; the others must be masked off.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            matrix.dark[static_cast<std::size_t>(y + quietZoneModules) * matrix.width + x + quietZoneModules] =
                code->data[y * code->width + x] & 1;
    return matrix;
}

std::optional<Bytes> png(const Matrix& matrix, double scale) {
    if (matrix.width <= 0 || !std::isfinite(scale) || scale <= 0) return std::nullopt;
    const double exactSide = std::round(matrix.width * scale);
    // Checked while still a double, before the cast and the allocation. A width of 29 at scale
    // 0.01 rounds to 0 and is refused.
    if (exactSide < 1 || exactSide > largestImageSide) return std::nullopt;
    const auto side = static_cast<std::uint32_t>(exactSide);

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side, 0xFF);
    for (std::uint32_t y = 0; y < side; ++y) {
        // Width 29 at scale 2.5 gives 73 pixels, and the last, 72, falls in module 28. The clamp
        // keeps the index inside the grid whatever the division yields.
        const int my = std::min(static_cast<int>(std::floor(y / scale)), matrix.width - 1);
        for (std::uint32_t x = 0; x < side; ++x) {
            const int mx = std::min(static_cast<int>(std::floor(x / scale)), matrix.width - 1);
            if (matrix.dark[static_cast<std::size_t>(my) * matrix.width + mx]) pixels[static_cast<std::size_t>(y) * side + x] = 0;
        }
    }
    return grayPNG(pixels, side);
}

}  // namespace vael::QRCodeImage
