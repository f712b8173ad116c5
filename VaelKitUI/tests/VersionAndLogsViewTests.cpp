/*
 * Drives the log view and the version badge as a user would, against a real logger writing to a
 * temporary folder. Entries go from the logger to its files, from there into the view's state, and
 * on to the list or the clipboard; clicks on named buttons start each step. Requests to the
 * desktop are recorded and not carried out, and the release history is read from a bundle the test
 * sets up. The logger, the bundle and the desktop hand-off must be in place before a view is built
 * or its buttons are pressed. The last tests open the same view through the badge.
 */
#include "VaelKitUI/Feedback/VaelVersionAndLogsView.hpp"
#include "VaelKitUI/Feedback/VaelVersionBadgeButton.hpp"
#include "VaelKitUI/Feedback/LogEntryList.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackButton.hpp"

#include "Platform/Desktop.hpp"
#include "testsupport/TestSupport.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <fstream>

using namespace vael;
namespace fs = std::filesystem;

namespace {

const VaelAppVersion kVersion{"1.4.2", "142"};

// Indexed by i % 4, so entries 3, 7 and so on up to 299 are errors, and the newest entry passes
// every level filter.
constexpr VaelLogLevel kCycle[] = {VaelLogLevel::debug, VaelLogLevel::info, VaelLogLevel::warn, VaelLogLevel::error};

// A real logger in a folder of the test: a first logger with a tiny file size leaves rotated
// files behind, then the current file receives 300 entries, "entry 0" to "entry 299", whose
// levels go round debug, info, warn, error.
class LoggedApp : public ::testing::Test {
protected:
    // The first logger may hold only 4096 bytes per file, so 60 lines make it rotate. The second
    // allows 1 << 24 bytes, about 16 million, so the 300 entries stay together in the current
    // file. The early lines are all at info level and therefore never add to the count of errors.
    void SetUp() override {
        const VaelAppLogger::VersionProvider provider = [] { return kVersion; };
        VaelAppLogger rotating("VaelBackup", folder_.path(), 4096, 3, provider);
        for (int i = 0; i < 60; ++i) rotating.info("rotated away " + std::to_string(i), "old");
        EXPECT_TRUE(fs::exists(folder_.path() / "vaelbackup.log.1"));
        logger_ = std::make_shared<VaelAppLogger>("VaelBackup", folder_.path(), 1 << 24, 3, provider);
        for (int i = 0; i < 300; ++i) logger_->log(kCycle[i % 4], "engine", "entry " + std::to_string(i));
        // Records each request and reports success, so no file manager opens during the test. The
        // function holds `this`, which is why TearDown has to take it out before the fixture is
        // gone.
        platform::setDesktopHandoffForTesting([this](const platform::DesktopRequest& request) {
            handoffs_.push_back(request);
            return true;
        });
    }
    // Both settings live outside the fixture. The bundle is reset here for the test that replaces
    // it, so that its release history does not reach later tests.
    void TearDown() override {
        platform::setDesktopHandoffForTesting(nullptr);
        VaelBundle::setMain(std::nullopt);
    }

    // Without onClose the view is an embedded one, with no title row or close button. The check
    // inside is an EXPECT because ASSERT works only in functions that return void.
    std::unique_ptr<VaelVersionAndLogsView> shownView(std::function<void()> onClose = nullptr,
                                                      VaelLanguage language = VaelLanguage::en,
                                                      std::vector<VaelReleaseLogRecord> fallback = {}) {
        auto view = std::make_unique<VaelVersionAndLogsView>("VaelBackup", kVersion, logger_,
                                                             VaelProductPalette::deepEmerald, language,
                                                             std::move(fallback), std::move(onClose));
        view->resize(760, 700);
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return view;
    }

    // Finds a button by its object name, not its label, so the lookup does not depend on the
    // language or on a label that changes, such as "Copy" to "Copied".
    static QAbstractButton* button(QWidget& view, const char* name) {
        auto* found = view.findChild<QAbstractButton*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    static std::vector<std::string> messages(const VaelVersionAndLogsView& view) {
        std::vector<std::string> out;
        for (const auto& entry : view.state().entries()) out.push_back(entry.message);
        return out;
    }

    // The folder is declared before the logger and so is destroyed after it: the fixture lets go
    // of the logger while its files still have a place.
    test::TempDir folder_;
    std::shared_ptr<VaelAppLogger> logger_;
    std::vector<platform::DesktopRequest> handoffs_;
};

// Every record gets the same timestamp, so an order seen in a test cannot come from the time of
// release.
VaelReleaseLogRecord release(std::string app, std::string version, std::string summary,
                             std::vector<std::string> details) {
    VaelReleaseLogRecord record;
    record.timestamp = "2024-03-02T15:30:00Z";
    record.app = std::move(app);
    record.toVersion = std::move(version);
    record.summary = std::move(summary);
    record.details = std::move(details);
    return record;
}

}  // namespace

TEST_F(LoggedApp, ListsTheNewestEntriesOfTheChosenLevelsAndReloadsOnFilter) {
    auto view = shownView();
    // Shown: the 120 newest of the current file, newest first; the rotated files are not read.
    ASSERT_EQ(view->state().entries().size(), 120u);
    EXPECT_EQ(view->state().entries().front().message, "entry 299");
    EXPECT_EQ(view->state().entries().back().message, "entry 180");
    auto* list = view->findChild<feedbackui::LogEntryList*>(QStringLiteral("entryList"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->model()->rowCount(), 120);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("entry 299"));

    // A copy, taken before the clicks, to show that filtering reloads the entries and leaves the
    // release history alone.
    const auto releasesBefore = view->state().releases();
    const struct {
        const char* segment;
        VaelLogLevel level;
        const char* newest;
        std::size_t count;
    } filters[] = {
        {"level.warn", VaelLogLevel::warn, "entry 299", 120},    // 150 warn and error entries, 120 listed
        {"level.error", VaelLogLevel::error, "entry 299", 75},   // every fourth entry from 3 on
        {"level.info", VaelLogLevel::info, "entry 299", 120},
        {"level.debug", VaelLogLevel::debug, "entry 299", 120},
    };
    // The filter is applied before the limit of 120. Of 300 entries, 225 are info or higher and
    // 150 warn or higher, so both lists are full, while error has only 75. Filtering the 120
    // already listed would leave just 30 errors.
    for (const auto& f : filters) {
        SCOPED_TRACE(f.segment);
        QTest::mouseClick(button(*view, f.segment), Qt::LeftButton);
        EXPECT_EQ(view->state().selectedMinLevel(), f.level);
        ASSERT_EQ(view->state().entries().size(), f.count);
        EXPECT_EQ(view->state().entries().front().message, f.newest);
        for (const auto& entry : view->state().entries()) EXPECT_GE(int(entry.level), int(f.level));
        EXPECT_EQ(view->state().releases(), releasesBefore);
    }

    // Lines logged while the view is open show after a refresh, not before.
    logger_->error("late arrival", "engine");
    EXPECT_EQ(view->state().entries().front().message, "entry 299");
    QTest::mouseClick(button(*view, "refreshButton"), Qt::LeftButton);
    EXPECT_EQ(view->state().entries().front().message, "late arrival");
}

// Copying is not bound to the 120 entries on screen: it takes the last 250 of 300, so the first
// line is entry 300 - 250 = 50. The text runs oldest first, the other way round from the list.
TEST_F(LoggedApp, CopyPutsUpTo250LinesOldestFirstAndSaysCopiedForGood) {
    auto view = shownView();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    // Created after the test's own setText(), so that change is not counted among the two below.
    QSignalSpy changes(clipboard, &QClipboard::dataChanged);
    QAbstractButton* copy = button(*view, "copyButton");
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    QTest::mouseClick(copy, Qt::LeftButton);

    const QStringList lines = clipboard->text().split('\n');
    // Exactly 250 parts also means no newline after the last line, which would add an empty part.
    ASSERT_EQ(lines.size(), 250);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral("] [v1.4.2#142] [engine] entry 50"))) << lines.front().toStdString();
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("entry 299")));
    EXPECT_TRUE(lines.back().contains(QStringLiteral("] [ERROR] [v1.4.2#142]")));
    EXPECT_EQ(changes.count(), 2);  // cleared, then set
    EXPECT_TRUE(view->state().copiedToast());
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));

    // An empty log copies an empty text, and the label stays.
    QTest::mouseClick(button(*view, "clearButton"), Qt::LeftButton);
    // The clipboard still holds the 250 lines at this point, so an empty result shows that copying
    // an empty log replaces the old text and is not skipped.
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), QString());
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
}

// The folder button depends on the state of the disk at the time of the click: with a current log
// file it asks to reveal that file, and after clearing it asks to open the folder.
TEST_F(LoggedApp, ClearDeletesEveryLogFileAtOnceAndFolderRevealsTheFile) {
    auto view = shownView();
    QTest::mouseClick(button(*view, "folderButton"), Qt::LeftButton);
    ASSERT_EQ(handoffs_.size(), 1u);
    EXPECT_EQ(handoffs_[0], (platform::DesktopRequest{platform::DesktopRequest::Kind::reveal,
                                                      logger_->currentLogFileURL().string()}));

    QTest::mouseClick(button(*view, "clearButton"), Qt::LeftButton);
    EXPECT_FALSE(fs::exists(logger_->currentLogFileURL()));
    // Covers the three rotated files the loggers may keep, of which SetUp made sure that at least
    // the first existed.
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(fs::exists(folder_.path() / ("vaelbackup.log." + std::to_string(i)))) << i;
    EXPECT_TRUE(view->state().entries().empty());
    auto* empty = view->findChild<QLabel*>(QStringLiteral("emptyEntries"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No runtime log entries match the filter yet."));
    // List and message take turns: when no entry is left, the list is hidden and the label takes
    // its place.
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("entryList"))->isVisible());

    // With no file left, the folder itself is opened.
    QTest::mouseClick(button(*view, "folderButton"), Qt::LeftButton);
    ASSERT_EQ(handoffs_.size(), 2u);
    EXPECT_EQ(handoffs_[1].kind, platform::DesktopRequest::Kind::open);
    EXPECT_EQ(handoffs_[1].target, folder_.path().string());
}

// Names are matched without regard to case, so "vaelbackup" and "VAELBACKUP" belong to this app
// while "VaelRAM" is left out. The file is written oldest first and shown in reverse: 1.2.0,
// 1.1.0, 1.0.0.
TEST_F(LoggedApp, ReleaseHistoryComesFromTheBundleElseTheFallback) {
    test::TempDir resources;
    {
        // The inner block closes the stream, so the records are written out before a view reads
        // the file.
        std::ofstream out(resources / "release-log.jsonl");
        for (const auto& record : {release("VaelBackup", "1.0.0", "First", {"a", "b"}), release("VaelRAM", "9.9.9", "Other", {}),
                                   release("vaelbackup", "1.1.0", "", {}), release("VAELBACKUP", "1.2.0", "Third", {})})
            out << record.encode() << "\n";
    }
    VaelBundle bundle;
    bundle.resourceFolder = resources.path();
    // Must come before the view is built, since the view is expected to hold the releases as soon
    // as it is shown.
    VaelBundle::setMain(bundle);
    // Has a version the file lacks, so a mix of both sources would show in the list of versions.
    const std::vector<VaelReleaseLogRecord> fallback{release("VaelBackup", "0.9.0", "Fallback", {"x"})};

    auto view = shownView(nullptr, VaelLanguage::en, fallback);
    std::vector<std::string> versions;
    for (const auto& record : view->state().releases()) versions.push_back(record.toVersion);
    EXPECT_EQ(versions, (std::vector<std::string>{"1.2.0", "1.1.0", "1.0.0"}));
    // A block shows its summary and its detail lines only when it has them.
    const auto labelsOf = [&](const VaelReleaseLogRecord& record) {
        // The block is found by the record's id. The lambda returns a value, so a missing block
        // fails the EXPECT and gives an empty list.
        QStringList texts;
        auto* block = view->findChild<QWidget*>(QStringLiteral("release.") + QString::fromStdString(record.id()));
        EXPECT_TRUE(block) << record.id();
        if (block)
            for (auto* label : block->findChildren<QLabel*>()) texts << label->text();
        return texts;
    };
    // Index 2 is version 1.0.0, the oldest, which has a summary and two details; index 1 is 1.1.0,
    // which has neither.
    const auto first = labelsOf(view->state().releases()[2]);
    EXPECT_TRUE(first.contains(QStringLiteral("First")));
    EXPECT_TRUE(first.contains(QString::fromUtf8("\u2022 a")));
    EXPECT_TRUE(first.contains(QStringLiteral("Build 100 \u00B7 patch/Changed")));
    EXPECT_EQ(labelsOf(view->state().releases()[1]).size(), 3);  // version, build line, date

    // A bundle with no resource folder set has no history to offer, so the fallback is shown as
    // given. With no fallback either, a message stands in for the list.
    VaelBundle::setMain(VaelBundle{});
    auto withFallback = shownView(nullptr, VaelLanguage::en, fallback);
    EXPECT_EQ(withFallback->state().releases(), fallback);
    auto none = shownView();
    EXPECT_TRUE(none->state().releases().empty());
    auto* text = none->findChild<QLabel*>(QStringLiteral("emptyReleases"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("No release log records found for this build."));
}

TEST_F(LoggedApp, OnlyAWindowedViewHasATitleRowThatEscapeCloses) {
    int closed = 0;
    auto embedded = shownView();
    EXPECT_FALSE(embedded->findChild<QAbstractButton*>(QStringLiteral("closeButton")));
    QTest::keyClick(embedded.get(), Qt::Key_Escape);

    // The callback only counts, so the view stays open after Escape and its close button can be
    // tried as well. Both ways call it once each. Arabic also turns the layout right to left.
    auto windowed = shownView([&] { ++closed; }, VaelLanguage::ar);
    EXPECT_EQ(windowed->layoutDirection(), Qt::RightToLeft);
    ASSERT_TRUE(windowed->findChild<QAbstractButton*>(QStringLiteral("closeButton")));
    QTest::keyClick(windowed.get(), Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    QTest::mouseClick(button(*windowed, "closeButton"), Qt::LeftButton);
    EXPECT_EQ(closed, 2);
}

TEST(LogTimeText, TimeOfDayFromTheTimestamp) {
    // The date up to the "T" and the fraction with its zone are cut off. Text with neither comes
    // back whole: the small "t" in "short" does not count as a separator.
    const struct {
        const char* timestamp;
        const char* shown;
    } cases[] = {
        {"2024-03-01T09:15:42.123Z", "09:15:42"},
        {"2024-03-01T09:15", "09:15"},
        {"09:15:42.123", "09:15:42"},
        {"short", "short"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(feedbackui::logTimeText(c.timestamp), QString::fromUtf8(c.shown)) << c.timestamp;
}

TEST_F(LoggedApp, TheBadgeOpensTheViewInAWindowThatEscapeCloses) {
    QWidget host;
    auto* badge = new VaelVersionBadgeButton("VaelBackup", kVersion, logger_, VaelProductPalette::deepEmerald,
                                             VaelLanguage::en, false, true, &host);
    host.show();
    EXPECT_EQ(badge->capsule()->toolTip(), QStringLiteral("Version v1.4.2 (142) \u2014 Click to view Release History & Logs"));
    EXPECT_TRUE(badge->findChild<VaelFeedbackButton*>());

    QTest::mouseClick(badge->capsule(), Qt::LeftButton);
    ASSERT_TRUE(badge->sheet());
    EXPECT_TRUE(badge->sheetState().isPresented());
    QDialog* sheet = badge->sheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->minimumWidth(), 720);
    EXPECT_GE(sheet->minimumHeight(), 560);
    auto* view = sheet->findChild<VaelVersionAndLogsView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state().entries().size(), 120u);
    EXPECT_TRUE(view->findChild<QAbstractButton*>(QStringLiteral("closeButton")));

    // Watches for the dialog's deletion, not just its closing, because `sheet` must not be used
    // once it is gone.
    QSignalSpy gone(sheet, &QObject::destroyed);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    QTest::keyClick(view, Qt::Key_Escape);
    // The dialog may be deleted during the key click or later from the event loop. The count
    // covers the first case, in which waiting for another signal would time out.
    ASSERT_TRUE(gone.count() == 1 || gone.wait(5000));
    EXPECT_FALSE(badge->sheetState().isPresented());
    // The badge must forget the deleted dialog, or the next click would work with a pointer to
    // nothing.
    EXPECT_FALSE(badge->sheet());

    // Opened anew, the view starts again at "All" and "Copy".
    QTest::mouseClick(badge->capsule(), Qt::LeftButton);
    // The copied mark lasts as long as its view does, so a new opening has to build a new view to
    // start from "Copy" again.
    ASSERT_TRUE(badge->sheet());
    auto* fresh = badge->sheet()->findChild<VaelVersionAndLogsView*>();
    EXPECT_FALSE(fresh->state().copiedToast());
    EXPECT_EQ(fresh->state().selectedMinLevel(), VaelLogLevel::debug);
    badge->sheet()->close();
}

TEST(VersionBadgeButton, WithoutALoggerUsesTheApplicationsOwnAndCanHideTheFeedbackChip) {
    // Set up before the badge, which looks up its logger by application name when it is given
    // none, and destroyed after it.
    test::TestHome home;
    VaelVersionBadgeButton badge("VaelBadgeTestApp", kVersion, nullptr, VaelProductPalette::deepEmerald,
                                 VaelLanguage::tr, true, false);
    // Both sides must be the same logger, not merely two with the same name.
    EXPECT_EQ(badge.logger(), VaelAppLogger::shared("VaelBadgeTestApp"));
    EXPECT_FALSE(badge.findChild<VaelFeedbackButton*>());
    EXPECT_EQ(badge.capsule()->toolTip(),
              QString::fromUtf8("S\u00FCr\u00FCm v1.4.2 (142) \u2014 S\u00FCr\u00FCm Ge\u00E7mi\u015Fi ve Loglar\u0131 "
                                "g\u00F6rmek i\u00E7in t\u0131klay\u0131n"));
}
