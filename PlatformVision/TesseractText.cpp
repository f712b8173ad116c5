#include "PlatformVision/TesseractText.hpp"

#include "PlatformVision/GrayImage.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace vael::platform {

std::vector<TesseractLine> recognizeTextLines(const ImageBufferView& image, const TesseractSettings& settings) {
    const cv::Mat gray = grayImage(image);
    if (gray.empty()) throw TesseractError("Text recognition needs an image with pixels.");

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
        lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

}  // namespace vael::platform
