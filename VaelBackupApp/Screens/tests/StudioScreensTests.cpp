#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Screens/MenuBarBackupPopover.hpp"
#include "VaelBackupApp/Screens/RecoveryKeyDialog.hpp"
#include "VaelBackupApp/Screens/StudioProgressBanner.hpp"
#include "VaelBackupApp/Screens/StudioScoreCard.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/StudioToast.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Shell/StatusItemController.hpp"
#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "testsupport/TestSupport.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Release/VaelReleaseLogRecord.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackButton.hpp"
#include "VaelKitUI/Feedback/VaelVersionBadgeButton.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Titlebar/VaelUnifiedTitlebar.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <random>

using namespace vael;
using namespace vael::test;

namespace {

// The window shown at `size`, with what showing it brings done.
void showAt(QWidget& window, QSize size) {
    window.resize(size);
    window.show();
    QApplication::processEvents();
}

}  // namespace

TEST(StudioIcons, EverySymbolNameTheScreensUseHasAnIcon) {
    for (const std::string& name : allStudioSymbolNames()) {
        SCOPED_TRACE(name);
        if (const auto path = studioThemeIconPath(name)) {
            EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
        }
        const QPixmap pixmap = studioSymbolPixmap(name, 20, Qt::red);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_GT(pixelsNear(pixmap.toImage(), pixmap.rect(), Qt::red, 40), 10);
    }
    EXPECT_TRUE(studioSymbolPixmap("no.such.symbol", 20, Qt::red).isNull());
}

// The header's three buttons wear the symbols their state names, drawn before their titles: a kit
// symbol as such, any other as the theme icon's shape.
TEST(StudioIcons, TheHeaderButtonsWearTheirSymbols) {
    test::StudioFixture f;
    f.start();
    MainStudioWindow window(*f.vm);
    const StudioHeaderState header = studioHeaderState(VaelLanguage::en);
    struct Case {
        VaelButton* button;
        std::string symbolName;
    };
    for (const Case& c : {Case{window.openVaultButton(), header.openVault.symbolName},
                          Case{window.newPlanButton(), header.newPlan.symbolName},
                          Case{window.backUpNowButton(), header.backUpNow.symbolName}}) {
        SCOPED_TRACE(c.symbolName);
        ASSERT_FALSE(c.symbolName.empty());
        if (const auto kitSymbol = vaelSymbolNamed(c.symbolName)) {
            EXPECT_EQ(c.button->symbol(), kitSymbol);
        } else {
            ASSERT_FALSE(c.button->icon().isNull());
            const QImage shown = c.button->icon().pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage expected = studioSymbolPixmap(c.symbolName, 32, Qt::white).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(shown.size(), expected.size());
            int different = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (std::abs(qAlpha(shown.pixel(x, y)) - qAlpha(expected.pixel(x, y))) > 8) ++different;
            EXPECT_EQ(different, 0);
        }

        // Drawn: the symbol's square at the leading end of the label is not the bare pill.
        c.button->resize(c.button->sizeHint());
        VaelButton bare(QString(), c.button->buttonStyle());
        bare.setFont(c.button->font());
        bare.resize(c.button->size());
        const QImage withSymbol = renderOnBlack(*c.button), pill = renderOnBlack(bare);
        const int side = int(VaelButtonLabel::symbolSide(c.button->labelFont()));
        const int padding = int(std::visit([](const auto& s) { return s.horizontalPadding; }, c.button->buttonStyle()));
        const QRect square(padding, (c.button->height() - side) / 2, side, side);
        int drawn = 0;
        for (int y = square.top(); y <= square.bottom(); ++y)
            for (int x = square.left(); x <= square.right(); ++x)
                if (withSymbol.pixel(x, y) != pill.pixel(x, y)) ++drawn;
        EXPECT_GT(drawn, side * side / 8);
    }
}

TEST(StudioScreens, TheScoreCardPaintsTheScoreAndBarInTheirColours) {
    struct Case {
        int score;
        VaelColor text;
        VaelColor bar;
    };
    for (const Case& c : {Case{49, VaelGlassTokens::danger, VaelGlassTokens::warning},
                         Case{79, VaelGlassTokens::warning, VaelGlassTokens::warning},
                         Case{80, VaelGlassTokens::success, VaelGlassTokens::success}}) {
        SCOPED_TRACE(c.score);
        StudioScoreCard card;
        BackupHealthSummary summary;
        summary.score = c.score;
        card.setState(studioScoreCardState(summary, VaelLanguage::en));
        card.resize(200, card.sizeHint().height());
        const QImage image = renderOnBlack(card);
        EXPECT_GT(pixelsNear(image, card.scoreRect(), vaelQColor(c.text), 40), 5);
        EXPECT_GT(pixelsNear(image, card.barFillRect(), vaelQColor(c.bar), 8), card.barFillRect().width());
        const VaelColor other = c.score < 50 ? VaelGlassTokens::success : VaelGlassTokens::danger;
        EXPECT_EQ(pixelsNear(image, card.scoreRect(), vaelQColor(other), 20), 0);
    }
}

TEST(StudioScreens, TheBannerShowsOnlyWhileActiveAndRedrawsOnlyOnChange) {
    LiveBackupProgressState progress;
    int pauses = 0, stops = 0;
    StudioProgressBanner banner(
        progress, [] { return VaelLanguage::en; }, [&] { ++pauses; }, [&] { ++stops; });
    banner.resize(800, 90);
    EXPECT_FALSE(banner.shownState());
    EXPECT_TRUE(banner.isHidden());

    progress.begin(Uuid::random(), "Docs", BackupPhase::preparing);
    EXPECT_FALSE(banner.isHidden());
    BackupProgressUpdate update;
    update.planName = "Docs";
    update.phase = BackupPhase::chunkingAndStoring;
    update.fractionCompleted = 0.5;
    progress.apply(update);
    const int before = banner.updateCount();
    progress.apply(update);
    EXPECT_EQ(banner.updateCount(), before);

    progress.setPaused(true);
    ASSERT_TRUE(banner.shownState());
    EXPECT_EQ(banner.shownState()->title, "Docs · Paused");
    EXPECT_EQ(banner.pauseButton()->text(), "Resume");
    const QImage image = renderOnBlack(banner);
    // The pause symbol in the warning colour at the leading edge of the first row.
    EXPECT_GT(pixelsNear(image, QRect(14, 6, 26, 30), vaelQColor(VaelGlassTokens::warning), 40), 10);
    image.save(artifact("banner-paused-offscreen.png"));

    QTest::mouseClick(banner.pauseButton(), Qt::LeftButton);
    QTest::mouseClick(banner.stopButton(), Qt::LeftButton);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(stops, 1);
    progress.finish();
    EXPECT_TRUE(banner.isHidden());
}

// A real run of one large file feeds the banner: halfway through the file it already shows the
// file, a percentage on its way, the rate and the count of files done so far.
TEST(StudioScreens, TheBannerMovesWithinALargeFile) {
    test::TestHome home;
    test::TempDir dir("vael-banner");
    const std::filesystem::path source = dir / "Footage";
    std::filesystem::create_directories(source);
    constexpr std::size_t size = 12 * 1024 * 1024;
    {
        std::mt19937 random(5);
        std::string noise(size, '\0');
        for (char& c : noise) c = char(random() & 0xff);
        std::ofstream(source / "interview-raw.mov", std::ios::binary) << noise;
    }
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.name = "Footage";
    plan.sourcePaths = {source.string()};
    plan.encryptionEnabled = false;
    plan.exclusionPresets.clear();
    ManualClock clock;
    BackupEngineServices services;
    services.clock = &clock;
    LocalRepositoryBackend vault(dir / "vault");

    LiveBackupProgressState progress;
    StudioProgressBanner banner(
        progress, [] { return VaelLanguage::en; }, [] {}, [] {});
    banner.resize(820, 90);
    progress.begin(plan.id, plan.name, BackupPhase::preparing);
    std::optional<StudioProgressBannerState> midFile;
    BackupEngine(services).runBackup(plan, vault, std::nullopt, 0, nullptr, [&](const BackupProgressUpdate& u) {
        progress.apply(u);
        // Each record comes a quarter of a second after the one before.
        clock.advance(std::chrono::milliseconds(250));
        if (midFile || u.filesProcessed != 0 || u.bytesProcessed < std::int64_t(size / 2)) return;
        midFile = banner.shownState();
        renderOnBlack(banner).save(artifact("banner-mid-file.png"));
    });
    ASSERT_TRUE(midFile);
    EXPECT_EQ(midFile->title, "Footage · Deduplicating & encrypting…");
    EXPECT_EQ(midFile->currentFile, "Footage/interview-raw.mov");
    // The count says what it counts, and the bytes the percent is the share of stand beside it.
    ASSERT_TRUE(midFile->fileCount);
    EXPECT_TRUE(midFile->fileCount->starts_with("0/1 files · ")) << *midFile->fileCount;
    EXPECT_NE(midFile->fileCount->find(" of " + VaelByteFormatter::format(std::int64_t(size)) + " · "),
              std::string::npos)
        << *midFile->fileCount;
    // What was stored of them stands apart from what was read.
    EXPECT_TRUE(midFile->fileCount->ends_with(" stored")) << *midFile->fileCount;
    EXPECT_GE(midFile->fraction, 0.5);
    EXPECT_LT(midFile->fraction, 0.96);
    EXPECT_NE(midFile->percent, "0%");
    EXPECT_TRUE(midFile->speed);
    progress.finish();
}

// A success lets clicks through to what lies beneath; a failure stays, with a close button.
TEST(StudioScreens, TheToastPaintsItsSymbolInTheStateColourAndOnlyAFailureTakesClicks) {
    for (const bool isError : {true, false}) {
        StudioToast toast;
        int dismissed = 0;
        toast.onDismiss = [&] { ++dismissed; };
        toast.setState(StudioToastState{0, "Something happened", isError,
                                        isError ? "exclamationmark.triangle.fill" : "checkmark.circle.fill",
                                        isError ? VaelGlassTokens::danger : VaelGlassTokens::success,
                                        isError ? std::optional<std::string>("Dismiss") : std::nullopt});
        toast.resize(toast.sizeHint());
        toast.show();
        EXPECT_EQ(toast.testAttribute(Qt::WA_TransparentForMouseEvents), !isError);
        EXPECT_EQ(toast.dismissButton()->isVisible(), isError);
        if (isError) {
            EXPECT_TRUE(toast.rect().contains(toast.dismissButton()->geometry()));
            QTest::mouseClick(toast.dismissButton(), Qt::LeftButton);
            EXPECT_EQ(dismissed, 1);
        }
        const QImage image = renderOnBlack(toast);
        const QColor expected = vaelQColor(isError ? VaelGlassTokens::danger : VaelGlassTokens::success);
        const QColor other = vaelQColor(isError ? VaelGlassTokens::success : VaelGlassTokens::danger);
        EXPECT_GT(pixelsNear(image, toast.symbolRect(), expected, 30), 20);
        EXPECT_EQ(pixelsNear(image, toast.symbolRect(), other, 20), 0);
        toast.setState(std::nullopt);
        EXPECT_TRUE(toast.isHidden());
    }
}

// Toasts stack at the foot, the newest lowest, none over another; a failure's close button closes
// that one; with the pointer at the foot they lie at the top of the content instead.
TEST(StudioScreens, ToastsStackAndKeepClearOfThePointer) {
    test::StudioFixture f;
    f.start();
    MainStudioWindow window(*f.vm);
    showAt(window, QSize(1280, 820));
    f.vm->showToast("First run done.", false);
    f.vm->showToast("The copy failed.", true);
    f.vm->showToast("Pruned.", false);
    QApplication::processEvents();
    const auto& toasts = window.toasts();
    ASSERT_EQ(toasts.size(), BackupStudioViewModel::maximumToasts);
    std::vector<std::string> shown;
    for (StudioToast* toast : toasts) {
        ASSERT_TRUE(toast->isVisibleTo(&window));
        shown.push_back(toast->state()->message);
        EXPECT_TRUE(window.rect().contains(toast->geometry()));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Pruned.", "The copy failed.", "First run done."}));
    for (std::size_t i = 1; i < toasts.size(); ++i)
        EXPECT_LT(toasts[i]->geometry().bottom(), toasts[i - 1]->geometry().top()) << i;
    EXPECT_GT(window.toast()->geometry().top(), window.height() / 2);
    window.grab().save(artifact("toasts-stacked.png"));

    // The failure's own close button takes it away, and only it.
    toasts[1]->dismissButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(f.vm->toasts().size(), 2u);
    EXPECT_FALSE(toasts[2]->isVisibleTo(&window));

    // The pointer over the toasts at the foot, where the rows they talk about may lie: they go to
    // the top, and stay there while the pointer moves on; over them again, they go back.
    QTest::mouseMove(&window, window.toast()->geometry().center());
    QTest::qWait(400);
    if (!window.underMouse()) GTEST_SKIP() << "this platform moves no pointer";
    EXPECT_LT(window.toast()->geometry().bottom(), window.height() / 2);
    QTest::mouseMove(&window, QPoint(window.width() / 2, window.height() / 2));
    QTest::qWait(400);
    EXPECT_LT(window.toast()->geometry().bottom(), window.height() / 2);
    QTest::mouseMove(&window, window.toast()->geometry().center());
    QTest::qWait(400);
    EXPECT_GT(window.toast()->geometry().top(), window.height() / 2);

    // A failure's toast under the pointer stays, so its close button can be reached.
    f.vm->showToast("The copy failed again.", true);
    QApplication::processEvents();
    QTest::mouseMove(&window, window.toast()->geometry().center());
    QTest::qWait(400);
    EXPECT_GT(window.toast()->geometry().top(), window.height() / 2);
}

// The banner has its place whether an operation runs or not: the screen below it stays where it
// is when one starts and when it ends, and the band says nothing runs meanwhile.
TEST(StudioScreens, TheScreenStaysStillWhenTheBannerComesAndGoes) {
    test::StudioFixture f;
    f.start();
    MainStudioWindow window(*f.vm);
    showAt(window, QSize(1280, 820));
    const auto contentTop = [&] { return window.content()->mapTo(&window, QPoint(0, 0)).y(); };
    const int idleTop = contentTop();
    auto* idle = window.bannerSlot()->findChild<QLabel*>("idleBannerText");
    ASSERT_NE(idle, nullptr);
    EXPECT_TRUE(idle->isVisibleTo(&window));
    EXPECT_EQ(idle->text(), "No backup or other operation is running.");
    EXPECT_TRUE(window.banner()->isHidden());

    f.vm->liveProgress().begin(Uuid::random(), "Docs", BackupPhase::preparing);
    QApplication::processEvents();
    EXPECT_FALSE(window.banner()->isHidden());
    EXPECT_FALSE(idle->isVisibleTo(&window));
    EXPECT_EQ(contentTop(), idleTop);
    // The whole banner fits its place: its buttons are not cut.
    EXPECT_TRUE(window.bannerSlot()->rect().contains(window.banner()->stopButton()->geometry()));
    window.grab().save(artifact("banner-in-its-place.png"));

    f.vm->liveProgress().finish();
    QApplication::processEvents();
    EXPECT_EQ(contentTop(), idleTop);
    EXPECT_TRUE(idle->isVisibleTo(&window));
}

// A name of thousands of characters from a link makes a toast no wider than the window, its text
// wrapped inside the word and cut after a few lines, its close button within reach.
TEST(StudioScreens, AToastOfAVeryLongNameStaysInsideTheWindow) {
    test::StudioFixture f;
    f.start();
    MainStudioWindow window(*f.vm);
    showAt(window, QSize(1020, 660));
    f.vm->showToast("Backup plan \u201C" + std::string(3000, 'W') + "\u201D was not found.", true);
    QApplication::processEvents();
    StudioToast* toast = window.toast();
    ASSERT_TRUE(toast->isVisibleTo(&window));
    EXPECT_TRUE(window.rect().contains(toast->geometry())) << toast->geometry().width();
    EXPECT_TRUE(toast->rect().contains(toast->dismissButton()->geometry()));
    const QStringList lines = toast->shownLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    // A short message keeps to one line and to its own width.
    f.vm->showToast("Saved.", false);
    QApplication::processEvents();
    EXPECT_EQ(window.toast()->shownLines(), QStringList{"Saved."});
    EXPECT_LT(window.toast()->width(), 200);
    window.grab().save(artifact("toast-long-name.png"));
}

TEST(StudioScreens, TheRecoveryKeyIsCopiedAsAConcealedSecret) {
    RecoveryKeyDialog dialog("ABCD-EFGH-1234", VaelLanguage::en);
    EXPECT_EQ(dialog.copyButton()->text(), "Copy Key");
    QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.copyButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.copyButton()->text(), "Copied (Concealed)");
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "ABCD-EFGH-1234");
    EXPECT_EQ(data->data(RecoveryKeyDialog::passwordManagerHintType), "secret");
    EXPECT_TRUE(data->hasFormat(RecoveryKeyDialog::concealedType));
    EXPECT_TRUE(data->data(RecoveryKeyDialog::concealedType).isEmpty());
    dialog.resize(560, 320);
    renderOnBlack(dialog).save(artifact("recovery-key-offscreen.png"));
}

TEST(StudioScreens, TheWindowShowsTheViewModelAndForwardsItsActions) {
    test::StudioFixture f;
    f.addPlan("Docs");
    f.addPlan("Photos");
    f.start();
    MainStudioWindow window(*f.vm);
    window.resize(1180, 760);
    window.show();
    // Idle: no banner above the tab's screen.
    EXPECT_FALSE(window.banner()->isVisible());

    // Sidebar rows move the active tab.
    auto* drives = window.sidebar()->findChild<QAbstractButton*>("drives");
    ASSERT_NE(drives, nullptr);
    QTest::mouseClick(drives, Qt::LeftButton);
    EXPECT_EQ(f.vm->activeTab(), BackupStudioTab::drives);

    // "New Plan" raises the editor's sheet; closing the sheet closes the editor.
    QTest::mouseClick(window.newPlanButton(), Qt::LeftButton);
    EXPECT_TRUE(f.vm->isPresentingPlanEditor());
    EXPECT_EQ(window.sheets().shownSheet(), StudioSheet::planEditor);
    window.sheets().shownDialog()->reject();
    EXPECT_FALSE(f.vm->isPresentingPlanEditor());
    EXPECT_FALSE(window.sheets().shownSheet());

    // A toast appears at the window's foot.
    f.vm->showToast("Saved.", false);
    EXPECT_TRUE(window.toast()->isVisibleTo(&window));
    EXPECT_GT(window.toast()->geometry().top(), window.height() / 2);

    // A right-to-left language puts the sidebar on the right.
    window.show();
    f.vm->setLanguage(VaelLanguage::ar);
    QApplication::processEvents();
    EXPECT_GT(window.sidebar()->mapTo(&window, QPoint(0, 0)).x(), window.width() / 2);
    f.vm->setLanguage(VaelLanguage::en);
    QApplication::processEvents();
    EXPECT_LT(window.sidebar()->mapTo(&window, QPoint(0, 0)).x(), window.width() / 2);

    // A new recovery key opens the dialog; closing it clears the key.
    f.vm->revealRecoveryKey(f.vm->plans().front());
    EXPECT_EQ(window.recoveryKeyDialog(), nullptr);  // none stored yet: an error toast instead, nothing asked
    f.vm->runBackup(f.vm->plans().front());
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_NE(window.recoveryKeyDialog(), nullptr);
    window.recoveryKeyDialog()->accept();
    EXPECT_FALSE(f.vm->newlyCreatedRecoveryKey());

    renderOnBlack(window).save(artifact("studio-offscreen.png"));
    // Closing hides the window; the program goes on.
    window.close();
    EXPECT_TRUE(window.isHidden());
}

TEST(StudioScreens, TheVersionBadgeAndTheFeedbackChipFollowALanguageChange) {
    test::StudioFixture f;
    f.start();
    MainStudioWindow window(*f.vm);
    window.show();
    VaelVersionBadgeButton* badge = window.versionBadge();
    ASSERT_NE(badge, nullptr);
    ASSERT_NE(badge->feedbackButton(), nullptr);
    EXPECT_TRUE(badge->capsule()->toolTip().startsWith("Version v")) << badge->capsule()->toolTip().toStdString();
    EXPECT_EQ(badge->feedbackButton()->button()->toolTip(), VaelFeedbackButton::tooltipText(VaelLanguage::en));

    f.vm->setLanguage(VaelLanguage::tr);
    QApplication::processEvents();
    EXPECT_TRUE(badge->capsule()->toolTip().startsWith(QString::fromUtf8("Sürüm v")))
        << badge->capsule()->toolTip().toStdString();
    EXPECT_EQ(badge->capsule()->accessibleName(), badge->capsule()->toolTip());
    // The chip's form opens in the language shown.
    EXPECT_EQ(badge->feedbackButton()->language(), VaelLanguage::tr);
    EXPECT_EQ(badge->feedbackButton()->button()->toolTip(), VaelFeedbackButton::tooltipText(VaelLanguage::tr));
    // The release sheet opens in it too.
    QTest::mouseClick(badge->capsule(), Qt::LeftButton);
    ASSERT_NE(badge->sheet(), nullptr);
    bool turkishTitle = false;
    for (const QLabel* label : badge->sheet()->findChildren<QLabel*>())
        turkishTitle = turkishTitle || label->text().contains(QString::fromUtf8("Sürüm & Loglar"));
    EXPECT_TRUE(turkishTitle);
    badge->sheet()->close();
}

TEST(StudioScreens, TheProgramShipsItsReleaseLogWhereItLooksForIt) {
    // What the source tree holds is what the built program finds among its resources.
    const auto shipped = VaelReleaseLogReader::load(VAEL_RELEASE_LOG, "VaelBackup");
    ASSERT_FALSE(shipped.empty());
    VaelBundle program;
    program.resourceFolder = VAEL_PROGRAM_RESOURCES;
    EXPECT_EQ(VaelReleaseLogReader::loadBundled("VaelBackup", program), shipped);
    // Every line is a record of this program, with its text in both languages.
    std::ifstream file(VAEL_RELEASE_LOG);
    std::size_t lines = 0;
    for (std::string line; std::getline(file, line); ++lines) {
        const VaelReleaseLogRecord record = VaelReleaseLogRecord::decode(line);
        EXPECT_EQ(record.app, "VaelBackup");
        EXPECT_FALSE(record.summary.empty());
        EXPECT_FALSE(record.localizedSummary(VaelLanguage::tr).empty());
        EXPECT_NE(record.localizedSummary(VaelLanguage::tr), record.summary);
    }
    EXPECT_EQ(lines, shipped.size());
}

TEST(StudioScreens, DraggingTheHeaderMovesTheFramelessWindow) {
    test::StudioFixture f;
    f.start();
    MainStudioWindow window(*f.vm);
    window.move(100, 100);
    window.show();
    QApplication::processEvents();
    QWidget* header = window.findChild<QWidget*>("headerBar");
    ASSERT_NE(header, nullptr);
    // Between the brand and the header's buttons lies free header.
    const QPoint free(header->width() / 2, header->height() / 2);
    ASSERT_EQ(header->childAt(free), nullptr);
    const QPoint before = window.pos();
    QTest::mousePress(header, Qt::LeftButton, {}, free);
    QTest::mouseMove(header, free + QPoint(40, 30));
    QTest::mouseRelease(header, Qt::LeftButton, {}, free + QPoint(40, 30));
    EXPECT_EQ(window.pos(), before + QPoint(40, 30));
}

// The header keeps clear of the window's own buttons as measured (their trailing edge and a gap
// of 14), not by the fallback of 93; in full screen, where the buttons are hidden, by the inset
// of 16; and again by the buttons once the window is back.
TEST(StudioScreens, TheHeaderKeepsClearOfTheMeasuredWindowButtonsAndTheFullScreenInset) {
    test::StudioFixture f;
    f.start();
    MainStudioWindow window(*f.vm);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* header = window.findChild<QWidget*>("headerBar");
    ASSERT_NE(header, nullptr);
    QAbstractButton* zoom = vaelStandardWindowButton(&window, VaelWindowButton::zoom);
    ASSERT_NE(zoom, nullptr);
    const int buttonsEnd = zoom->mapTo(&window, QPoint(zoom->width(), 0)).x();
    const auto leading = [&] { return header->contentsMargins().left(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return leading() == buttonsEnd + 14; }, 30'000)) << leading();
    EXPECT_NE(buttonsEnd + 14, 93);

    window.showFullScreen();
    EXPECT_TRUE(QTest::qWaitFor([&] { return leading() == 16; }, 30'000)) << leading();
    EXPECT_FALSE(zoom->isVisible());
    window.showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return leading() == buttonsEnd + 14; }, 30'000)) << leading();
}

TEST(StudioScreens, SheetsAreShownOneAtATimeAndNoneIsLost) {
    test::StudioFixture f;
    f.addPlan("Docs");
    f.start();
    MainStudioWindow window(*f.vm);
    f.vm->runBackup(f.vm->plans().front());
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.vm->newlyCreatedRecoveryKey());
    ASSERT_NE(window.recoveryKeyDialog(), nullptr);

    // Asked for while the key is shown, the editor and the adopt sheet wait; the key stays.
    f.vm->beginCreatingNewPlan(std::nullopt, std::nullopt);
    f.vm->setPresentingAdoptVault(true);
    EXPECT_EQ(window.sheets().shownSheet(), StudioSheet::recoveryKey);
    EXPECT_EQ(window.findChildren<QDialog*>().size(), 1);
    window.recoveryKeyDialog()->accept();
    EXPECT_FALSE(f.vm->newlyCreatedRecoveryKey());

    // Then the next in the studio's order, one after the other.
    EXPECT_EQ(window.sheets().shownSheet(), StudioSheet::planEditor);
    f.vm->dismissPlanEditor();  // the view model closes it itself
    EXPECT_EQ(window.sheets().shownSheet(), StudioSheet::adoptVault);
    EXPECT_TRUE(f.vm->isPresentingAdoptVault());
    window.sheets().shownDialog()->reject();
    EXPECT_FALSE(f.vm->isPresentingAdoptVault());
    EXPECT_FALSE(window.sheets().shownSheet());
}

TEST(StudioShell, TheTrayItemRedrawsOnlyWhenItsTitleChanges) {
    test::StudioFixture f;
    f.start();
    StatusItemController item(*f.vm);
    EXPECT_EQ(item.title(), "");
    const int initial = item.redrawCount();
    LiveBackupProgressState& progress = f.vm->liveProgress();
    progress.begin(Uuid::random(), "Docs", BackupPhase::preparing);
    BackupProgressUpdate update;
    update.phase = BackupPhase::chunkingAndStoring;
    update.fractionCompleted = 0.421;
    progress.apply(update);
    EXPECT_EQ(item.title(), " 42%");
    update.fractionCompleted = 0.4230;
    progress.apply(update);
    EXPECT_EQ(item.redrawCount(), initial + 2);  // " 0%" then " 42%"
    progress.finish();
    EXPECT_EQ(item.title(), "");

    item.togglePopup();
    ASSERT_NE(item.popup(), nullptr);
    EXPECT_EQ(item.popup()->width(), StatusItemController::popupWidth);
    const int withoutPlans = item.popup()->height();
    EXPECT_TRUE(item.popup()->windowFlags().testFlag(Qt::FramelessWindowHint));
    item.togglePopup();
    QApplication::processEvents();
    EXPECT_EQ(item.popup(), nullptr);

    // With plans, the popup grows to show each row whole, up to five, with no empty band below.
    for (const char* name : {"Documents", "Photos", "Mail", "Projects"}) f.addPlan(name);
    f.vm->reloadFromStore();
    item.togglePopup();
    ASSERT_NE(item.popup(), nullptr);
    item.popup()->show();
    QApplication::processEvents();
    auto* popover = item.popup()->findChild<MenuBarBackupPopover*>();
    ASSERT_NE(popover, nullptr);
    const std::vector<QWidget*> rows = popover->planRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_GT(item.popup()->height(), withoutPlans + 3 * rows.front()->height());
    const QRect last(rows.back()->mapTo(item.popup(), QPoint(0, 0)), rows.back()->size());
    const QRect backUpAll(popover->backUpAllButton()->mapTo(item.popup(), QPoint(0, 0)),
                          popover->backUpAllButton()->size());
    EXPECT_TRUE(item.popup()->rect().contains(last));
    EXPECT_LT(backUpAll.top() - last.bottom(), 40) << "an empty band lies between the rows and the buttons";
    item.popup()->grab().save(artifact("popover-four-plans.png"));
    item.togglePopup();
    QApplication::processEvents();
}
