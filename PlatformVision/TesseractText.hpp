#pragma once
// Line-level text recognition with Tesseract. The header carries no Tesseract type.

#include "PlatformVision/ImageBuffer.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace vael::platform {

struct TesseractLine {
    std::string text;
    // Pixel box with the origin at the top left, as Tesseract reports it.
    int left = 0, top = 0, right = 0, bottom = 0;
    float confidence = 0;  // 0 to 100
};

struct TesseractSettings {
    std::string languages = "eng";  // Tesseract codes joined by "+"
    // Skips the second pass that retries badly read lines inverted.
    bool fast = false;
    // The engine the trained data chooses instead of the LSTM engine alone.
    bool fallbackEngine = false;
};

class TesseractError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The recognised lines in Tesseract's reading order; lines without text or read at no confidence
// are left out. An image whose ground is dark is inverted first, at both levels. Throws
// TesseractError when the languages' data cannot be loaded, recognition fails, or every line found
// was read at no confidence.
std::vector<TesseractLine> recognizeTextLines(const ImageBufferView& image, const TesseractSettings& settings);

}  // namespace vael::platform
