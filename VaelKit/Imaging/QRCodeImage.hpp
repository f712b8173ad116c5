#pragma once
// QR codes of texts as PNG images: the symbol (libqrencode, error correction level M) with its
// 4-module quiet zone, drawn black on white by nearest-neighbour sampling (libpng). Shared by
// the recovery kit's page and the LAN service's address code.

#include "VaelKit/Core/Bytes.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace vael::QRCodeImage {

// The symbol of a text's UTF-8 bytes, quiet zone included: `width` modules a side, `dark` row by
// row (1 for a dark module).
struct Matrix {
    int width = 0;
    std::vector<std::uint8_t> dark;
};

// nullopt for an empty text or one too long for any QR version.
std::optional<Matrix> encode(std::string_view text);

// A grey-scale PNG of round(width * scale) pixels a side, each pixel taking the module under it.
// nullopt for a scale that is not a positive number or an image wider than 16,384 pixels.
std::optional<Bytes> png(const Matrix& matrix, double scale);

}  // namespace vael::QRCodeImage
