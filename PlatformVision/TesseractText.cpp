#include "PlatformVision/TesseractText.hpp"

#include "PlatformVision/GrayImage.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <array>
#include <cstdint>
#include <memory>

namespace vael::platform {
namespace {

// The ground of an image is its most common brightness; with text covering less than half of the
// pixels, the median is the ground's side of the middle grey.
bool hasDarkGround(const cv::Mat& gray) {
    std::array<std::uint64_t, 256> counts{};
    for (int y = 0; y < gray.rows; ++y) {
        const std::uint8_t* row = gray.ptr<std::uint8_t>(y);
        for (int x = 0; x < gray.cols; ++x) ++counts[row[x]];
    }
    const std::uint64_t half = std::uint64_t(gray.rows) * std::uint64_t(gray.cols) / 2;
    std::uint64_t seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += counts[std::size_t(level)];
        if (seen > half) return level < 128;
    }
    return false;
}

}  // namespace

std::vector<TesseractLine> recognizeTextLines(const ImageBufferView& image, const TesseractSettings& settings) {
    cv::Mat gray = grayImage(image);
    if (gray.empty()) throw TesseractError("Text recognition needs an image with pixels.");
    // Tesseract reads dark text on a light ground. Its own inversion is a second pass over lines
    // the first pass read badly, which the fast level skips, so light text on a dark ground (a
    // toast, a dark window) is turned around before either level sees it.
    if (hasDarkGround(gray)) {
        cv::Mat inverted;
        cv::bitwise_not(gray, inverted);
        gray = inverted;
    }

    tesseract::TessBaseAPI api;
    const auto engine = settings.fallbackEngine ? tesseract::OEM_DEFAULT : tesseract::OEM_LSTM_ONLY;
    if (api.Init(nullptr, settings.languages.c_str(), engine) != 0)
        throw TesseractError("Could not load the text recognition data for \"" + settings.languages + "\".");
    api.SetVariable("debug_file", "/dev/null");
    if (settings.fast) api.SetVariable("tessedit_do_invert", "0");
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(gray.data, gray.cols, gray.rows, 1, int(gray.step));
    if (api.Recognize(nullptr) != 0) throw TesseractError("Text recognition failed.");

    std::vector<TesseractLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    bool readWithoutConfidence = false;
    do {
        if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
        std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        std::string text = raw ? raw.get() : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (text.empty()) continue;
        TesseractLine line;
        line.text = std::move(text);
        it->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom);
        line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
        // A line at no confidence is the recogniser's guess at shapes it could not read.
        if (line.confidence <= 0) {
            readWithoutConfidence = true;
            continue;
        }
        lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    if (lines.empty() && readWithoutConfidence) throw TesseractError("No text could be read with any confidence.");
    return lines;
}

}  // namespace vael::platform
