/*
 * Checks how a screenshot is read from the clipboard and which web address the feedback button
 * opens. The clipboard tests place known bytes or a picture there, call the service and compare
 * the attachment: PNG bytes must pass through unchanged, while other pictures come back encoded as
 * PNG. The button test clicks each look and examines the recorded request. Clipboard and desktop
 * hand-off belong to the whole process, so what one test leaves there can reach the next.
 */
#include "VaelKit/Feedback/VaelFeedbackService.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackButton.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackPasteboard.hpp"

#include "Platform/Desktop.hpp"
#include "testsupport/TestSupport.hpp"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

using namespace vael;

namespace {

// `samePng` asks for identical bytes. `samplePicture` compares decoded pixels, because a picture
// that was encoded again need not have the same bytes.
enum class Expect { nothing, samePng, samplePicture };

// The result of save() is not checked here: without a plugin for the format the array stays empty,
// and the caller tests for that.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage sample() {
    QImage image(9, 5, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 200));
    // One pixel of another colour, away from the centre, reveals a picture that came back flipped
    // or shifted.
    image.setPixelColor(2, 3, QColor(250, 10, 10));
    return image;
}

// QImage equality also compares formats, so the decoded picture is brought to the format of
// sample() first.
QImage decoded(const Bytes& png) {
    return QImage::fromData(QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())), "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The desktop hand-offs of a test, instead of a browser.
class DesktopRecorder {
public:
    // The handler holds a pointer to this recorder, so the recorder must stay in place until its
    // destructor removes the handler.
    DesktopRecorder() {
        platform::setDesktopHandoffForTesting([this](const platform::DesktopRequest& request) {
            requests.push_back(request);
            return true;
        });
    }
    ~DesktopRecorder() { platform::setDesktopHandoffForTesting(nullptr); }
    std::vector<platform::DesktopRequest> requests;
};

}  // namespace

TEST(FeedbackPasteboard, TakesPngThenTiffThenAnyImage) {
    const QByteArray png = "not decoded, only passed on";
    const QByteArray tiff = encoded(sample(), "TIFF");
    ASSERT_FALSE(tiff.isEmpty()) << "no TIFF support: qt6-image-formats-plugins";
    // An empty PNG entry counts as missing: with a TIFF beside it the TIFF is used, and alone it
    // gives nothing.
    const struct {
        const char* what;
        std::vector<std::pair<QString, QByteArray>> formats;
        bool image;
        Expect expect;
    } cases[] = {
        {"PNG beside TIFF", {{"image/png", png}, {"image/tiff", tiff}}, false, Expect::samePng},
        {"empty PNG, then TIFF", {{"image/png", {}}, {"image/tiff", tiff}}, false, Expect::samplePicture},
        {"TIFF only", {{"image/tiff", tiff}}, false, Expect::samplePicture},
        {"an image of another kind", {}, true, Expect::samplePicture},
        {"text only", {{"text/plain", "hello"}}, false, Expect::nothing},
        {"empty PNG only", {{"image/png", {}}}, false, Expect::nothing},
        {"TIFF that does not decode", {{"image/tiff", "II*\0garbage"}}, false, Expect::nothing},
    };
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clipboard takes ownership of the data in setMimeData(), so nothing is deleted here.
        auto* mime = new QMimeData;
        for (const auto& [format, data] : c.formats) mime->setData(format, data);
        if (c.image) mime->setImageData(sample());
        clipboard->setMimeData(mime);

        // The file name carries the time in whole seconds, which may tick over during the call.
        // Reading the clock on both sides allows either second.
        const std::int64_t before = nowSeconds();
        const auto shot = VaelFeedbackService::readScreenshotFromPasteboard();
        const std::int64_t after = nowSeconds();
        if (c.expect == Expect::nothing) {
            EXPECT_FALSE(shot);
            continue;
        }
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->mimeType, "image/png");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(shot->filename, match, std::regex("clipboard-([0-9]+)\\.png")));
        EXPECT_GE(std::stoll(match[1]), before);
        EXPECT_LE(std::stoll(match[1]), after);
        if (c.expect == Expect::samePng) {
            EXPECT_EQ(shot->data, Bytes(png.begin(), png.end()));
        } else {
            EXPECT_EQ(decoded(shot->data), sample());
        }
    }
    // Text that merely spells a picture format is still text.
    clipboard->setText(QStringLiteral("image/png"));
    const auto a = VaelFeedbackService::readScreenshotFromPasteboard();
    EXPECT_FALSE(a);
    clipboard->setImage(sample());
    const auto first = VaelFeedbackService::readScreenshotFromPasteboard();
    const auto second = VaelFeedbackService::readScreenshotFromPasteboard();
    ASSERT_TRUE(first && second);
    // Two reads of the same picture are two attachments, so the id cannot be derived from the
    // content.
    EXPECT_NE(first->id, second->id);
    clipboard->clear();
}

// Under an X server, with the PNG offered by another program (xclip) rather than by this one.
TEST(FeedbackPasteboardX11, ReadsAPictureAnotherProgramCopied) {
    // Only a real X server lets a second program own the clipboard, so other platforms skip this
    // test.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under Xvfb only (VaelKitUI.ClipboardFromAnotherProgram)";
    test::TempDir dir;
    const QByteArray png = encoded(sample(), "PNG");
    const auto file = dir / "copied.png";
    test::writeTextFile(file, png.toStdString());

    QClipboard* clipboard = QGuiApplication::clipboard();
    // The test takes the clipboard before the spy is connected, so the change awaited below is the
    // one made by xclip.
    clipboard->setText(QStringLiteral("owned by the test first"));
    QSignalSpy changed(clipboard, &QClipboard::dataChanged);
    // xclip serves the clipboard in the foreground until another program takes it over.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                                          QString::fromStdString(file.string())});
    ASSERT_TRUE(xclip.waitForStarted());
    // A started process does not own the clipboard yet. wait() runs the event loop, through which
    // the change of owner is reported.
    ASSERT_TRUE(changed.wait(10000)) << "the clipboard never changed owner";

    const auto shot = VaelFeedbackService::readScreenshotFromPasteboard();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->data, Bytes(png.begin(), png.end()));
    // Taking the clipboard back ends xclip, which serves it only until it loses it.
    clipboard->setText(QStringLiteral("taken back"));
    EXPECT_TRUE(xclip.waitForFinished(10000));
}

TEST(FeedbackButton, BothLooksOpenTheWebFormAndCarryTheirTexts) {
    test::TestHome home;
    // With the variable removed, a value set on the machine cannot alter the addresses expected
    // here.
    test::ScopedEnv noEnvironment(std::string(VaelFeedbackService::baseURLEnvironmentVariable), std::nullopt);
    const VaelAppVersion version{"1.4.2", "142"};
    // A base address loses its surrounding spaces and final slash before the path is added, as the
    // second case shows. Plain http works for the loopback address but not for another host. An
    // empty `opened` means that the click must open nothing, and an empty `tooltip` that the
    // tooltip is not compared.
    const struct {
        VaelFeedbackButtonStyle style;
        VaelLanguage language;
        std::optional<std::string> baseURL;
        std::string opened;
        QString tooltip;
        QString text;
    } cases[] = {
        {VaelFeedbackButtonStyle::labeledPill, VaelLanguage::tr, std::nullopt,
         std::string(VaelFeedbackService::defaultBaseURL) + "/tr/geri-bildirim?type=feature",
         QString::fromUtf8("Sizi dinliyoruz \u2014 Hata bildir veya fikir payla\u015F"),
         QString::fromUtf8("Geri Bildirim & Fikir G\u00F6nder")},
        {VaelFeedbackButtonStyle::labeledPill, VaelLanguage::en, " https://override.test/ ",
         "https://override.test/en/feedback?type=feature", "Listening to you \u2014 Report a bug or share an idea",
         "Send Feedback & Ideas"},
        {VaelFeedbackButtonStyle::compactIcon, VaelLanguage::en, "http://127.0.0.1:9/",
         "http://127.0.0.1:9/en/feedback?type=feature", "Listening to you \u2014 Report a bug or share an idea", ""},
        {VaelFeedbackButtonStyle::compactIcon, VaelLanguage::de, "http://feedback.example", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened);
        DesktopRecorder desktop;
        VaelFeedbackButton button("VaelBackup", version, VaelFeedbackKind::feature, c.language, c.style, c.baseURL);
        QAbstractButton* face = button.button();
        if (!c.tooltip.isEmpty()) {
            EXPECT_EQ(face->toolTip(), c.tooltip);
        }
        EXPECT_EQ(face->text(), c.text);
        // The compact look has no text, so assistive tools get the tooltip as its name.
        if (c.style == VaelFeedbackButtonStyle::compactIcon) {
            EXPECT_EQ(face->accessibleName(), face->toolTip());
        }
        // The widget is never shown, so it is given its size by hand before the click.
        button.resize(button.sizeHint());
        QTest::mouseClick(face, Qt::LeftButton);
        if (c.opened.empty()) {
            EXPECT_TRUE(desktop.requests.empty());  // an address it may not send to opens nothing
            continue;
        }
        ASSERT_EQ(desktop.requests.size(), 1u);
        EXPECT_EQ(desktop.requests[0].kind, platform::DesktopRequest::Kind::open);
        // rfind() from position 0 tests for a prefix, so the address may carry further query
        // fields.
        EXPECT_EQ(desktop.requests[0].target.rfind(c.opened, 0), 0u) << desktop.requests[0].target;
    }
}
