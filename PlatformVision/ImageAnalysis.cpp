/*
 * Compares images by brightness alone: one function condenses an image into a layout vector, the
 * other measures how far content moved between two images. Both start from grayImage and treat an
 * empty result as no answer.
 */
#include "PlatformVision/ImageAnalysis.hpp"

#include "PlatformVision/GrayImage.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vael::platform {

namespace {
constexpr int descriptorSide = 16;

bool isFlat(const cv::Mat& gray) {
    double low = 0, high = 0;
    cv::minMaxLoc(gray, &low, &high);
    return low == high;
}
}  // namespace

std::vector<float> layoutDescriptor(const ImageBufferView& image) {
    const cv::Mat gray = grayImage(image);
    if (gray.empty()) return {};
    cv::Mat small;
    cv::resize(gray, small, cv::Size(descriptorSide, descriptorSide), 0, 0, cv::INTER_AREA);
    cv::Mat values;
    small.convertTo(values, CV_32F);
    // Brightness 10 and 30 become -10 and 10, as would 60 and 80.
    values -= cv::mean(values)[0];
    const double length = cv::norm(values);
    // A flat image has length zero here and must not be divided.
    if (length > 0) values /= length;
    return std::vector<float>(values.begin<float>(), values.end<float>());
}

std::optional<std::pair<double, double>> phaseShift(const ImageBufferView& reference, const ImageBufferView& moved) {
    const cv::Mat a = grayImage(reference);
    const cv::Mat b = grayImage(moved);
    if (a.empty() || b.empty() || isFlat(a) || isFlat(b)) return std::nullopt;
    const int width = std::max(a.cols, b.cols), height = std::max(a.rows, b.rows);
    auto prepared = [&](const cv::Mat& gray) {
        cv::Mat padded, values;
        // Padding right and bottom keeps both origins in place, so it adds no shift of its own.
        // Phase correlation needs equal sizes and floating-point values.
        cv::copyMakeBorder(gray, padded, 0, height - gray.rows, 0, width - gray.cols, cv::BORDER_CONSTANT, 0);
        padded.convertTo(values, CV_64F);
        return values;
    };
    const cv::Point2d shift = cv::phaseCorrelate(prepared(a), prepared(b));
    if (!std::isfinite(shift.x) || !std::isfinite(shift.y)) return std::nullopt;
    return std::pair{shift.x, shift.y};
}

}  // namespace vael::platform
