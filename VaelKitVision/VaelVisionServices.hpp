#pragma once
// Text recognition, image feature prints and the translation between two images. Every
// operation is synchronous, runs on the caller's thread and keeps nothing between calls.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vael {

// 8-bit pixels, rows from the top: 1 channel gray, 3 RGB or 4 RGBA, rows packed.
struct VaelImage {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<std::uint8_t> pixels;
};

struct VaelRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const VaelRect&) const = default;
};

struct VaelOCRLine {
    std::string text;
    // Normalised to the image (0 to 1), origin at the lower left.
    VaelRect boundingBox;
    float confidence = 0;  // 0 to 1
    bool operator==(const VaelOCRLine&) const = default;
};

struct VaelOCRResult {
    std::vector<VaelOCRLine> lines;  // in the recogniser's reading order
    // The lines' texts joined by line feeds, without a trailing one.
    std::string fullText() const;
    bool operator==(const VaelOCRResult&) const = default;
};

// A compact description of an image's layout; closer images give a smaller distance.
struct VaelFeaturePrint {
    std::vector<float> values;
    // Euclidean distance, from 0 (same layout) to 2. Throws std::invalid_argument for prints of
    // different lengths.
    float computeDistance(const VaelFeaturePrint& other) const;
};

// A failure of an analysis: its domain ("VaelVisionServices" for this layer's own errors,
// "Tesseract" for the recogniser's), a code and the message.
class VaelVisionError : public std::runtime_error {
public:
    VaelVisionError(std::string domain, int code, const std::string& message)
        : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

namespace VaelVisionServices {

// One rung of the recognition ladder: the level, and whether the rung runs on the recogniser's
// fallback settings (the engine the trained data chooses instead of the LSTM engine alone).
struct RecognitionAttempt {
    bool accurate;
    bool fallback;
    bool operator==(const RecognitionAttempt&) const = default;
};
// The chosen level, the chosen level on the fallback settings, then the fast level on them.
std::vector<RecognitionAttempt> recognitionAttempts(bool accurate);

// Language codes such as "en-US" or "tr" as Tesseract's ("eng", "tur"), joined by "+", each
// once; codes without a mapping are passed on unchanged, and no code means English.
std::string tesseractLanguages(const std::vector<std::string>& languages);

// The first rung that succeeds gives the result; when all fail, the last rung's error is thrown
// (VaelVisionError of domain "Tesseract"). A rung whose every line was read at no confidence has
// not succeeded. Light text on a dark ground is read at every level. An image without pixels or with a bad layout throws
// std::invalid_argument.
VaelOCRResult recognizeText(const VaelImage& image, const std::vector<std::string>& languages, bool accurate);

// Throws VaelVisionError("VaelVisionServices", 1, "Could not compute image feature print.") for
// an image without pixels.
VaelFeaturePrint featurePrint(const VaelImage& image);

// The translation (dx, dy) in pixels that moves `to`'s content onto `from`'s, with y pointing up
// as in the recognised boxes: content that moved 10 pixels right and 5 down gives (-10, 5).
// Where no translation can be measured (an image without pixels, or without any detail) the
// answer is (0, 0).
std::pair<double, double> translationalOffset(const VaelImage& from, const VaelImage& to);

}  // namespace VaelVisionServices

}  // namespace vael
