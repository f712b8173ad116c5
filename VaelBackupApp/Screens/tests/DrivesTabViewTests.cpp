// The drives tab, offscreen, over a view model that scanned the fixture disks.

#include "VaelBackupApp/Screens/Drives/ExternalDrivesView.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Studio/tests/DrivesFixtureDisks.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"

#include <QApplication>
#include <QLabel>
#include <QLayout>

#include <filesystem>

using namespace vael;
using namespace vael::test;

namespace {

// The colour in the middle of the bar's filled part, drawn over black.
QColor fillColour(VaelSuiteProgressBar& bar) {
    // The sample point is half of fillWidth() across and half the height down, well away from the
    // rounded or blended ends. A bar with a fill width of 0 would be sampled at x = 0, which is
    // not fill, so callers check the width first.
    QImage image(bar.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    bar.render(&image);
    return image.pixelColor(int(bar.fillWidth() / 2), bar.height() / 2);
}

// How many pixels of the label's symbol are drawn in `color`.
int symbolPixelsIn(const QLabel& icon, const QColor& color) {
    // Converting to ARGB32 gives straight, non-premultiplied channels, so the colour comparison
    // below is not darkened by a pixel's transparency.
    const QImage image = icon.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Alpha above 200 leaves out the half-transparent pixels at the edges of the symbol,
            // whose colour says little; the tolerance of 12 absorbs small rounding differences
            // from drawing.
            if (pixel.alpha() > 200 && near(pixel, color, 12)) ++count;
        }
    return count;
}

// A studio fixture whose disk services are answered from the members below. The lambdas hold
// `this` and read the members when called, so a test changes a member and then calls rescan() to
// make the view model see it. An instance must stay where it was built.
struct DrivesTab {
    StudioFixture f;
    std::vector<NVMeSmartReport> reports;
    std::vector<VolumeLockProcess> holders;
    std::vector<int> released;
    std::vector<VaelSuiteApp> launched;
    // Answers two questions at once: whether the sibling app is available, and whether launching
    // it succeeds.
    bool siblingInstalled = false;

    DrivesTab() {
        // Disks and service replacements are put in place before start(), so the view model begins
        // with the fixture's disks and not with those of the machine running the test.
        f.disks = drivesFixtureDisks();
        f.adjustServices = [this](BackupStudioServices& s) {
            s.readSmartReports = [this] { return reports; };
            // The volume's path is ignored: whichever volume is inspected, the same holders come
            // back.
            s.scanVolumeLocks = [this](const std::string&) { return holders; };
            s.releaseLockHolder = [this](const VolumeLockProcess& p) {
                // Records the process id and reports success, so no real process is signalled by
                // the release buttons.
                released.push_back(p.pid);
                return true;
            };
            s.launchSuiteApp = [this](VaelSuiteApp app) {
                launched.push_back(app);
                return siblingInstalled;
            };
            s.isSuiteAppAvailable = [this](VaelSuiteApp) { return siblingInstalled; };
        };
        f.start();
    }
    void rescan() {
        // drainCall hands in the completion callback and waits for it, so the scan is over when
        // rescan() returns. A failed ASSERT here leaves rescan() alone; the calling test goes on.
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->refreshDrivesOnly(done); }));
    }
};

}  // namespace

TEST(DrivesTabView, VolumeCardsShowTheirTextsButtonsAndUsageColours) {
    DrivesTab t;
    // The numbers after the name are wear in percent, temperature, bytes written and media errors,
    // as the detail text checked further down shows: 7, 41, 1.5e12 and 0 read "Written: 1.5 TB ·
    // Temp: 41°C · Wear: 7% · Media Errors: 0".
    t.reports = {drivesFixtureSmartReport("nvme0", "Fast SSD 1TB", 7, 41, 1.5e12, 0),
                 drivesFixtureSmartReport("nvme1", "Tired SSD", 16, 52, 3.1e14, 2)};
    t.holders = drivesFixtureHolders(15, "/media/user/Backup");
    // Ten snapshots, T00 to T09, are more than the six lines the tab shows, so the cut can be
    // checked.
    for (int i = 0; i < 10; ++i) t.f.localSnapshots.push_back("vaelbackup-2026-12-14T0" + std::to_string(i) + "-00-00");
    t.rescan();
    ExternalDrivesView view(*t.f.vm);
    view.resize(1040, 1640);
    view.show();
    settle(view);

    EXPECT_EQ(view.headerTitle()->text(), "External Backup Drives & NVMe SMART Health");
    EXPECT_EQ(view.volumesTitle()->text(), "Connected External Volumes (4)");
    EXPECT_FALSE(view.emptyVolumesText());
    ASSERT_EQ(view.volumeCards().size(), 4u);

    const QColor accent = vaelQColor(accentColor(VaelProductPalette::deepEmerald));
    const QColor danger = vaelQColor(VaelGlassTokens::danger);
    const QColor warning = vaelQColor(VaelGlassTokens::warning);
    // One row per card. The four flags say whether the badge or button exists at all: a card
    // leaves out what its volume does not offer by keeping a null pointer, not by disabling a
    // button.
    struct Expected {
        QString name, badge, bus, capacity;
        bool ntfsBadge, bind, locks, eject;
        QColor icon, bar;
    };
    // The two large volumes sit on either side of the colour limit: WinData has 90 GB of 1 TB
    // free, so 91 % is used and its bar is in the danger colour, while Archive at 90 % keeps the
    // accent. CAMERA has no mount point, so its device name stands in for the path and there is no
    // locks button. NTFS and HFS+ volumes get no bind button.
    const Expected expected[] = {
        {"Backup", "ExFAT", "USB", "1.50 GB free of 2.00 GB · /media/user/Backup", false, true, true, true, accent,
         accent},
        {"WinData", "NTFS", "USB", "90.00 GB free of 1.00 TB · /media/user/WinData", true, false, true, true, warning,
         danger},
        {"CAMERA", "FAT32", "SD Card", "0 B free of 0 B · sdd1", false, true, false, true, accent, accent},
        {"Archive", "HFS+", "Thunderbolt", "100.00 GB free of 1.00 TB · /media/user/Archive", false, false, true, true,
         accent, accent},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const ExternalDrivesView::VolumeCard& card = view.volumeCards()[i];
        const Expected& e = expected[i];
        // Names the volume in a failure message, since the checks below are the same for the four
        // cards.
        SCOPED_TRACE(e.name.toStdString());
        EXPECT_EQ(card.name->text(), e.name);
        EXPECT_EQ(card.fileSystemBadge->text(), e.badge);
        EXPECT_EQ(card.busLabel->text(), e.bus);
        EXPECT_EQ(card.capacity->text(), e.capacity);
        EXPECT_EQ(card.readOnlyNTFSBadge != nullptr, e.ntfsBadge);
        EXPECT_EQ(card.bind != nullptr, e.bind);
        EXPECT_EQ(card.locks != nullptr, e.locks);
        EXPECT_EQ(card.eject != nullptr, e.eject);
        for (VaelButton* shown : {card.bind, card.locks, card.eject})
            if (shown) {
                EXPECT_TRUE(shown->isVisible() && shown->isEnabled());
            }
        // More than 20 matching pixels are asked for, so a few stray blended ones cannot pass for
        // a symbol drawn in the expected colour.
        EXPECT_GT(symbolPixelsIn(*card.icon, e.icon), 20);
        // The bar of a volume with a size is filled in its colour; a volume without one shows none.
        if (card.usage->fillWidth() > 0) {
            EXPECT_TRUE(near(fillColour(*card.usage), e.bar, 12)) << fillColour(*card.usage).name().toStdString();
        }
    }
    EXPECT_EQ(view.volumeCards()[1].readOnlyNTFSBadge->text(), "Read-Only NTFS");
    // A volume of size 0 has no share to show: the bar stays empty and nothing is divided by zero
    // on screen.
    EXPECT_EQ(view.volumeCards()[2].usage->fillWidth(), 0);
    // 91 % and 90 % of the same track.
    const double track = view.volumeCards()[1].usage->width();
    EXPECT_NEAR(view.volumeCards()[1].usage->fillWidth(), 0.91 * track, 1);
    EXPECT_NEAR(view.volumeCards()[3].usage->fillWidth(), 0.90 * track, 1);

    // SMART and snapshots, then the locks card for the picture.
    ASSERT_EQ(view.smartCards().size(), 2u);
    // The first score, 93, is 100 less the 7 % wear. The second drive, with 16 % wear, 52 degrees
    // and two media errors, ends at 64, which is 20 below what its wear alone would leave.
    EXPECT_EQ(view.smartCards()[0].detail->text(), "Written: 1.5 TB · Temp: 41°C · Wear: 7% · Media Errors: 0");
    EXPECT_EQ(view.smartCards()[0].score->text(), "93/100");
    EXPECT_EQ(view.smartCards()[1].score->text(), "64/100");
    EXPECT_FALSE(view.emptySmartText());
    ASSERT_EQ(view.snapshotLines().size(), 6u);
    // Index 5 is the last line shown and holds T05, so the tab takes the first six names in the
    // order the scan gave them.
    EXPECT_EQ(view.snapshotLines()[5]->text(), "vaelbackup-2026-12-14T05-00-00");
    EXPECT_FALSE(view.emptySnapshotsText());
    // The text is set even here, where the sibling is not installed and the button is therefore
    // hidden.
    EXPECT_EQ(view.openInSiblingButton()->text(), "Open in VaelDisk");

    EXPECT_FALSE(view.locksCard());
    // The click starts a scan for lock holders that ends later. The test waits for the view
    // model's list first and then lets the view build the card from it.
    view.volumeCards()[0].locks->click();
    ASSERT_TRUE(t.f.drain([&] { return !t.f.vm->inspectedVolumeLocks().empty(); }));
    settle(view);
    ASSERT_TRUE(view.locksCard());
    saveOnGround(view, "drives.png");
}

TEST(DrivesTabView, TheLocksCardListsTwelveReleasesAndDismisses) {
    DrivesTab t;
    // Fifteen holders against twelve rows: the title gives the full count while the list is cut.
    t.holders = drivesFixtureHolders(15, "/media/user/Backup");
    t.holders[3].lockedPath =
        "/media/user/Backup/" + std::string(40, 'd') + "/" + std::string(200, 'e') + "/file-3.txt";
    t.rescan();
    ExternalDrivesView view(*t.f.vm);
    view.resize(1040, 1400);
    view.show();
    settle(view);

    view.volumeCards()[0].locks->click();
    ASSERT_TRUE(t.f.drain([&] { return view.locksCard() != nullptr; }));
    settle(view);
    EXPECT_EQ(view.locksTitle()->text(), "Open Handles Locking \"Backup\" (15)");
    ASSERT_EQ(view.lockRows().size(), 12u);
    EXPECT_EQ(view.lockRows()[0].processName->text(), "systemd");
    EXPECT_EQ(view.lockRows()[0].pid->text(), "PID 1");
    // The row for PID 1 has no release button, so the system's first process cannot be asked to
    // close from here.
    EXPECT_FALSE(view.lockRows()[0].release);
    EXPECT_EQ(view.lockRows()[11].lockedPath->text(), "/media/user/Backup/projects/file-11.txt");
    // ASSERT rather than EXPECT, because the button of row 1 is dereferenced and clicked further
    // down.
    for (std::size_t i = 1; i < 12; ++i) ASSERT_TRUE(view.lockRows()[i].release);

    // A path longer than the row is cut in its middle: both ends stay readable.
    const QString shownPath = view.lockRows()[3].lockedPath->shownText();
    // text() keeps the whole path and shownText() gives what is painted, so the cut affects the
    // display alone. The character looked for below, U+2026, is the ellipsis that marks it.
    EXPECT_EQ(view.lockRows()[3].lockedPath->text().toStdString(), t.holders[3].lockedPath);
    EXPECT_LT(shownPath.size(), view.lockRows()[3].lockedPath->text().size());
    EXPECT_TRUE(shownPath.startsWith("/media/user/Backup/"));
    EXPECT_TRUE(shownPath.endsWith("/file-3.txt"));
    EXPECT_TRUE(shownPath.contains(QChar(0x2026)));

    // Releasing takes the holder out of the view model's own list. The fake scan would still
    // return fifteen, so the 14 in the title cannot come from a new scan. With 14 left there are
    // still twelve rows, and editor-2 moves up into row 1.
    view.lockRows()[1].release->click();
    settle(view);
    EXPECT_EQ(t.released, std::vector<int>{3'900'001});
    EXPECT_EQ(view.locksTitle()->text(), "Open Handles Locking \"Backup\" (14)");
    ASSERT_EQ(view.lockRows().size(), 12u);
    EXPECT_EQ(view.lockRows()[1].processName->text(), "editor-2");
    EXPECT_TRUE(t.f.sawToast("Sent graceful close signal to editor-1", false));

    view.dismissButton()->click();
    settle(view);
    EXPECT_FALSE(view.locksCard());
    EXPECT_TRUE(t.f.vm->inspectedVolumeLocks().empty());
    // Dismissing empties the list of holders but leaves the name of the inspected volume, so it is
    // the empty list that takes the card away.
    EXPECT_EQ(t.f.vm->inspectedLockVolumeName(), "Backup");
}

TEST(DrivesTabView, BindEjectAndCreateCallTheViewModel) {
    DrivesTab t;
    t.f.createdLocalSnapshot = "vaelbackup-local-1";
    t.rescan();
    ExternalDrivesView view(*t.f.vm);
    view.resize(1040, 1200);
    view.show();
    settle(view);

    // Binding opens the plan editor on a draft that already points at this volume, by kind and by
    // UUID; nothing is saved yet.
    view.volumeCards()[0].bind->click();
    ASSERT_TRUE(t.f.vm->isPresentingPlanEditor());
    ASSERT_TRUE(t.f.vm->editingPlan());
    EXPECT_EQ(t.f.vm->editingPlan()->destination.kind, BackupDestinationKind::externalDrive);
    EXPECT_EQ(t.f.vm->editingPlan()->destination.volumeUUID, std::optional<std::string>("UUID-sdb1"));
    // Closes the editor again so the eject and snapshot steps start without it.
    t.f.vm->dismissPlanEditor();

    view.volumeCards()[1].eject->click();
    ASSERT_TRUE(t.f.drain([&] { return t.f.sawToast("Safely ejected \"WinData\".", false); }));
    {
        // The list of ejected devices is shared with the code that performs the eject, so it is
        // read under its mutex. The entry is the whole disk, sdc, not one of its partitions.
        std::lock_guard lock(t.f.ejectedMutex);
        EXPECT_EQ(t.f.ejected, std::vector<std::string>{"sdc"});
    }

    // Set before the click, because the list shown afterwards is read again from the fixture: this
    // is what that reading finds once the snapshot is made.
    t.f.localSnapshots = {"vaelbackup-local-1"};
    view.createSnapshotButton()->click();
    ASSERT_TRUE(t.f.drain([&] { return t.f.sawToast("vaelbackup-local-1", false); }));
    settle(view);
    ASSERT_EQ(view.snapshotLines().size(), 1u);
    EXPECT_EQ(view.snapshotLines()[0]->text(), "vaelbackup-local-1");
}

// Where "/" is not on btrfs, or the btrfs tool is missing, the create button is disabled and the
// card says why; the scan that finds it out is what the tab follows.
TEST(DrivesTabView, TheSnapshotButtonIsDisabledWhereNoSnapshotCanBeMade) {
    DrivesTab t;
    // The three values are whether "/" is on btrfs, the file system's name and whether the tool is
    // there. Here the file system is the obstacle, and the text names it.
    t.f.localSnapshotSupport = {false, "ext4", true};
    t.rescan();
    ExternalDrivesView view(*t.f.vm);
    view.resize(1040, 1200);
    view.show();
    settle(view);
    EXPECT_FALSE(view.createSnapshotButton()->isEnabled());
    ASSERT_TRUE(view.snapshotsUnavailableText());
    EXPECT_EQ(view.snapshotsUnavailableText()->text(), "Local snapshots need btrfs: / is on ext4.");
    EXPECT_TRUE(view.snapshotsUnavailableText()->isVisible());

    // Now the file system fits and the tool is missing. The same view is kept, so the rescan must
    // replace the earlier reason and not just add one.
    t.f.localSnapshotSupport = {true, "btrfs", false};
    t.rescan();
    settle(view);
    EXPECT_FALSE(view.createSnapshotButton()->isEnabled());
    EXPECT_EQ(view.snapshotsUnavailableText()->text(), "Local snapshots need the btrfs tool: install btrfs-progs.");

    // The default value means snapshots can be made: the button works again and the explanation is
    // gone, not left empty.
    t.f.localSnapshotSupport = {};
    t.rescan();
    settle(view);
    EXPECT_TRUE(view.createSnapshotButton()->isEnabled());
    EXPECT_EQ(view.snapshotsUnavailableText(), nullptr);
}

TEST(DrivesTabView, RescanFillsAnEmptyTabAndTheTabFollowsTheLanguage) {
    DrivesTab t;
    std::vector<PhysicalDiskInfo> all = t.f.disks;
    // The first fixture disk alone gives no external volume, which makes an empty tab without
    // emptying the machine of disks.
    t.f.disks = {all.front()};
    t.rescan();
    ExternalDrivesView view(*t.f.vm);
    view.resize(1040, 900);
    view.show();
    settle(view);
    EXPECT_EQ(view.volumesTitle()->text(), "Connected External Volumes (0)");
    EXPECT_TRUE(view.volumeCards().empty());
    ASSERT_TRUE(view.emptyVolumesText());
    EXPECT_TRUE(view.emptyVolumesText()->text().startsWith("No external USB or Thunderbolt drives detected"));
    ASSERT_TRUE(view.emptySmartText());
    EXPECT_EQ(view.emptySmartText()->text(), "No NVMe SMART sensors reported.");
    ASSERT_TRUE(view.emptySnapshotsText());
    EXPECT_TRUE(view.snapshotLines().empty());

    t.f.disks = all;
    // Cleared so that the toast looked for below can only come from the click on the rescan
    // button.
    t.f.toasts.clear();
    view.rescanButton()->click();
    // While it scans the button says so and does nothing; then a toast says what the scan found,
    // even when it found what was there before.
    settle(view);
    // The scan may already be over when settle() returns, so the busy state is checked only if it
    // is still running.
    if (t.f.vm->isScanningDrives()) {
        EXPECT_EQ(view.rescanButton()->text(), "Scanning…");
        EXPECT_FALSE(view.rescanButton()->isEnabled());
    }
    ASSERT_TRUE(t.f.drain([&] { return view.volumeCards().size() == 4; }));
    EXPECT_FALSE(view.emptyVolumesText());
    EXPECT_TRUE(t.f.sawToast("Drives scanned: 4 external volumes, 0 NVMe SMART sensors.", false));
    EXPECT_EQ(view.rescanButton()->text(), "Rescan Drives");
    EXPECT_TRUE(view.rescanButton()->isEnabled());

    // The view is not built again: the labels of existing cards and buttons must change in place.
    t.f.vm->setLanguage(VaelLanguage::tr);
    settle(view);
    EXPECT_EQ(view.volumesTitle()->text(), "Bağlı Harici Birimler (4)");
    EXPECT_EQ(view.rescanButton()->text(), "Diskleri Tara");
    EXPECT_EQ(view.volumeCards()[1].eject->text(), "Çıkar");
    EXPECT_EQ(view.openInSiblingButton()->text(), "VaelDisk'da Aç");
    t.f.vm->setLanguage(VaelLanguage::en);
}

// The sibling that opens local snapshots is offered only where it is installed, as the last scan
// found it: a button that could only fail is not shown.
TEST(DrivesTabView, TheSiblingIsOfferedOnlyWhereItIsInstalled) {
    DrivesTab t;
    t.rescan();
    ExternalDrivesView view(*t.f.vm);
    view.resize(1040, 900);
    view.show();
    settle(view);
    EXPECT_FALSE(view.openInSiblingButton()->isVisible());
    // Changing the flag alone shows nothing; the button appears after the rescan below has asked
    // for availability again.
    t.siblingInstalled = true;
    t.rescan();
    settle(view);
    ASSERT_TRUE(view.openInSiblingButton()->isVisible());
    view.openInSiblingButton()->click();
    // A launch that succeeds says nothing. The empty list also shows that rescan() raises no
    // toast, unlike the tab's own rescan button.
    EXPECT_TRUE(t.f.toasts.empty());
    EXPECT_EQ(t.launched, (std::vector<VaelSuiteApp>{VaelSuiteApp::vaelDisk}));
}

TEST(DrivesTabView, EverySymbolTheTabShowsHasAnIcon) {
    for (const std::string& name : drivesTabSymbolNames()) {
        SCOPED_TRACE(name);
        // A symbol may have no theme icon path; where it has one the file must exist. With or
        // without it, the pixmap must not be null, or the tab would show a gap.
        if (const auto path = studioThemeIconPath(name)) {
            EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
        }
        EXPECT_FALSE(studioSymbolPixmap(name, 20, Qt::red).isNull());
    }
}
