/*
 * Checks an image buffer's description and gives it back as a matrix with one 8-bit channel,
 * converting colour on the way.
 */
#include "PlatformVision/GrayImage.hpp"

#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace vael::platform {

cv::Mat grayImage(const ImageBufferView& image) {
    if (image.width < 0 || image.height < 0 || (image.channels != 1 && image.channels != 3 && image.channels != 4))
        throw std::invalid_argument("image: unsupported pixel layout");
    // An image without pixels is valid and gives an empty matrix, which callers must test for.
    if (image.width == 0 || image.height == 0) return {};
    // Longer, padded rows are allowed: ten RGB pixels need at least 30 bytes.
    if (!image.pixels || image.bytesPerRow < std::size_t(image.width) * std::size_t(image.channels))
        throw std::invalid_argument("image: rows shorter than the width");
    // OpenCV only reads through this header; the caller's buffer stays untouched.
    cv::Mat source(image.height, image.width, CV_8UC(image.channels), const_cast<std::uint8_t*>(image.pixels),
                   image.bytesPerRow);
    // This matrix does not own its pixels, so the caller's buffer must outlive it.
    if (image.channels == 1) return source;
    cv::Mat gray;
    cv::cvtColor(source, gray, image.channels == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY);
    return gray;
}

}  // namespace vael::platform
