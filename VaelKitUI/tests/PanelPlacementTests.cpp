#include "VaelKitUI/Panels/VaelPanelPlacement.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vael;

namespace {

const VaelScreenArea kLeft{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1000)};
const VaelScreenArea kRight{QRect(1920, 0, 1280, 800), QRect(1920, 0, 1280, 760)};

TEST(PanelPlacement, ChoosesTheScreenUnderThePointerElsePrimaryElseFirst) {
    const std::vector<VaelScreenArea> screens{kLeft, kRight};
    EXPECT_EQ(vaelActiveScreen(QPoint(2000, 100), screens, 0)->frame, kRight.frame);
    EXPECT_EQ(vaelActiveScreen(QPoint(10, 10), screens, 1)->frame, kLeft.frame);
    EXPECT_EQ(vaelActiveScreen(QPoint(-500, -500), screens, 1)->frame, kRight.frame) << "outside every screen";
    EXPECT_EQ(vaelActiveScreen(QPoint(-500, -500), screens, std::nullopt)->frame, kLeft.frame);
    EXPECT_EQ(vaelActiveScreen(QPoint(-500, -500), screens, 7)->frame, kLeft.frame) << "stale primary index";
    EXPECT_FALSE(vaelActiveScreen(QPoint(0, 0), {}, std::nullopt));
}

TEST(PanelPlacement, CentresFortyPointsAboveTheMiddle) {
    // Visible frame centre (960, 530); a 400 x 200 panel's centre goes to (960, 490).
    EXPECT_EQ(vaelPanelOriginCentredOn(kLeft.visibleFrame, QSize(400, 200)), QPoint(760, 390));
    // On the second screen: centre (2560, 380) -> top-left (2410, 340 - 50).
    EXPECT_EQ(vaelPanelOriginCentredOn(kRight.visibleFrame, QSize(300, 100)), QPoint(2410, 290));
}

TEST(PanelPlacement, KeepsTheBottomTwentyFourPointsAboveTheVisibleBottom) {
    // A visible frame of height 300 and a panel of height 400: the panel's bottom edge sits 24
    // points above the visible bottom and the panel reaches above the visible frame.
    const QRect visible(0, 100, 800, 300);
    const QPoint origin = vaelPanelOriginCentredOn(visible, QSize(200, 400));
    EXPECT_EQ(origin.y() + 400, visible.y() + visible.height() - 24);
    EXPECT_LT(origin.y(), visible.y());
    EXPECT_EQ(origin.x(), 300);
}

TEST(PanelPlacement, AnchorPutsBottomLeftCornersTogether) {
    const QRect anchor(100, 200, 50, 30);
    const QPoint origin = vaelPanelOriginAtAnchor(anchor, QSize(300, 120));
    EXPECT_EQ(origin, QPoint(100, 110));
    EXPECT_EQ(QRect(origin, QSize(300, 120)).bottomLeft(), anchor.bottomLeft());
}

}  // namespace
