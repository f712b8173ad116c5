#pragma once
// Internal to the vision layer: OpenCV's view of an image buffer.

#include "PlatformVision/ImageBuffer.hpp"

#include <opencv2/core.hpp>

namespace vael::platform {

// One 8-bit channel; a gray buffer is shared, colour is converted. Throws std::invalid_argument
// when the buffer's description is not one of 1, 3 or 4 channels with rows that fit.
cv::Mat grayImage(const ImageBufferView& image);

}  // namespace vael::platform
