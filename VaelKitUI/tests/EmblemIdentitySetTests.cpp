// The identity emblems as a set: every drawing is its own, and no emblem is cut off by the image
// edge or erases a caller's context in the flat look.
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"
#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vael {
namespace {

const VaelEmblemTone& flatTone() {
    static const VaelEmblemTone tone = VaelEmblemTone::flatLight(QColor(40, 70, 160), QColor(240, 150, 40));
    return tone;
}

std::string nameOf(VaelAppIdentity identity) { return std::string(rawValue(identity)); }

// Two drawings count as the same when they differ in fewer pixels than a small mark would cover.
bool nearlyEqual(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return differing < a.width() * a.height() / 50;
}

// Catches a table row pointing at another identity's drawing, or two drawings too alike to tell
// apart at a glance.
TEST(EmblemIdentitySet, EveryIdentityHasADrawingOfItsOwn) {
    constexpr int side = 48;
    for (const VaelEmblemTone* tone : {&VaelEmblemTone::whiteGlass(), &flatTone()}) {
        std::vector<std::pair<VaelAppIdentity, QImage>> seen;
        for (const VaelAppIdentity identity : allAppIdentities()) {
            SCOPED_TRACE(nameOf(identity) + (tone->isWhiteGlass() ? " glass" : " flat"));
            const QImage image = VaelEmblemRenderer::renderBitmap(identity, side, *tone);
            for (const auto& [other, otherImage] : seen)
                EXPECT_FALSE(nearlyEqual(image, otherImage)) << "looks like " << nameOf(other);
            seen.emplace_back(identity, image);
        }
    }
}

// The renderer shows the box from 15.909 to 84.091; drawn at a scale that shows the whole box,
// nothing may lie outside that window, or it would be clipped at the image edge.
TEST(EmblemIdentitySet, NoEmblemReachesPastTheVisibleWindow) {
    constexpr int side = 200;  // 2 pixels per box unit
    const int low = static_cast<int>(15.909 * 2) - 1;
    const int high = static_cast<int>(84.091 * 2) + 1;
    for (const VaelEmblemTone* tone : {&VaelEmblemTone::whiteGlass(), &flatTone()})
        for (VaelAppIdentity identity : allAppIdentities()) {
            SCOPED_TRACE(nameOf(identity) + (tone->isWhiteGlass() ? " glass" : " flat"));
            QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.scale(2, 2);
                ASSERT_TRUE(VaelEmblemRenderer::drawFlatEmblem(identity, painter, *tone));
            }
            int outside = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    outside += (x < low || x > high || y < low || y > high) && qAlpha(image.pixel(x, y)) > 0;
            EXPECT_EQ(outside, 0);
        }
}

// A caller may draw a flat-look emblem straight into its own context, without a layer: in that
// look details are painted, never erased, so whatever lies under the emblem stays covered.
TEST(EmblemIdentitySet, FlatLookNeverErasesWhatLiesUnderTheEmblem) {
    constexpr int side = 48;
    for (VaelAppIdentity identity : allAppIdentities()) {
        SCOPED_TRACE(nameOf(identity));
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(30, 200, 90));
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setTransform(VaelEmblemRenderer::emblemBoxTransform(side));
            ASSERT_TRUE(VaelEmblemRenderer::drawFlatEmblem(identity, painter, flatTone()));
        }
        int erased = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) erased += qAlpha(image.pixel(x, y)) < 255;
        EXPECT_EQ(erased, 0);
    }
}

}  // namespace
}  // namespace vael
