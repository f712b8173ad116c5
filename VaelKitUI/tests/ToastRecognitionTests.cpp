// The kit's own toast, as a user sees it on the ground, read back by the kit's text recognition:
// light text on a dark capsule is what the fast level used to misread.

#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Glass/VaelToastBanner.hpp"
#include "VaelKitVision/VaelVisionServices.hpp"

#include <QImage>
#include <gtest/gtest.h>

using namespace vael;

namespace {

VaelImage imageOf(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    VaelImage image{rgb.width(), rgb.height(), 3, {}};
    for (int y = 0; y < rgb.height(); ++y)
        image.pixels.insert(image.pixels.end(), rgb.constScanLine(y), rgb.constScanLine(y) + rgb.width() * 3);
    return image;
}

TEST(ToastRecognition, BothLevelsReadTheToastOnTheGround) {
    VaelGroundBackground ground(VaelProductPalette::deepEmerald);
    ground.resize(360, 90);
    auto* toast = new VaelToastBanner("Backup finished", false, &ground);
    toast->setFont(QFont("DejaVu Sans"));
    toast->resize(toast->sizeHint());
    toast->move(24, 24);
    const VaelImage image = imageOf(ground.grab().toImage());
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate ? "accurate" : "fast");
        const VaelOCRResult result = VaelVisionServices::recognizeText(image, {"en-US"}, accurate);
        ASSERT_EQ(result.lines.size(), 1u) << result.fullText();
        EXPECT_NE(result.fullText().find("Backup finished"), std::string::npos) << result.fullText();
        EXPECT_GT(result.lines[0].confidence, 0.5f);
    }
}

}  // namespace
