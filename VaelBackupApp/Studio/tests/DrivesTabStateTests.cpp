// The drives tab's values, read from a view model that scanned the fixture disks.

#include "VaelBackupApp/Studio/DrivesTabState.hpp"
#include "VaelBackupApp/Studio/tests/DrivesFixtureDisks.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"

#include <gtest/gtest.h>

using namespace vael;
using namespace vael::test;

namespace {

// The cards match this only while the view model under test uses the deepEmerald palette; a
// fixture with another accent would need another expected colour.
const VaelColor kAccent = accentColor(VaelProductPalette::deepEmerald);

// Joins the studio fixture to replaceable answers for SMART reports and lock holders. The service
// lambdas hold `this`, so an instance must stay where it was built and not be copied or moved.
struct ScannedDrives {
    StudioFixture f;
    std::vector<NVMeSmartReport> reports;
    std::vector<VolumeLockProcess> holders;

    // Disks and service replacements are put in place before f.start(). The lambdas read the
    // members when they are called, so a test can fill reports or holders after construction, as
    // long as it does so before rescan() or inspect().
    explicit ScannedDrives(std::vector<PhysicalDiskInfo> disks = drivesFixtureDisks()) {
        f.disks = std::move(disks);
        f.adjustServices = [this](BackupStudioServices& s) {
            s.readSmartReports = [this] { return reports; };
            // The mount point is ignored: whichever volume is inspected, the same holders come
            // back.
            s.scanVolumeLocks = [this](const std::string&) { return holders; };
            // Reports success without touching a process, so the tests can release made-up pids.
            s.releaseLockHolder = [](const VolumeLockProcess&) { return true; };
        };
        f.start();
    }
    // The refresh reports through its done callback, and the result is asserted because the tests
    // read the state straight afterwards. A failed ASSERT here leaves only this helper; the test
    // body goes on.
    void rescan() {
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->refreshDrivesOnly(done); }));
    }
    void inspect(const DiskVolumeInfo& volume) {
        ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->inspectLocksOnVolume(volume, done); }));
    }
};

}  // namespace

// Six disks go in and four cards come out: the boot disk and the disk image must be left out of
// both the cards and the count in the title.
TEST(DrivesTabState, VolumeCardsFollowTheirVolumesFlagsInDiskOrder) {
    ScannedDrives d;
    d.rescan();
    const DrivesTabState s = drivesTabState(*d.f.vm);
    EXPECT_EQ(s.volumesTitle, "Connected External Volumes (4)");
    EXPECT_FALSE(s.emptyVolumesText);
    ASSERT_EQ(s.volumes.size(), 4u);

    // The rows are filled by position, so the four booleans must stay in the order NTFS badge,
    // Bind, Locks, Eject; two swapped values would still compile.
    struct Expected {
        std::string name, symbol;
        VaelColor symbolColor;
        std::string badge, bus;
        bool ntfsBadge, bind, locks, eject;
        std::string capacity;
        VaelColor bar;
    };
    // Sizes are decimal: 1'500'000'000 free bytes of 2'000'000'000 read as "1.50 GB free of 2.00
    // GB", and 1'000'000'000'000 as "1.00 TB".
    const Expected expected[] = {
        {"Backup", "externaldrive.fill.badge.checkmark", kAccent, "ExFAT", "USB", false, true, true, true,
         "1.50 GB free of 2.00 GB \u00B7 /media/user/Backup", kAccent},
        // Read-only NTFS, 91 % full: the warning icon and badge, no Bind, the danger bar.
        {"WinData", "externaldrive.fill.trianglebadge.exclamationmark", VaelGlassTokens::warning, "NTFS", "USB", true,
         false, true, true, "90.00 GB free of 1.00 TB \u00B7 /media/user/WinData", VaelGlassTokens::danger},
        // Unmounted and removable: no Locks, still Eject; the location is its identifier; no size, an empty bar.
        {"CAMERA", "externaldrive.fill.badge.checkmark", kAccent, "FAT32", "SD Card", false, true, false, true,
         "0 B free of 0 B \u00B7 sdd1", kAccent},
        // Read-only but not NTFS: the normal icon, no badge, no Bind; exactly 90 % keeps the accent.
        {"Archive", "externaldrive.fill.badge.checkmark", kAccent, "HFS+", "Thunderbolt", false, false, true, true,
         "100.00 GB free of 1.00 TB \u00B7 /media/user/Archive", kAccent},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const DrivesVolumeCardState& card = s.volumes[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(card.volume.name, e.name);
        EXPECT_EQ(card.symbolName, e.symbol);
        EXPECT_EQ(card.symbolColor, e.symbolColor);
        EXPECT_EQ(card.fileSystemBadge, e.badge);
        EXPECT_EQ(card.busLabel, e.bus);
        // Comparing optionals checks both sides: the exact text where a badge is due, and no value
        // at all elsewhere, so an empty string would fail.
        EXPECT_EQ(card.readOnlyNTFSBadge, e.ntfsBadge ? std::optional<std::string>("Read-Only NTFS") : std::nullopt);
        EXPECT_EQ(card.bindTitle.has_value(), e.bind);
        EXPECT_EQ(card.locksTitle.has_value(), e.locks);
        EXPECT_EQ(card.ejectTitle.has_value(), e.eject);
        EXPECT_EQ(card.capacityLine, e.capacity);
        EXPECT_EQ(card.barColor, e.bar);
    }
    // (1'000'000'000'000 - 90'000'000'000) / 1'000'000'000'000 = 0.91.
    EXPECT_DOUBLE_EQ(s.volumes[1].usedFraction, 0.91);
    // The unmounted card has a total of 0, so its fraction must be a plain 0 and not the result of
    // dividing zero by zero.
    EXPECT_DOUBLE_EQ(s.volumes[2].usedFraction, 0.0);

    // No second scan is needed after a language change: the state is a value built anew from the
    // view model on each call, and the earlier `s` keeps its English texts.
    d.f.vm->setLanguage(VaelLanguage::tr);
    const DrivesTabState tr = drivesTabState(*d.f.vm);
    EXPECT_EQ(tr.volumesTitle, "Bağlı Harici Birimler (4)");
    EXPECT_EQ(tr.volumes[0].capacityLine, "1,50 GB boş / 2,00 GB \u00B7 /media/user/Backup");  // a decimal comma
    EXPECT_EQ(tr.volumes[1].readOnlyNTFSBadge, "Salt-Okunur NTFS");
    EXPECT_EQ(tr.volumes[0].bindTitle, "Yedek Hedefi Yap");
}

TEST(DrivesTabState, WithoutExternalVolumesOrReportsTheEmptyTextsShow) {
    // A disk is present but internal, so this checks the filter as well as the empty text; an
    // empty disk list would check only the text.
    std::vector<PhysicalDiskInfo> internalOnly{drivesFixtureDisks().front()};
    ScannedDrives d(internalOnly);
    d.rescan();
    const DrivesTabState s = drivesTabState(*d.f.vm);
    EXPECT_EQ(s.volumesTitle, "Connected External Volumes (0)");
    EXPECT_TRUE(s.volumes.empty());
    EXPECT_EQ(s.emptyVolumesText,
              "No external USB or Thunderbolt drives detected right now. Plug in a drive and "
              "VaelBackup will detect it automatically.");
    EXPECT_EQ(s.emptySmartText, "No NVMe SMART sensors reported.");
    EXPECT_EQ(s.snapshots.emptyText, "No local btrfs snapshots of the backup sources yet.");
    EXPECT_FALSE(s.locks);
}

TEST(DrivesTabState, TheLocksCardCountsEveryHolderAndListsTwelve) {
    ScannedDrives d;
    // Fifteen holders are more than the row limit, so the full count in the title and the
    // shortened list can be told apart. They must be set before inspect(), which is when the scan
    // reads them.
    d.holders = drivesFixtureHolders(15, "/media/user/Backup");
    d.rescan();
    d.inspect(d.f.vm->externalVolumes()[0]);
    DrivesTabState s = drivesTabState(*d.f.vm);
    ASSERT_TRUE(s.locks);
    EXPECT_EQ(s.locks->title, "Open Handles Locking \"Backup\" (15)");
    // Asserted before the loop, which indexes rows up to this limit.
    ASSERT_EQ(s.locks->rows.size(), kDrivesLockRowLimit);
    for (std::size_t i = 0; i < kDrivesLockRowLimit; ++i) EXPECT_EQ(s.locks->rows[i].process, d.holders[i]);
    // The init process is listed without a release button; the others have one.
    EXPECT_EQ(s.locks->rows[0].pidText, "PID 1");
    EXPECT_FALSE(s.locks->rows[0].releaseTitle);
    EXPECT_EQ(s.locks->rows[1].pidText, "PID 3900001");
    EXPECT_EQ(s.locks->rows[1].releaseTitle, "Release");

    d.f.vm->setLanguage(VaelLanguage::tr);
    EXPECT_EQ(drivesTabState(*d.f.vm).locks->title, "\"Backup\" Diskini Kilitleyen Süreçler (15)");
    d.f.vm->setLanguage(VaelLanguage::en);

    // Releasing one shortens the list; dismissing hides the card and keeps the volume's name.
    d.f.vm->releaseLockProcess(d.holders[1]);
    // The stub still holds 15 entries, so a count of 14 shows that the view model removed the
    // released one itself and did not scan again. Row 1 is now the former third holder, since the
    // init process stays at row 0.
    s = drivesTabState(*d.f.vm);
    EXPECT_EQ(s.locks->title, "Open Handles Locking \"Backup\" (14)");
    EXPECT_EQ(s.locks->rows[1].process, d.holders[2]);
    d.f.vm->dismissVolumeLocks();
    EXPECT_FALSE(drivesTabState(*d.f.vm).locks);
    EXPECT_EQ(d.f.vm->inspectedLockVolumeName(), "Backup");
}

// Calls the title function directly with no name: the quotes and the count stay, although the two
// languages place them in opposite order.
TEST(DrivesTabState, LocksTitleOfAnUnnamedVolumeShowsEmptyQuotes) {
    EXPECT_EQ(drivesLocksTitle(std::nullopt, 3, VaelLanguage::en), "Open Handles Locking \"\" (3)");
    EXPECT_EQ(drivesLocksTitle(std::nullopt, 3, VaelLanguage::tr), "\"\" Diskini Kilitleyen Süreçler (3)");
}

// The score falls by one for each percent of wear, and the report with media errors loses a
// further 30. The values 85 and 84 sit on both sides of the border between the success and warning
// colours.
TEST(DrivesTabState, SmartCardsReadTheirDetailLineAndScoreColour) {
    ScannedDrives d;
    // The unavailable report has no wear and no errors, which would otherwise score 100; its 0
    // therefore comes from the availability flag alone.
    d.reports = {
        drivesFixtureSmartReport("nvme0", "Fast SSD 1TB", 7, 41, 1.5e12, 0),  // 93
        drivesFixtureSmartReport("nvme1", "Worn SSD", 15, 40, 0, 0),          // 85
        drivesFixtureSmartReport("nvme2", "Tired SSD", 16, 40, 0, 0),         // 84
        drivesFixtureSmartReport("nvme3", "Silent SSD", 0, 0, 0, 0, false),   // unavailable: 0
        drivesFixtureSmartReport("nvme4", "Faulty SSD", 1, 30, 2.25e13, 4),   // 99 - 30 = 69
    };
    d.rescan();
    const DrivesTabState s = drivesTabState(*d.f.vm);
    EXPECT_FALSE(s.emptySmartText);
    ASSERT_EQ(s.smartReports.size(), 5u);
    EXPECT_EQ(s.smartReports[0].detailLine,
              "Written: 1.5 TB \u00B7 Temp: 41\u00B0C \u00B7 Wear: 7% \u00B7 Media Errors: 0");
    EXPECT_EQ(s.smartReports[4].detailLine,
              "Written: 22.5 TB \u00B7 Temp: 30\u00B0C \u00B7 Wear: 1% \u00B7 Media Errors: 4");
    const std::pair<std::string, VaelColor> scores[] = {{"93/100", VaelGlassTokens::success},
                                                        {"85/100", VaelGlassTokens::success},
                                                        {"84/100", VaelGlassTokens::warning},
                                                        {"0/100", VaelGlassTokens::warning},
                                                        {"69/100", VaelGlassTokens::warning}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.smartReports[i].scoreText, scores[i].first);
        EXPECT_EQ(s.smartReports[i].scoreColor, scores[i].second);
    }
    // Turkish puts the percent sign before the number and uses a decimal comma; the language is an
    // argument here, so the view model stays in English.
    EXPECT_EQ(drivesSmartDetailLine(d.reports[0], VaelLanguage::tr),
              "Yazılan: 1,5 TB \u00B7 Sıcaklık: 41\u00B0C \u00B7 Aşınma: %7 \u00B7 Medya Hatası: 0");
}

TEST(DrivesTabState, TheSnapshotCardListsTheFirstSixAndNamesItsSibling) {
    ScannedDrives d;
    // Ten names are more than the card shows, and each differs in its last digit, so the
    // comparison below tells the first six from the last six.
    for (int i = 0; i < 10; ++i) d.f.localSnapshots.push_back("vaelbackup-2026-12-1" + std::to_string(i));
    d.rescan();
    DrivesTabState s = drivesTabState(*d.f.vm);
    EXPECT_EQ(s.snapshots.names, std::vector<std::string>(d.f.localSnapshots.begin(), d.f.localSnapshots.begin() + 6));
    EXPECT_FALSE(s.snapshots.emptyText);
    EXPECT_EQ(s.snapshots.openInSiblingTitle, "Open in VaelDisk");
    EXPECT_EQ(s.snapshots.sibling, VaelSuiteApp::vaelDisk);
    // The title and the sibling's label are separate texts: in Turkish the title adds a suffix to
    // the name, while the label stays bare.
    d.f.vm->setLanguage(VaelLanguage::tr);
    s = drivesTabState(*d.f.vm);
    EXPECT_EQ(s.snapshots.openInSiblingTitle, "VaelDisk'da Aç");
    EXPECT_EQ(s.snapshots.siblingLabel, "VaelDisk");
}
