/*
 * Checks text recognition, image feature prints and translational offsets against pictures drawn
 * in memory with OpenCV, so the expected text, positions and shifts follow from the drawing
 * itself. Grey pictures start as a cv::Mat, pass through toImage and go to a static function of
 * VaelVisionServices; the colour case packs its pixels by hand. The tests share helpers but no
 * state, so they can run in any order. Real recognition output is compared within tolerances,
 * while the language mapping, the attempt list and the joining of lines are compared exactly.
 */
#include "VaelKitVision/VaelVisionServices.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace vael {
namespace {

// Copies row by row because a cv::Mat can be a view into a larger one, whose rows are not adjacent
// in memory. The size test at the end passes such a view, 200 by 150 out of 320 by 240. The result
// is tightly packed, cols * rows bytes.
VaelImage toImage(const cv::Mat& gray) {
    VaelImage image{gray.cols, gray.rows, 1, {}};
    for (int y = 0; y < gray.rows; ++y) image.pixels.insert(image.pixels.end(), gray.ptr(y), gray.ptr(y) + gray.cols);
    return image;
}

// Black text on white, one line per entry, drawn from the top.
cv::Mat renderText(const std::vector<std::string>& lines, double scale, cv::Size size = {900, 300}) {
    cv::Mat page(size, CV_8UC1, cv::Scalar(255));
    // putText takes the left end of the baseline, so entry i has its baseline at 30 + lineHeight *
    // (i + 1). At scale 1.5 the line height is 60 and three entries sit at 90, 150 and 210. The
    // position checks below repeat this formula and must change with it.
    const int lineHeight = int(40 * scale);
    for (std::size_t i = 0; i < lines.size(); ++i)
        cv::putText(page, lines[i], {30, 30 + lineHeight * int(i + 1)}, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0),
                    int(2 * scale), cv::LINE_AA);
    return page;
}

// Boxes are fractions of the page, so both far edges must stay within 1. Confidence must be
// strictly above 0: a line returned at no confidence fails here.
void expectBoxesInside(const VaelOCRResult& result) {
    for (const auto& line : result.lines) {
        const auto& b = line.boundingBox;
        EXPECT_GE(b.x, 0.0);
        EXPECT_GE(b.y, 0.0);
        EXPECT_GT(b.width, 0.0);
        EXPECT_GT(b.height, 0.0);
        EXPECT_LE(b.x + b.width, 1.0);
        EXPECT_LE(b.y + b.height, 1.0);
        EXPECT_GT(line.confidence, 0.0f);
        EXPECT_LE(line.confidence, 1.0f);
    }
}

TEST(VisionText, RecognisesRenderedTextInTwoSizesWithLowerLeftBoxes) {
    for (double scale : {1.0, 2.0}) {
        for (bool accurate : {true, false}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " accurate " << accurate);
            const auto result =
                VaelVisionServices::recognizeText(toImage(renderText({"BACKUP VAULT 42"}, scale)), {"en-US"}, accurate);
            // An assertion, not an expectation, because lines[0] is read further down.
            ASSERT_EQ(result.lines.size(), 1u);
            EXPECT_EQ(result.fullText(), "BACKUP VAULT 42");
            expectBoxesInside(result);
            // Where the text was drawn, counted from the bottom left in fractions of the page:
            // its baseline (no descenders in the text) and its cap height above it.
            int baseline = 0;
            const cv::Size drawn =
                cv::getTextSize("BACKUP VAULT 42", cv::FONT_HERSHEY_SIMPLEX, scale, int(2 * scale), &baseline);
            // The page size is held as doubles so that 30 / pageW is not an integer division. At
            // scale 1 the baseline is 70 pixels from the top, which makes the expected y (300 -
            // 70) / 300, about 0.767; at scale 2 it is 190 / 300, about 0.633.
            const double baselineY = 30 + 40 * scale, pageW = 900, pageH = 300;
            const auto& box = result.lines[0].boundingBox;
            EXPECT_NEAR(box.x, 30 / pageW, 0.02);
            EXPECT_NEAR(box.y, (pageH - baselineY) / pageH, 0.03);
            EXPECT_NEAR(box.y + box.height, (pageH - baselineY + drawn.height) / pageH, 0.03);
            EXPECT_NEAR(box.width, drawn.width / pageW, 0.03);
        }
    }
}

TEST(VisionText, ThreeLinesJoinInReadingOrderAndABlankImageHasNone) {
    const auto result =
        VaelVisionServices::recognizeText(toImage(renderText({"ALPHA", "BRAVO", "CHARLIE"}, 1.5)), {"en"}, true);
    EXPECT_EQ(result.fullText(), "ALPHA\nBRAVO\nCHARLIE");
    ASSERT_EQ(result.lines.size(), 3u);
    expectBoxesInside(result);
    // With y counted from the bottom, the line read first has the largest y.
    EXPECT_GT(result.lines[0].boundingBox.y, result.lines[1].boundingBox.y);
    EXPECT_GT(result.lines[1].boundingBox.y, result.lines[2].boundingBox.y);

    // A page without text is a successful result with no lines, not an error.
    const auto blank = VaelVisionServices::recognizeText(toImage(renderText({}, 1.0)), {"en-US"}, true);
    EXPECT_TRUE(blank.lines.empty());
    EXPECT_EQ(blank.fullText(), "");
}

TEST(VisionText, ColourImagesAreRecognisedLikeGray) {
    cv::Mat rgb;
    cv::cvtColor(renderText({"VAEL"}, 2.0), rgb, cv::COLOR_GRAY2RGB);
    // Taking rgb.total() * 3 bytes in one run needs a matrix without gaps between rows, which
    // holds for the one cvtColor has just allocated.
    VaelImage image{rgb.cols, rgb.rows, 3, std::vector<std::uint8_t>(rgb.data, rgb.data + rgb.total() * 3)};
    EXPECT_EQ(VaelVisionServices::recognizeText(image, {}, true).fullText(), "VAEL");
}

// Light text on a dark ground, alone and as a dark banner on a light page (a dark toast over a
// light window), at both levels.
TEST(VisionText, LightTextOnDarkIsReadAtBothLevelsAndNeverAsAGuessAtNoConfidence) {
    cv::Mat dark;
    cv::bitwise_not(renderText({"BACKUP VAULT 42"}, 1.5), dark);
    for (bool accurate : {false, true})
        EXPECT_EQ(VaelVisionServices::recognizeText(toImage(dark), {"en"}, accurate).fullText(), "BACKUP VAULT 42")
            << (accurate ? "accurate" : "fast");

    cv::Mat page = renderText({"BACKUP"}, 1.6);
    // The banner starts at row 150, clear of the first line, whose baseline is at 30 + 64 = 94.
    cv::rectangle(page, {40, 150}, {600, 260}, cv::Scalar(20), cv::FILLED);
    cv::putText(page, "VAULT READY", {60, 225}, cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(255), 3, cv::LINE_AA);
    // The accurate level's second pass reads the banner inverted; the fast level has no second
    // pass, and what it makes of the banner comes back at no confidence, which is no reading.
    EXPECT_EQ(VaelVisionServices::recognizeText(toImage(page), {"en"}, true).fullText(), "BACKUP\nVAULT READY");
    const auto fast = VaelVisionServices::recognizeText(toImage(page), {"en"}, false);
    EXPECT_EQ(fast.fullText(), "BACKUP");
    expectBoxesInside(fast);

    // Only the banner: every line the fast level finds is at no confidence, so no rung succeeds.
    cv::Mat banner(page.size(), CV_8UC1, cv::Scalar(255));
    // Rows 140 to 299 hold the whole banner and leave the dark-on-light BACKUP line behind.
    page(cv::Rect(0, 140, 900, 160)).copyTo(banner(cv::Rect(0, 140, 900, 160)));
    try {
        const auto result = VaelVisionServices::recognizeText(toImage(banner), {"en"}, false);
        ADD_FAILURE() << "read \"" << result.fullText() << "\" at " << result.lines.front().confidence;
    } catch (const VaelVisionError& error) {
        EXPECT_EQ(error.domain(), "Tesseract");
    }
}

TEST(VisionText, WhenEveryRungFailsTheLastErrorIsReported) {
    try {
        VaelVisionServices::recognizeText(toImage(renderText({"VAEL"}, 1.0)), {"xx-none"}, true);
        FAIL() << "no error";
    } catch (const VaelVisionError& error) {
        EXPECT_EQ(error.domain(), "Tesseract");
        // The message has to name the language that could not be used.
        EXPECT_NE(std::string(error.what()).find("xx-none"), std::string::npos);
    }
    EXPECT_THROW(VaelVisionServices::recognizeText(VaelImage{}, {"en"}, true), std::invalid_argument);
    // A 10 by 10 image with one channel needs 100 bytes; 99 is one short.
    EXPECT_THROW(VaelVisionServices::recognizeText(VaelImage{10, 10, 1, std::vector<std::uint8_t>(99)}, {}, true),
                 std::invalid_argument);
}

TEST(VisionText, LadderAndLanguageCodes) {
    using A = VaelVisionServices::RecognitionAttempt;
    // Vectors compare element by element, so the order of attempts is checked too. Both lists end
    // in the same entry, and for false it appears twice, keeping three attempts either way.
    EXPECT_EQ(VaelVisionServices::recognitionAttempts(true),
              (std::vector<A>{{true, false}, {true, true}, {false, true}}));
    EXPECT_EQ(VaelVisionServices::recognitionAttempts(false),
              (std::vector<A>{{false, false}, {false, true}, {false, true}}));

    // Codes keep their order, and those that map to the same language are merged: en_GB, en-US and
    // EN give a single eng. Separator and letter case make no difference there, and three-letter
    // codes pass through.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"en-US"}, "eng"},
        {{"en_GB", "en-US", "EN"}, "eng"},
        {{"tr-TR", "en"}, "tur+eng"},
        {{"zh-Hans-CN", "zh-Hant"}, "chi_sim+chi_tra"},
        {{"eng", "frk"}, "eng+frk"},
        {{}, "eng"},
        {{""}, "eng"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(VaelVisionServices::tesseractLanguages(input), expected);
}

TEST(VisionText, FullTextJoinsWithoutTrailingLineFeed) {
    EXPECT_EQ(VaelOCRResult{}.fullText(), "");
    // Line feeds go only between lines, so four lines give three of them.
    VaelOCRResult result{{{"A", {}, 1}, {"B", {}, 1}, {"", {}, 1}, {"C", {}, 1}}};
    EXPECT_EQ(result.fullText(), "A\nB\n\nC");
}

cv::Mat scene(int variant) {
    cv::Mat image(240, 320, CV_8UC1, cv::Scalar(30));
    if (variant == 0) {
        cv::rectangle(image, {40, 40}, {160, 120}, cv::Scalar(220), cv::FILLED);
        cv::circle(image, {240, 170}, 45, cv::Scalar(150), cv::FILLED);
    } else {
        cv::circle(image, {80, 180}, 50, cv::Scalar(220), cv::FILLED);
        cv::rectangle(image, {180, 20}, {300, 90}, cv::Scalar(120), cv::FILLED);
    }
    return image;
}

TEST(VisionFeaturePrint, SlightlyChangedImageIsCloserThanADifferentOne) {
    const cv::Mat base = scene(0);
    // No pixel saturates: the levels 30, 150 and 220 become 42, 162 and 232.
    cv::Mat changed = base + cv::Scalar(12);  // brighter, with a small mark
    cv::circle(changed, {290, 30}, 6, cv::Scalar(255), cv::FILLED);
    const auto printBase = VaelVisionServices::featurePrint(toImage(base));
    const float near = printBase.computeDistance(VaelVisionServices::featurePrint(toImage(changed)));
    const float far = printBase.computeDistance(VaelVisionServices::featurePrint(toImage(scene(1))));
    EXPECT_EQ(printBase.computeDistance(printBase), 0.0f);
    EXPECT_LT(near, 0.3f);
    // The bound is relative: were near 0.1, far would have to exceed 0.3.
    EXPECT_GT(far, 3 * near);
}

TEST(VisionFeaturePrint, ImageWithoutPixelsFailsWithTheServicesError) {
    try {
        // The same empty image makes recognizeText throw std::invalid_argument, but here the error
        // is a VaelVisionError.
        VaelVisionServices::featurePrint(VaelImage{});
        FAIL() << "no error";
    } catch (const VaelVisionError& error) {
        EXPECT_EQ(error.domain(), "VaelVisionServices");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "Could not compute image feature print.");
    }
}

TEST(VisionOffset, RecoversAKnownShiftWithYPointingUp) {
    cv::Mat texture(200, 260, CV_8UC1);
    // The fixed seed gives the same texture on every run.
    cv::RNG(7).fill(texture, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(texture, texture, {5, 5}, 1.5);
    // The second image's content lies 12 pixels right of and 7 pixels below the first's.
    cv::Mat moved;
    // The matrix maps (x, y) to (x + 12, y + 7). Whole-pixel steps with nearest-neighbour sampling
    // copy values unchanged, and wrapping fills the uncovered strips from the opposite edges.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 12, 0, 1, 7);
    cv::warpAffine(texture, moved, shift, texture.size(), cv::INTER_NEAREST, cv::BORDER_WRAP);
    const auto [dx, dy] = VaelVisionServices::translationalOffset(toImage(texture), toImage(moved));
    // The offset is what brings the second image back onto the first: 12 pixels left is -12, and 7
    // pixels up is +7 because y points up.
    EXPECT_NEAR(dx, -12.0, 0.5);
    EXPECT_NEAR(dy, 7.0, 0.5);

    const auto [sx, sy] = VaelVisionServices::translationalOffset(toImage(texture), toImage(texture));
    EXPECT_NEAR(sx, 0.0, 0.01);
    EXPECT_NEAR(sy, 0.0, 0.01);
}

TEST(VisionOffset, NothingToMeasureGivesZero) {
    const cv::Mat flat(100, 100, CV_8UC1, cv::Scalar(128));
    using Offset = std::pair<double, double>;
    EXPECT_EQ(VaelVisionServices::translationalOffset(toImage(flat), toImage(scene(0))), (Offset{0, 0}));
    // An image without pixels is not an error here, unlike in the other two services.
    EXPECT_EQ(VaelVisionServices::translationalOffset(VaelImage{}, toImage(scene(0))), (Offset{0, 0}));
    // Images of different sizes are compared over a common size.
    EXPECT_NO_THROW(
        VaelVisionServices::translationalOffset(toImage(scene(0)), toImage(scene(0)(cv::Rect(0, 0, 200, 150)))));
}

}  // namespace
}  // namespace vael
