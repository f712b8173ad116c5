#pragma once
// Image comparison on OpenCV. The header carries no OpenCV type.

#include "PlatformVision/ImageBuffer.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace vael::platform {

// A small descriptor of the image's coarse layout: a 16 x 16 area-averaged gray thumbnail with
// its mean removed and scaled to unit length, so brightness and contrast changes barely move it.
// A flat image gives the zero vector. Empty for an image without pixels.
std::vector<float> layoutDescriptor(const ImageBufferView& image);

// The shift (x, y) in pixels, origin at the top left, by which `moved`'s content lies from
// `reference`'s, by phase correlation over a common size (the smaller image padded with black at
// its right and bottom). Nothing when either image is empty or flat, where no shift can be read.
std::optional<std::pair<double, double>> phaseShift(const ImageBufferView& reference, const ImageBufferView& moved);

}  // namespace vael::platform
