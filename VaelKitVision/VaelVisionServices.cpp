/*
 * Puts text recognition, image feature prints and image translation on top of the platform's image
 * functions. Each operation first turns the caller's image into a checked, non-owning view, calls
 * the platform with it, then converts the answer to this layer's types and conventions, such as
 * normalised boxes with y pointing up. Recognition also maps the language codes and walks a ladder
 * of settings until one attempt returns without a Tesseract error.
 */
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKitVision/VaelVisionServices.hpp"

#include "PlatformVision/ImageAnalysis.hpp"
#include "PlatformVision/TesseractText.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

namespace vael {

std::string VaelOCRResult::fullText() const {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i].text;
    }
    return text;
}

// The squares are summed in double so that small differences are not lost in a long print, and
// only the root is narrowed to float.
float VaelFeaturePrint::computeDistance(const VaelFeaturePrint& other) const {
    if (values.size() != other.values.size()) throw std::invalid_argument("feature prints of different kinds");
    double sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double d = double(values[i]) - double(other.values[i]);
        sum += d * d;
    }
    return float(std::sqrt(sum));
}

namespace VaelVisionServices {

namespace {

// The view points into image.pixels, so the image has to outlive it. Negative sizes are rejected
// before the casts, which would turn them into huge unsigned numbers. A width or height of zero
// passes here; callers that need pixels check for that themselves.
platform::ImageBufferView viewOf(const VaelImage& image) {
    if (image.width < 0 || image.height < 0 || image.channels <= 0 ||
        image.pixels.size() < std::size_t(image.width) * std::size_t(image.height) * std::size_t(image.channels))
        throw std::invalid_argument("image: fewer pixels than its size");
    return platform::ImageBufferView{image.pixels.data(), image.width, image.height, image.channels,
                                     std::size_t(image.width) * std::size_t(image.channels)};
}

}  // namespace

// For accurate = true the rungs are {true, false}, {true, true}, {false, true}. The list must
// never be empty: recognizeText relies on at least one attempt having run when it reports the last
// error.
std::vector<RecognitionAttempt> recognitionAttempts(bool accurate) {
    return {{accurate, false}, {accurate, true}, {false, true}};
}

// Codes keep the order of their first mention: "en-US", "en_GB", "tr" give "eng", "eng" again,
// which is dropped, and "tur", so "eng+tur".
std::string tesseractLanguages(const std::vector<std::string>& languages) {
    static const std::map<std::string, std::string> byLanguage = {
        {"en", "eng"}, {"tr", "tur"}, {"de", "deu"},          {"fr", "fra"},          {"es", "spa"},
        {"it", "ita"}, {"pt", "por"}, {"nl", "nld"},          {"ru", "rus"},          {"uk", "ukr"},
        {"ja", "jpn"}, {"ko", "kor"}, {"zh-hans", "chi_sim"}, {"zh-hant", "chi_tra"},
    };
    std::vector<std::string> codes;
    for (const auto& language : languages) {
        const std::string lower = text::asciiLowercased(language);
        std::optional<std::string> code;
        // The script form first ("zh-Hans-CN"), then the bare language ("en-US", "en_GB").
        for (const auto& [prefix, tesseract] : byLanguage)
            if (prefix.size() > 2 && lower.starts_with(prefix)) code = tesseract;
        if (!code) {
            const std::string primary = lower.substr(0, lower.find_first_of("-_"));
            if (auto it = byLanguage.find(primary); it != byLanguage.end() && primary != "zh") code = it->second;
        }
        // The fallback is the caller's spelling, not the lowercased copy. Empty entries are
        // skipped, so a list of nothing else ends as "eng".
        const std::string chosen = code.value_or(language);
        if (!chosen.empty() && std::find(codes.begin(), codes.end(), chosen) == codes.end()) codes.push_back(chosen);
    }
    if (codes.empty()) return "eng";
    std::string joined;
    for (const auto& code : codes) joined += (joined.empty() ? "" : "+") + code;
    return joined;
}

VaelOCRResult recognizeText(const VaelImage& image, const std::vector<std::string>& languages, bool accurate) {
    const auto view = viewOf(image);
    if (image.width == 0 || image.height == 0) throw std::invalid_argument("image: no pixels");
    const std::string codes = tesseractLanguages(languages);
    std::optional<platform::TesseractError> lastError;
    for (const auto& attempt : recognitionAttempts(accurate)) {
        std::vector<platform::TesseractLine> lines;
        try {
            // Only a TesseractError moves on to the next rung; other exceptions leave at once. A
            // call that returns no lines without an error counts as success and gives an empty
            // result.
            lines = platform::recognizeTextLines(
                view, platform::TesseractSettings{codes, !attempt.accurate, attempt.fallback});
        } catch (const platform::TesseractError& error) {
            // Copied, because the caught exception is gone once the handler ends and its message
            // is needed after the loop.
            lastError = error;
            continue;
        }
        VaelOCRResult result;
        // Held as double so that the divisions below are not integer ones. With h = 100, a line
        // from row 10 to row 30 gets y = (100 - 30) / 100 = 0.7 and height 0.2.
        const double w = image.width, h = image.height;
        for (auto& line : lines) {
            // Tesseract's boxes count rows from the top; ours count from the bottom.
            const VaelRect box{line.left / w, (h - line.bottom) / h, (line.right - line.left) / w,
                               (line.bottom - line.top) / h};
            result.lines.push_back({std::move(line.text), box, std::clamp(line.confidence / 100.0f, 0.0f, 1.0f)});
        }
        return result;
    }
    // Each rung either returned or set lastError, so it holds a value here.
    throw VaelVisionError("Tesseract", 1, lastError->what());
}

VaelFeaturePrint featurePrint(const VaelImage& image) {
    auto values = platform::layoutDescriptor(viewOf(image));
    if (values.empty()) throw VaelVisionError("VaelVisionServices", 1, "Could not compute image feature print.");
    return VaelFeaturePrint{std::move(values)};
}

std::pair<double, double> translationalOffset(const VaelImage& from, const VaelImage& to) {
    const auto shift = platform::phaseShift(viewOf(from), viewOf(to));
    // A caller cannot tell this answer from a measured shift of zero.
    if (!shift) return {0.0, 0.0};
    // The content of `to` lies at (+x, +y) from `from`'s, rows counted downwards; moving it back
    // is (-x, -y) in those rows, which is (-x, +y) with y pointing up.
    return {-shift->first + 0.0, shift->second + 0.0};
}

}  // namespace VaelVisionServices

}  // namespace vael
