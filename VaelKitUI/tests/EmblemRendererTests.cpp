/*
 * Checks how emblem images are sized, cached and drawn, first through calls to the renderer and at
 * the end through the widget that shows them. A request goes from point size and scale to a pixel
 * count, then to a cache key, and the bitmap under that key comes back with the point size asked
 * for. A cache hit is told from a fresh drawing by QImage::cacheKey(), and drawings are compared
 * by their pixels. Cached entries outlast a single test, so a test that needs a first miss must
 * use an identity and pixel size that no other test asks for.
 */
#include "VaelKitUI/Emblems/VaelAppEmblem.hpp"
#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vael {
namespace {

using VaelEmblemRenderer::ResolvedSize;

// Points are raised to 10 and have no ceiling. Pixels are points times the scale, with the scale
// held to 1 to 3, then rounded and held to 16 to 4096. So 2000 points at 3 stay 2000 points, while
// their 6000 pixels become 4096.
TEST(EmblemRenderer, SizeRules) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double pointSize;
        double scale;
        ResolvedSize expected;
    };
    // An infinite scale clamps like a very large or very small number, but an infinite size falls
    // back to the default. The row with 1e300 gives 3e300 before the cap, so the cap has to act
    // before the value becomes an integer.
    const Case cases[] = {
        {16, 2, {16, 32}},       // the menu-bar item
        {20, 2, {20, 40}},       // the popover's brand mark
        {4, 1, {10, 16}},        // points raised to 10, pixels to 16
        {10, 1, {10, 16}},
        {12, 1.5, {12, 18}},
        {10.25, 2, {10.25, 21}},  // 20.5 rounds away from zero
        {16, 0.5, {16, 16}},     // scale below 1 counts as 1
        {16, 4, {16, 48}},       // scale above 3 counts as 3
        {16, nan, {16, 16}},
        {16, inf, {16, 48}},
        {16, -inf, {16, 16}},
        {nan, 2, {10, 20}},      // a non-finite size is the default size
        {inf, 2, {10, 20}},
        {-inf, 2, {10, 20}},
        {2000, 3, {2000, 4096}},  // pixels capped
        {1e300, 3, {1e300, 4096}},
        {-5, 2, {10, 20}},
    };
    for (const Case& c : cases) {
        const ResolvedSize got = VaelEmblemRenderer::resolveSize(c.pointSize, c.scale);
        EXPECT_EQ(got, c.expected) << c.pointSize << " pt at " << c.scale << ": got " << got.points << " pt, "
                                   << got.pixels << " px";
    }
}

// The template flag is part of the key because both kinds hold equal pixels yet must come back
// marked differently.
TEST(EmblemRenderer, CacheKeysNameIdentityPixelsAndFlag) {
    EXPECT_EQ(VaelEmblemRenderer::cacheKey(VaelAppIdentity::vaelBackup, 32, true), "vaelbackup_32_tpl");
    EXPECT_EQ(VaelEmblemRenderer::cacheKey(VaelAppIdentity::vaelBackup, 40, false), "vaelbackup_40_glass");
    EXPECT_EQ(VaelEmblemRenderer::cacheKey(VaelAppIdentity::vaelAtlas, 16, false), "vaelatlas_16_glass");
}

TEST(EmblemRenderer, StatusItemImageIsATemplateOf32PixelsAt16Points) {
    const VaelEmblemImage image = VaelEmblemRenderer::image(VaelAppIdentity::vaelBackup, 16, 2, true);
    EXPECT_EQ(image.bitmap.size(), QSize(32, 32));
    EXPECT_EQ(image.pointSize, QSizeF(16, 16));
    EXPECT_TRUE(image.isTemplate);
    // The ratio is pixels over points, 32 / 16 = 2, which makes the pixmap measure 16 by 16 in
    // device-independent units.
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 2.0);
    EXPECT_EQ(image.pixmap().deviceIndependentSize(), QSizeF(16, 16));
    // A mask icon lends only its shape and lets the system choose the colour, so the glass image
    // must not be marked as one.
    EXPECT_TRUE(image.icon().isMask());
    EXPECT_FALSE(VaelEmblemRenderer::image(VaelAppIdentity::vaelBackup, 20, 2, false).icon().isMask());
}

TEST(EmblemRenderer, CacheHitsServeTheSameBitmapWithoutDrawingAgain) {
    const VaelEmblemImage first = VaelEmblemRenderer::image(VaelAppIdentity::vaelJournal, 20, 2, false);
    const VaelEmblemImage second = VaelEmblemRenderer::image(VaelAppIdentity::vaelJournal, 20, 2, false);
    const VaelEmblemImage third = VaelEmblemRenderer::image(VaelAppIdentity::vaelJournal, 20, 2, false);
    // Copies of a QImage keep their key while they share one pixel buffer. Equal pixels alone
    // would not prove a hit, since drawing three times gives them too.
    EXPECT_EQ(second.bitmap.cacheKey(), first.bitmap.cacheKey());
    EXPECT_EQ(third.bitmap.cacheKey(), first.bitmap.cacheKey());
    EXPECT_EQ(second.bitmap, first.bitmap);
    // The reference is drawn at the resolved size, 20 points times 2 = 40 pixels.
    EXPECT_EQ(first.bitmap, VaelEmblemRenderer::renderBitmap(VaelAppIdentity::vaelJournal, 40,
                                                             VaelEmblemTone::whiteGlass()));
}

TEST(EmblemRenderer, TemplateAndGlassAreTwoEntriesWithEqualPixels) {
    const VaelEmblemImage glass = VaelEmblemRenderer::image(VaelAppIdentity::vaelChart, 24, 1, false);
    const VaelEmblemImage templated = VaelEmblemRenderer::image(VaelAppIdentity::vaelChart, 24, 1, true);
    // Both requests resolve to 24 pixels, so the flag alone keeps the two entries apart.
    EXPECT_NE(glass.bitmap.cacheKey(), templated.bitmap.cacheKey());
    EXPECT_EQ(glass.bitmap, templated.bitmap);
    EXPECT_FALSE(glass.isTemplate);
    EXPECT_TRUE(templated.isTemplate);
}

// 16 pt at scale 2 and 32 pt at scale 1 share the key of 32 pixels; each caller still gets the
// point size it asked for.
TEST(EmblemRenderer, ASharedEntryIsReturnedAtThePointSizeAskedFor) {
    const VaelEmblemImage small = VaelEmblemRenderer::image(VaelAppIdentity::vaelFocus, 16, 2, false);
    const VaelEmblemImage large = VaelEmblemRenderer::image(VaelAppIdentity::vaelFocus, 32, 1, false);
    EXPECT_EQ(large.bitmap.cacheKey(), small.bitmap.cacheKey());
    // The entry is shared but the point size is not: the same 32 pixels give a ratio of 32 / 16 =
    // 2 here and 32 / 32 = 1 for the larger request.
    EXPECT_EQ(small.pointSize, QSizeF(16, 16));
    EXPECT_EQ(large.pointSize, QSizeF(32, 32));
    EXPECT_DOUBLE_EQ(large.devicePixelRatio(), 1.0);
    EXPECT_EQ(large.pixmap().deviceIndependentSize(), QSizeF(32, 32));
}

TEST(EmblemRenderer, EvictedEntriesAreRenderedAgainWithEqualPixels) {
    const VaelEmblemImage before = VaelEmblemRenderer::image(VaelAppIdentity::vaelBackup, 17, 1, false);
    // As many new keys as the cache holds push out the 17-pixel entry. Starting at 100 keeps clear
    // of that entry, and the keys stay distinct only while the last size is no more than 4096,
    // where sizes are capped.
    for (int pixels = 100; pixels < 100 + VaelEmblemRenderer::kCacheCapacity; ++pixels)
        VaelEmblemRenderer::image(VaelAppIdentity::vaelAtlas, pixels, 1, false);
    const VaelEmblemImage after = VaelEmblemRenderer::image(VaelAppIdentity::vaelBackup, 17, 1, false);
    EXPECT_NE(after.bitmap.cacheKey(), before.bitmap.cacheKey());
    EXPECT_EQ(after.bitmap, before.bitmap);
}

// Each thread asks for every identity at one pixel size; with `warm` the main thread has filled
// those entries first, so the threads only read the cache.
std::array<std::vector<QImage>, 4> requestFromThreads(int pixels, bool warm) {
    if (warm)
        for (VaelAppIdentity identity : allAppIdentities()) VaelEmblemRenderer::image(identity, pixels, 1, false);
    std::array<std::vector<QImage>, 4> seen;
    std::vector<std::thread> workers;
    // Each worker writes to its own vector, so no lock is needed, and the array never grows, so
    // the captured references stay valid.
    for (auto& images : seen)
        workers.emplace_back([&images, pixels] {
            // All threads go through the identities in the same order, so index i means the same
            // identity in each vector.
            for (VaelAppIdentity identity : allAppIdentities())
                images.push_back(VaelEmblemRenderer::image(identity, pixels, 1, false).bitmap);
        });
    // The workers refer to the local array, so they must end before it is returned.
    for (auto& worker : workers) worker.join();
    return seen;
}

// Threads that miss the same keys at once may each render, but every caller gets equal pixels.
TEST(EmblemRenderer, ConcurrentMissesOfTheSameKeysGiveEqualPixels) {
    const auto seen = requestFromThreads(23, false);
    // Only pixels are compared, because threads that missed together may hold separate bitmaps.
    for (std::size_t i = 0; i < kVaelAppIdentityCount; ++i)
        for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t][i], seen[0][i]) << i;
}

TEST(EmblemRenderer, ConcurrentCacheHitsShareOneBitmap) {
    // This relies on the cache keeping one 27-pixel entry for each identity at once; an entry
    // evicted in between would be drawn again under a new key.
    const auto seen = requestFromThreads(27, true);
    for (std::size_t i = 0; i < kVaelAppIdentityCount; ++i)
        for (std::size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t][i].cacheKey(), seen[0][i].cacheKey()) << i;
}

TEST(EmblemRenderer, PngDataIsTheWhiteGlyphOnTransparency) {
    const auto png = VaelEmblemRenderer::pngData(VaelAppIdentity::vaelBackup, 64);
    ASSERT_TRUE(png);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(64, 64));
    EXPECT_EQ(decoded.pixelColor(0, 0).alpha(), 0);
    const QColor body = decoded.pixelColor(32, 50);  // the shield below the dial
    EXPECT_EQ(body.rgb() & 0xFFFFFF, 0xFFFFFFu);
    // The body uses the white glass primary alpha of 0.98, and 0.98 * 255 is about 250.
    EXPECT_NEAR(body.alpha(), 250, 2);
    EXPECT_EQ(decoded.pixelColor(32, 42).alpha(), 0);  // the bottom of the dial
}

TEST(EmblemRenderer, PngDataIsRefusedOutsideOneTo8192Pixels) {
    for (int pixels : {0, -1, 8193, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
        EXPECT_FALSE(VaelEmblemRenderer::pngData(VaelAppIdentity::vaelBackup, pixels)) << pixels;
    // Sizes 1 and 3 come back exactly as asked, so the floor of 16 pixels in resolveSize does not
    // apply to PNG data.
    for (int pixels : {1, 3}) {
        const auto png = VaelEmblemRenderer::pngData(VaelAppIdentity::vaelBackup, pixels);
        ASSERT_TRUE(png) << pixels;
        EXPECT_EQ(QImage::fromData(png->data(), static_cast<int>(png->size())).size(), QSize(pixels, pixels));
    }
}

TEST(EmblemRenderer, EmblemViewShowsTheRenderedImageAtItsSize) {
    VaelAppEmblem view(VaelAppIdentity::vaelBackup, 20, false);
    EXPECT_EQ(view.size(), QSize(20, 20));
    const QImage shown = view.grab().toImage();
    int covered = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) covered += qAlpha(shown.pixel(x, y)) > 128;
    EXPECT_GT(covered, 20);
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
    // Row 50 of the 64-pixel drawing falls at 50 * 20 / 64 = 15.6 here. The fixed coordinates
    // assume that the grab has one pixel per point.
    const QColor body = shown.pixelColor(10, 15);  // the shield below the dial
    EXPECT_GT(body.alpha(), 230);
    EXPECT_EQ(body.rgb() & 0xFFFFFF, 0xFFFFFFu);
}

TEST(EmblemRenderer, TemplateViewTakesItsColourFromThePalette) {
    VaelAppEmblem view(VaelAppIdentity::vaelBackup, 32, true);
    QPalette palette = view.palette();
    // The colour changes after the view is built, so a colour fixed in the constructor would fail
    // this test.
    palette.setColor(QPalette::WindowText, QColor(200, 30, 30));
    view.setPalette(palette);
    const QImage shown = view.grab().toImage();
    // The sample point is a fraction of the grabbed size, so it also holds on a screen with a
    // higher pixel ratio.
    const QColor body = shown.pixelColor(shown.width() / 2, shown.height() * 50 / 64);
    EXPECT_GT(body.alpha(), 200);
    EXPECT_EQ(body.rgb() & 0xFFFFFF, QColor(200, 30, 30).rgb() & 0xFFFFFF);
}

TEST(EmblemRenderer, ZeroOrNonFiniteViewSizeShowsNothing) {
    // The view has a rule of its own here: resolveSize would turn each of these sizes into 10
    // points.
    for (double size : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        VaelAppEmblem view(VaelAppIdentity::vaelBackup, size, false);
        EXPECT_EQ(view.sizeHint(), QSize(0, 0)) << size;
    }
}

}  // namespace
}  // namespace vael
