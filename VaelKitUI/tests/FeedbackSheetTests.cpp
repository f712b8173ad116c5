/*
 * Drives the feedback sheet through its named widgets, as a user would, and checks the state
 * object behind them. The fixture supplies the desktop hand-off and the file chooser, so browser
 * requests land in `opened_` and chosen files come from `chosen`, which a test sets before it
 * clicks. Pictures arrive by paste or by choice and meet the same limits on count and size. A send
 * runs on a worker and its answer returns through the event loop, so a test has to wait for it
 * there. The sending tests hold the upload at a gate, act while it is on its way and then open the
 * gate.
 */
#include "VaelKitUI/Feedback/VaelFeedbackSheet.hpp"

#include "Platform/Desktop.hpp"
#include "VaelKit/Feedback/VaelFeedbackService.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/LoopbackHttpServer.hpp"
#include "testsupport/TestSupport.hpp"

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

using namespace vael;
namespace fs = std::filesystem;

namespace {

const VaelAppVersion kVersion{"1.4.2", "142"};
// Taken from the service, so the tests at the limit and one byte above it follow any change to it.
constexpr std::int64_t kLimit = VaelFeedbackService::maxScreenshotBytes;

const std::string kTooMany = "You can attach up to 5 screenshots.";
const std::string kTooLarge = "Each screenshot must be smaller than 5 MB.";
const std::string kNoImage = "No image found on the clipboard right now. Take a screenshot first, then click Paste.";

QByteArray png(int width = 40, int height = 30) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 160, 120));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The file is written in chunks of at most 1 MiB, the last one cut to fit: 6,000,000 bytes are
// five full chunks and 757,120 more. For size 0 the chunk is empty, but the loop is not entered
// and an empty file remains.
void writeBytes(const fs::path& file, std::size_t size, char fill = 'x') {
    std::ofstream out(file, std::ios::binary);
    const std::string chunk(std::min<std::size_t>(size, 1 << 20), fill);
    for (std::size_t written = 0; written < size; written += chunk.size())
        out.write(chunk.data(), std::streamsize(std::min(chunk.size(), size - written)));
}

// Offers the picture bytes under "image/png" exactly as given.
void putPngOnClipboard(const QByteArray& bytes) {
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), bytes);
    QGuiApplication::clipboard()->setMimeData(mime);
}

// A sheet of the test: its file chooser answers what the test put in `chosen` (nullopt: cancelled).
class Sheet : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setDesktopHandoffForTesting([this](const platform::DesktopRequest& request) {
            opened_.push_back(request.target);
            return true;
        });
    }
    void TearDown() override {
        // The handler refers to this fixture, so it must be gone before the fixture is. The
        // clipboard is emptied as well, because it outlives the test.
        platform::setDesktopHandoffForTesting(nullptr);
        QGuiApplication::clipboard()->clear();
    }

    std::unique_ptr<VaelFeedbackSheet> makeSheet(std::optional<std::string> baseURL = std::nullopt,
                                                 std::function<void()> onClose = nullptr,
                                                 VaelLanguage language = VaelLanguage::en) {
        // The chooser reads `chosen` at the moment of the click, so a test can change it between
        // clicks on one sheet. It refers to the fixture, which therefore has to outlive the sheet.
        auto sheet = std::make_unique<VaelFeedbackSheet>(
            "VaelBackup", kVersion, VaelProductPalette::deepEmerald, language, std::move(baseURL), std::move(onClose),
            [this](QWidget*) { return chosen; });
        sheet->resize(640, 900);
        sheet->show();
        sheet->activateWindow();
        // Key presses and visibility checks need a window that is shown and active, and activation
        // arrives through the event loop.
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        return sheet;
    }

    // The lookup goes by object name and type together, so a widget of the right name but another
    // type counts as not found.
    template <typename T = QAbstractButton>
    static T* find(QWidget& sheet, const char* name) {
        auto* found = sheet.findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    static void click(QWidget& sheet, const char* name) { QTest::mouseClick(find(sheet, name), Qt::LeftButton); }

    // Waits, through the event loop, for the submission's result to reach the sheet.
    static void waitForAnswer(const VaelFeedbackSheet& sheet) {
        // The spy is connected before the state is read, so no change is missed between the two.
        // The signal may also report other changes, hence the loop, which does not wait at all if
        // the answer is already there.
        QSignalSpy changed(&sheet.uiState(), &VaelFeedbackSheetState::changed);
        while (sheet.uiState().isSubmitting()) ASSERT_TRUE(changed.wait(20000)) << "no answer";
    }

    test::TestHome home_;
    // Fixture members are built before SetUp() runs, so the environment is already clean when a
    // test makes its sheet.
    test::ScopedEnv noEnvironment_{std::string(VaelFeedbackService::baseURLEnvironmentVariable), std::nullopt};
    test::TempDir files_;
    std::optional<std::vector<fs::path>> chosen;
    std::vector<std::string> opened_;
};

}  // namespace

TEST_F(Sheet, StartsEmptyWithTheFeatureKindAndNoWayToCloseWithoutACloseAction) {
    auto sheet = makeSheet();
    const auto& state = sheet->uiState();
    EXPECT_EQ(state.kind(), VaelFeedbackKind::feature);
    EXPECT_TRUE(state.email().empty() && state.senderName().empty() && state.subject().empty() && state.message().empty());
    EXPECT_TRUE(state.screenshots().empty());
    EXPECT_FALSE(state.errorMessage() || state.statusHint() || state.receipt() || state.isSubmitting());
    EXPECT_FALSE(find<QWidget>(*sheet, "errorBanner")->isVisible());
    EXPECT_FALSE(find<QWidget>(*sheet, "statusHint")->isVisible());
    EXPECT_FALSE(find<QWidget>(*sheet, "screenshotStrip")->isVisible());
    // The button is left out altogether, not just hidden, when no close action was given.
    EXPECT_FALSE(sheet->findChild<QAbstractButton*>(QStringLiteral("closeButton")));
    EXPECT_GE(sheet->minimumWidth(), 560);
    EXPECT_GE(sheet->minimumHeight(), 540);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);  // nothing to close, nothing happens

    int closed = 0;
    auto closable = makeSheet(std::nullopt, [&] { ++closed; });
    // Escape and the close button both only call the action. The sheet itself stays, so the click
    // after the key press still finds it and raises the count to 2.
    QTest::keyClick(closable.get(), Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    click(*closable, "closeButton");
    EXPECT_EQ(closed, 2);

    // Turkish is the counter-example: the other three languages are written from right to left.
    for (VaelLanguage language : {VaelLanguage::ar, VaelLanguage::fa, VaelLanguage::he, VaelLanguage::tr}) {
        auto localized = makeSheet(std::nullopt, nullptr, language);
        EXPECT_EQ(localized->layoutDirection(), language == VaelLanguage::tr ? Qt::LeftToRight : Qt::RightToLeft);
    }
}

TEST_F(Sheet, PastingTakesTheClipboardPictureWithinTheLimits) {
    auto sheet = makeSheet();
    const auto& state = sheet->uiState();

    QGuiApplication::clipboard()->setText(QStringLiteral("only text"));
    click(*sheet, "pasteButton");
    EXPECT_EQ(state.statusHint(), kNoImage);
    EXPECT_FALSE(state.errorMessage());

    // These bytes are no picture, yet the message is about their size, so PNG data is measured and
    // not decoded when it is pasted.
    putPngOnClipboard(QByteArray(qsizetype(kLimit + 1), 'p'));
    click(*sheet, "pasteButton");
    EXPECT_EQ(state.errorMessage(), kTooLarge);
    EXPECT_EQ(state.statusHint(), kNoImage);  // kept
    EXPECT_TRUE(state.screenshots().empty());

    // A text-only clipboard clears an earlier error banner.
    QGuiApplication::clipboard()->setText(QStringLiteral("only text"));
    click(*sheet, "pasteButton");
    EXPECT_FALSE(state.errorMessage());

    // Exactly the limit is still accepted; the refused case above had one byte more.
    putPngOnClipboard(QByteArray(qsizetype(kLimit), 'p'));
    click(*sheet, "pasteButton");
    ASSERT_EQ(state.screenshots().size(), 1u);
    EXPECT_EQ(state.screenshots()[0].data.size(), std::size_t(kLimit));
    EXPECT_EQ(state.statusHint(), "Screenshot pasted from clipboard.");

    putPngOnClipboard(png());
    // Four more make five, the full count, so the next paste is the first one over it.
    for (int i = 0; i < 4; ++i) click(*sheet, "pasteButton");
    ASSERT_EQ(state.screenshots().size(), 5u);
    // The count is checked before the clipboard is read. Otherwise this text would replace the
    // hint from the last successful paste.
    QGuiApplication::clipboard()->setText(QStringLiteral("would give the no-image hint if it were read"));
    click(*sheet, "pasteButton");
    EXPECT_EQ(state.errorMessage(), kTooMany);
    EXPECT_EQ(state.statusHint(), "Screenshot pasted from clipboard.");
    EXPECT_EQ(state.screenshots().size(), 5u);
}

TEST_F(Sheet, ChoosingFilesMeasuresThemFirstAndStopsAtFive) {
    auto sheet = makeSheet();
    const auto& state = sheet->uiState();
    // Writes the file and returns its path, so a choice can be put together in one expression.
    const auto file = [&](const std::string& name, std::size_t size) {
        writeBytes(files_ / name, size);
        return files_ / name;
    };
    // A 6 MB file, then a 1 MB one: the small one is added and the message stays.
    chosen = std::vector{file("big.png", 6'000'000), file("small.JPG", 1'000'000)};
    click(*sheet, "chooseButton");
    ASSERT_EQ(state.screenshots().size(), 1u);
    EXPECT_EQ(state.screenshots()[0].filename, "small.JPG");
    // The type comes from the file extension, whatever its case: the content is only a row of x
    // characters.
    EXPECT_EQ(state.screenshots()[0].mimeType, "image/jpeg");
    EXPECT_EQ(state.errorMessage(), kTooLarge);

    // A huge file is refused by its size alone: it is never read. (Sparse: 64 GiB of nothing.)
    {
        // The inner block closes the stream, so the empty file exists before it is stretched.
        std::ofstream sparse(files_ / "huge.png", std::ios::binary);
    }
    // The cast comes before the shift because 64 << 30 does not fit an int.
    fs::resize_file(files_ / "huge.png", std::uintmax_t(64) << 30);
    // Empty, missing and folder-like files are skipped without a word; the limit itself passes.
    chosen = std::vector{files_ / "huge.png", file("empty.png", 0), files_ / "missing.png", files_.path(),
                         file("exact.gif", std::size_t(kLimit))};
    click(*sheet, "chooseButton");
    ASSERT_EQ(state.screenshots().size(), 2u);
    EXPECT_EQ(state.screenshots()[1].filename, "exact.gif");
    EXPECT_EQ(state.screenshots()[1].data.size(), std::size_t(kLimit));
    // The accepted file came after the refused one and did not clear its message.
    EXPECT_EQ(state.errorMessage(), kTooLarge);

    // Cancelling clears the banner and nothing else.
    chosen = std::nullopt;
    click(*sheet, "chooseButton");
    EXPECT_FALSE(state.errorMessage());
    EXPECT_EQ(state.screenshots().size(), 2u);

    // One more makes three; of four chosen, two fit, then the too-many message ends the choice.
    chosen = std::vector{file("a.webp", 10)};
    click(*sheet, "chooseButton");
    // With three attached, b.png and c fit and d.PNG is one too many. e.gif comes after the end of
    // the choice and is left out as well.
    chosen = std::vector{file("b.png", 10), file("c", 10), file("d.PNG", 10), file("e.gif", 10)};
    click(*sheet, "chooseButton");
    ASSERT_EQ(state.screenshots().size(), 5u);
    EXPECT_EQ(state.errorMessage(), kTooMany);
    std::vector<std::pair<std::string, std::string>> kinds;
    for (const auto& s : state.screenshots()) kinds.emplace_back(s.filename, s.mimeType);
    // The list also fixes the order of attachment across several choices. A name without an
    // extension, such as c, is taken as image/png.
    EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::string>>{{"small.JPG", "image/jpeg"},
                                                                        {"exact.gif", "image/gif"},
                                                                        {"a.webp", "image/webp"},
                                                                        {"b.png", "image/png"},
                                                                        {"c", "image/png"}}));
}

TEST_F(Sheet, TilesShowEachAttachmentAndRemoveExactlyOne) {
    auto sheet = makeSheet();
    const auto& state = sheet->uiState();
    writeBytes(files_ / "garbage.png", 100);
    const QByteArray picture = png(300, 100);
    std::ofstream(files_ / "shot.png", std::ios::binary).write(picture.constData(), picture.size());
    // The same file chosen twice gives two attachments with separate ids; duplicates are not
    // merged.
    chosen = std::vector{files_ / "shot.png", files_ / "shot.png", files_ / "garbage.png"};
    click(*sheet, "chooseButton");
    ASSERT_EQ(state.screenshots().size(), 3u);
    EXPECT_NE(state.screenshots()[0].id, state.screenshots()[1].id);

    // The tile is looked up anew on each call through the id now at that index, so after a removal
    // tile(0) is the tile that used to be second.
    const auto tile = [&](std::size_t i) {
        return find<QWidget>(*sheet, ("tile." + state.screenshots()[i].id.string()).c_str());
    };
    EXPECT_TRUE(tile(0)->findChild<QWidget*>(QStringLiteral("thumbnail")));
    // Bytes that are no picture still get a tile, with size and remove button but no thumbnail.
    EXPECT_FALSE(tile(2)->findChild<QWidget*>(QStringLiteral("thumbnail")));
    EXPECT_TRUE(tile(2)->findChild<QAbstractButton*>(QStringLiteral("removeButton")));
    QStringList texts;
    for (auto* label : tile(2)->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("100 B")));

    const Uuid kept = state.screenshots()[1].id;
    // A QPointer turns null when its widget is deleted, which lets the test tell a hidden tile
    // from a deleted one.
    QPointer<QWidget> removed = tile(0);
    // Plain pointers taken before the removal show afterwards that the remaining tiles are the
    // same widgets and were not built again.
    const std::vector<QWidget*> others = {tile(1), tile(2)};
    QTest::mouseClick(tile(0)->findChild<QAbstractButton*>(QStringLiteral("removeButton")), Qt::LeftButton);
    ASSERT_EQ(state.screenshots().size(), 2u);
    EXPECT_EQ(state.screenshots()[0].id, kept);
    // The other tiles stay as they were; the removed one, hidden at once, goes after its click.
    EXPECT_EQ(tile(0), others[0]);
    EXPECT_EQ(tile(1), others[1]);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->isHidden());
    // The click comes from a button inside the tile, so the tile cannot be deleted while that
    // click is being handled. Deferred deletions are sent explicitly here, since no event loop
    // runs in the test to carry them out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(removed);
}

TEST(FeedbackThumbnail, FillsItsFrameOrIsNoPictureAtAll) {
    const QImage wide = VaelFeedbackSheet::thumbnail([] {
        const QByteArray bytes = png(600, 100);
        return Bytes(bytes.begin(), bytes.end());
    }());
    // The result has the size of the frame although the source is six times as wide as it is high.
    EXPECT_EQ(wide.size(), VaelFeedbackSheet::thumbnailSize);

    // A small file may declare an enormous picture: 100,000 x 100,000 pixels in a valid header.
    const auto crc = [](const QByteArray& data) {
        quint32 c = 0xFFFFFFFFu;
        for (unsigned char byte : data) {
            c ^= byte;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    // A PNG chunk is the length of the body, the type, the body and a checksum, with numbers in
    // big-endian order. The checksum covers type and body but not the length. The checksums must
    // be right, or the picture could be refused for them and not for its size.
    const auto chunk = [&](const char* type, const QByteArray& body) {
        QByteArray out;
        const auto be32 = [&](quint32 v) {
            for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
        };
        be32(quint32(body.size()));
        const QByteArray typed = QByteArray(type) + body;
        out += typed;
        be32(crc(typed));
        return out;
    };
    QByteArray header;
    // Width and height take eight bytes, and the five below complete the 13 of the header: 8 bits
    // per channel, colour with alpha, and zero for compression, filter and interlacing.
    for (quint32 v : {100000u, 100000u})
        for (int shift = 24; shift >= 0; shift -= 8) header.append(char((v >> shift) & 0xFF));
    header.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    const QByteArray bomb = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                            chunk("IDAT", QByteArray::fromHex("789c030000000001")) + chunk("IEND", {});
    // At four bytes a pixel this picture would need 40 GB, so it has to be turned down by its
    // declared size before memory is reserved for it.
    EXPECT_TRUE(VaelFeedbackSheet::thumbnail(Bytes(bomb.begin(), bomb.end())).isNull());
    EXPECT_TRUE(VaelFeedbackSheet::thumbnail(Bytes{1, 2, 3}).isNull());
    EXPECT_TRUE(VaelFeedbackSheet::thumbnail({}).isNull());
}

TEST_F(Sheet, AFailedSendKeepsEverythingAndTheBrowserFormTakesTheKind) {
    auto sheet = makeSheet(std::string("https://override.test/"));
    click(*sheet, "kind.bug");
    // The address has no @ sign, which is what makes this send fail.
    find<QLineEdit>(*sheet, "emailField")->setText(QStringLiteral("ada.example.com"));
    find<QLineEdit>(*sheet, "subjectField")->setText(QStringLiteral("Title"));
    find<QPlainTextEdit>(*sheet, "messageEditor")->setPlainText(QStringLiteral("Long enough message."));
    click(*sheet, "sendButton");
    waitForAnswer(*sheet);
    const auto& state = sheet->uiState();
    EXPECT_EQ(state.errorMessage(), "Please enter a valid email address.");
    EXPECT_TRUE(find<QWidget>(*sheet, "errorBanner")->isVisible());
    EXPECT_EQ(state.email(), "ada.example.com");
    EXPECT_EQ(state.subject(), "Title");
    EXPECT_EQ(state.message(), "Long enough message.");
    EXPECT_EQ(state.kind(), VaelFeedbackKind::bug);
    // After a failure the button must work again, so that the note can be corrected and sent once
    // more.
    EXPECT_TRUE(find(*sheet, "sendButton")->isEnabled());

    click(*sheet, "browserButton");
    ASSERT_EQ(opened_.size(), 1u);
    // The slash at the end of the base address is not doubled, and the kind chosen in the sheet
    // goes into the query. The check covers only the start of the address.
    EXPECT_EQ(opened_[0].rfind("https://override.test/en/feedback?type=bug&source=desktop_app", 0), 0u) << opened_[0];
}

// A feedback site that holds each note until the test lets it answer, keeping its fields.
class HeldSite {
public:
    HeldSite() {
        server.server().Post("/api/v1/feedback", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers only the storing and is released before the handler waits at the
                // gate. Held any longer, it would block field() for as long as the note is held.
                std::lock_guard lock(mutex_);
                notes_.push_back(req.files);
            }
            gate.pass();
            res.set_content(R"({"reference_code":"FB-7","attachments_count":0,"message":"Got it"})", "application/json");
        });
    }

    // Reads the note that arrived last and gives an empty string for a field it lacks. At least
    // one note must have arrived, so a test waits at the gate or for the answer first.
    std::string field(const std::string& name) {
        std::lock_guard lock(mutex_);
        const auto it = notes_.back().find(name);
        return it == notes_.back().end() ? std::string() : it->second.content;
    }

    test::Gate gate;
    test::LoopbackHttpServer server;
    // Declared after the gate and the server, so it is destroyed before them. A test that stops
    // early still opens the gate, and a handler waiting there can finish before the server goes.
    test::OpenGateOnExit opener{gate};

private:
    std::mutex mutex_;
    std::vector<httplib::MultipartFormDataMap> notes_;
};

TEST_F(Sheet, SendingShowsProgressSendsTheNoteAsItWasAndShowsTheReceipt) {
    // As on a one-core machine: the shared pool Qt paints with has one thread, which a note held
    // by its site must not take.
    QThreadPool& shared = *QThreadPool::globalInstance();
    const int sharedThreads = shared.maxThreadCount();
    shared.setMaxThreadCount(1);
    // Declared before the site and the sheet, so the thread count is restored only after both are
    // gone.
    const auto restore = qScopeGuard([&] { shared.setMaxThreadCount(sharedThreads); });
    HeldSite site;
    int closed = 0;
    auto sheet = makeSheet(site.server.endpoint(), [&] { ++closed; });
    find<QLineEdit>(*sheet, "emailField")->setText(QStringLiteral("ada@example.com"));
    find<QLineEdit>(*sheet, "nameField")->setText(QStringLiteral("Ada"));
    find<QLineEdit>(*sheet, "subjectField")->setText(QStringLiteral("Restore"));
    find<QPlainTextEdit>(*sheet, "messageEditor")->setPlainText(QStringLiteral("The note as it was sent."));
    // This paste finds no picture and leaves a hint, which the end of the test expects to outlast
    // the send.
    QGuiApplication::clipboard()->setText(QStringLiteral("no picture"));
    click(*sheet, "pasteButton");
    click(*sheet, "sendButton");

    // Once the request waits at the gate the answer cannot come, so the checks on the sending
    // state do not depend on timing.
    site.gate.waitForWaiting(1);
    auto* send = find(*sheet, "sendButton");
    EXPECT_TRUE(sheet->uiState().isSubmitting());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->text(), QStringLiteral("Sending\u2026"));
    // Everything but the send button stays usable, and edits belong to the next note.
    find<QPlainTextEdit>(*sheet, "messageEditor")->setPlainText(QStringLiteral("Edited while it was on its way."));
    click(*sheet, "kind.general");
    EXPECT_TRUE(find(*sheet, "chooseButton")->isEnabled());
    site.gate.open();
    waitForAnswer(*sheet);
    // The note is fixed at the click on send: the later text and the later kind, general, are not
    // in it.
    EXPECT_EQ(site.field("message"), "The note as it was sent.");
    EXPECT_EQ(site.field("type"), "feature");

    const auto& state = sheet->uiState();
    ASSERT_TRUE(state.receipt()) << state.errorMessage().value_or("no error");
    EXPECT_EQ(*state.receipt(), (VaelFeedbackReceipt{"FB-7", 0, "Got it"}));
    EXPECT_FALSE(find<QWidget>(*sheet, "composer")->isVisible());
    EXPECT_EQ(find<QLabel>(*sheet, "receiptReference")->text(), QStringLiteral("Reference: FB-7"));
    EXPECT_EQ(find<QLabel>(*sheet, "receiptMessage")->text(), QStringLiteral("Got it"));
    EXPECT_FALSE(sheet->findChild<QLabel*>(QStringLiteral("receiptAttachments")));  // none attached
    // The button taken before the send is still the same widget: the composer was hidden, not
    // destroyed.
    EXPECT_EQ(send->text(), QStringLiteral("Send Feedback"));

    // Starting another note clears the subject, message and screenshots. It keeps the sender, the
    // hint and the kind, which is the one picked while the first note was on its way.
    click(*sheet, "anotherButton");
    EXPECT_FALSE(state.receipt());
    EXPECT_TRUE(find<QWidget>(*sheet, "composer")->isVisible());
    EXPECT_EQ(state.kind(), VaelFeedbackKind::general);
    EXPECT_EQ(state.email(), "ada@example.com");
    EXPECT_EQ(state.senderName(), "Ada");
    EXPECT_EQ(state.statusHint(), kNoImage);
    EXPECT_TRUE(state.subject().empty() && state.message().empty() && state.screenshots().empty());
    EXPECT_TRUE(find<QLineEdit>(*sheet, "subjectField")->text().isEmpty());
    EXPECT_TRUE(find<QPlainTextEdit>(*sheet, "messageEditor")->toPlainText().isEmpty());
    // Neither the receipt nor the new note calls the close action.
    EXPECT_EQ(closed, 0);
}

TEST_F(Sheet, ClosingRaceLetsTheUploadFinishAndDropsItsResult) {
    HeldSite site;
    auto sheet = makeSheet(site.server.endpoint());
    find<QLineEdit>(*sheet, "emailField")->setText(QStringLiteral("ada@example.com"));
    find<QPlainTextEdit>(*sheet, "messageEditor")->setPlainText(QStringLiteral("Sent from a sheet about to close."));
    click(*sheet, "sendButton");
    site.gate.waitForWaiting(1);
    // The gate is still closed here, so a destructor that waited for the upload would never
    // return.
    sheet.reset();
    site.gate.open();
    // The upload runs to its end on the worker, whose result then finds no sheet to write into.
    VaelFeedbackSheet::uploadThreads().waitForDone();
    // A result queued for the sheet would be delivered now. Processing events after the worker has
    // finished shows that it does no harm with the sheet gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(site.field("message"), "Sent from a sheet about to close.");
    // One request in all: closing the sheet neither cancelled the upload nor caused it to be sent
    // again.
    EXPECT_EQ(site.server.seen().size(), 1u);
}
