/*
 * Checks how the health advisor scores a set of plans and drives, what advice it gives in English
 * and Turkish, and which plans it pairs with mounted volumes. The scoring tests start from a plan
 * with nothing wrong and change a few fields, so lost points can be traced to a cause. Ages are
 * measured against the fixed instant now, which is handed to evaluate, so the results do not
 * depend on when the tests run. The mount tests build plans and volumes and check which pairs come
 * back and in what order.
 */
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vael {
namespace {

using namespace std::chrono_literals;

const Date now = *IsoDate::parseSeconds("2026-12-14T09:00:00Z");

// An encrypted plan with an offsite copy whose last run stored a snapshot two hours ago: nothing
// to say.
BackupPlan healthyPlan(std::string name = "Documents") {
    BackupPlan plan;
    // Each call draws a new id, while a copy of a plan keeps the id it had. Damage records carry
    // the id of their plan, so a case that needs both must take them from the same plan object.
    plan.id = Uuid::random();
    plan.name = std::move(name);
    plan.encryptionEnabled = true;
    // A default config is enough to silence the 3-2-1 tip, which depends on a secondary
    // destination being set.
    plan.secondaryDestination = BackupDestinationConfig{};
    plan.lastRunAt = now - 2h;
    plan.lastRunStatus = BackupRunStatus::succeeded;
    // The time in the id agrees with lastRunAt, 09:00 less two hours. Its presence marks a plan
    // that has stored something: a failed plan that has one still scores 65, while firstRunFailed,
    // which has none, counts as unprotected.
    plan.lastSnapshotID = "20261214-070000-a1b2";
    return plan;
}

// Wear is turned round into a health score, so 20 percent used reads as 80/100. A critical warning
// of 1 lowers it as well: the drive "Hot" has no wear and still reads 65/100. A report with
// available set to false is ignored, however bad its numbers are.
NVMeSmartReport drive(std::string model, int percentageUsed, std::uint8_t criticalWarning, bool available = true) {
    NVMeSmartReport report;
    report.isAvailable = available;
    report.modelName = std::move(model);
    report.percentageUsed = percentageUsed;
    report.criticalWarning = criticalWarning;
    return report;
}

TEST(HealthAdvisor, NoPlansGivesZeroAndTheFirstPlanAdvice) {
    // The drive is worn and has a warning, yet no SSD line is expected: without plans the advice
    // to create one stands alone and the score is 0.
    const auto summary = BackupHealthAdvisor::evaluate({}, {drive("Bad", 90, 1)}, now);
    EXPECT_EQ(summary.score, 0);
    EXPECT_EQ(summary.advisorTipsEN,
              std::vector<std::string>{"Create your first backup plan or run the Instant Demo Vault to protect your files."});
    EXPECT_EQ(summary.advisorTipsTR, std::vector<std::string>{"Dosyalarınızı korumak için ilk yedekleme planınızı "
                                                              "oluşturun veya Anlık Demo Kasa'yı deneyin."});
}

// Runs one table of cases through evaluate. The lines are compared as whole vectors, so their
// order counts as much as their wording: failed plans, the stale line, encryption, the 3-2-1 tip.
// In the cases with damage, its line comes before the encryption tip.
TEST(HealthAdvisor, ScoresAndAdvisesInTheDocumentedOrder) {
    struct Case {
        const char* what;
        std::vector<BackupPlan> plans;
        std::vector<NVMeSmartReport> drives;
        int score;
        std::vector<std::string> english;
        // The default lets the cases without audit findings leave this last field out.
        std::vector<KnownVaultDamage> damage{};
    };
    auto stale = [](BackupPlan plan) {
        // One hour past the 72-hour limit that the stale line names. The status stays succeeded,
        // so age alone makes the plan stale.
        plan.lastRunAt = now - 73h;
        return plan;
    };
    auto failed = [](BackupPlan plan) {
        // lastRunAt stays two hours old, but a failed run stores nothing fresh and lastStoredAt is
        // unset, so the plan is counted as stale as well as failed. That costs 20 and 15 points,
        // leaving 65.
        plan.lastRunStatus = BackupRunStatus::failed;
        return plan;
    };
    // Lacks both encryption and a second copy, which costs 10 and 5 points and leaves 85.
    BackupPlan plainLocal = healthyPlan();
    plainLocal.encryptionEnabled = false;
    plainLocal.secondaryDestination.reset();
    plainLocal.lastRunAt = now - 1h;
    BackupPlan remote = plainLocal;
    remote.encryptionEnabled = true;
    // The main destination is already offsite, so the 3-2-1 tip goes away for the whole set,
    // plainLocal included. Beside plainLocal only the 10 points for encryption are lost, giving
    // 90.
    remote.destination.kind = BackupDestinationKind::sftp;
    BackupPlan drillFailed = healthyPlan();
    drillFailed.lastRestoreDrillPassed = false;
    // Leaves lastRestoreDrillPassed unset. A drill that was never run costs nothing, unlike one
    // that failed.
    BackupPlan drillNeverRun = healthyPlan();
    BackupPlan future = healthyPlan();
    // A clock set back can leave a run in the future; its negative age must count as fresh.
    future.lastRunAt = now + 5h;
    BackupPlan cancelled = healthyPlan();
    cancelled.lastRunStatus = BackupRunStatus::cancelled;
    // Saved, set up well, and never stored anything.
    BackupPlan neverRan = healthyPlan("New");
    neverRan.lastRunAt.reset();
    neverRan.lastRunStatus.reset();
    neverRan.lastSnapshotID.reset();
    // Copied from neverRan, so there is still no snapshot id: a run was tried, but nothing is
    // protected.
    BackupPlan firstRunFailed = neverRan;
    firstRunFailed.lastRunAt = now - 1h;
    firstRunFailed.lastRunStatus = BackupRunStatus::failed;
    BackupPlan firstRunCancelled = firstRunFailed;
    firstRunCancelled.lastRunStatus = BackupRunStatus::cancelled;

    // What an audit found in the vault of `plan`: two chunks, three files.
    const auto damageOf = [](const BackupPlan& plan, std::size_t files = 3) {
        // One chunk in each of the two lists gives the "2 missing or damaged chunks" of the advice
        // line. The file count in that line comes from the size of damagedFiles alone, so empty
        // entries are enough.
        KnownVaultDamage damage{plan.id, plan.name, Uuid::random(), now - 1h, {"a1"}, {"c1"}, {}};
        damage.damagedFiles.resize(files);
        return damage;
    };
    // Kept in a variable because the damage record and the plan under test must share one id.
    const BackupPlan photos = healthyPlan("Photos");

    // Freshness is that of the data last stored, whatever ran after it.
    BackupPlan stoppedAfterStoring = cancelled;
    // A stored time outranks the status of a later run: the cancelled run two hours ago does not
    // make data from three hours ago stale.
    stoppedAfterStoring.lastStoredAt = now - 3h;
    BackupPlan stoppedLongAfterStoring = cancelled;
    // The reverse case: the run two hours ago is recent, but the data is 73 hours old, so the plan
    // is stale.
    stoppedLongAfterStoring.lastStoredAt = now - 73h;
    BackupPlan adopted = neverRan;
    // No run is recorded at all, yet a stored time and a snapshot id make the plan fresh and
    // protected. The id carries the same moment, 08:50.
    adopted.lastStoredAt = now - 10min;
    adopted.lastSnapshotID = "20261214-085000-c3d4";

    const std::string staleLine1 = "1 plan hasn't completed a fresh backup in the last 72 hours.";
    const std::string allClear = "All backup plans are fresh, encrypted, and healthy.";
    const std::string encryption = "Enable AES-256-GCM encryption on unencrypted plans for zero-knowledge protection.";
    const std::string threeTwoOne =
        "3-2-1 Tip: Add a Secondary Offsite target (S3, Cloudflare R2, SFTP, or 2nd SSD) for automatic replication & "
        "bit-rot self-healing.";

    // The scores start from 100. A stale plan costs 15, up to 35 for all of them, so four leave 65
    // and not 40. Two failed plans that are also stale give 100 - 40 - 30 = 30. A failed drill
    // costs 15 however many plans have one, each weak drive costs 15 and known damage costs 20.
    // The share of protected plans is a ceiling and not a factor: one healthy and one new plan
    // lose 15 points, and the resulting 85 is then held to 50.
    const Case cases[] = {
        {"healthy", {healthyPlan()}, {drive("Fine", 3, 0)}, 100, {allClear}},
        {"73 hours old", {stale(healthyPlan())}, {}, 85, {staleLine1}},
        {"a future last run is fresh", {future}, {}, 100, {allClear}},
        {"cancelled is stale without a named line", {cancelled}, {}, 85, {staleLine1}},
        {"a run stopped after one that stored leaves its data fresh", {stoppedAfterStoring}, {}, 100, {allClear}},
        {"but not fresher than it was", {stoppedLongAfterStoring}, {}, 85, {staleLine1}},
        {"an adopted vault is as fresh as its newest snapshot", {adopted}, {}, 100, {allClear}},
        {"four stale plans cap at 35",
         {stale(healthyPlan("a")), stale(healthyPlan("b")), stale(healthyPlan("c")), stale(healthyPlan("d"))},
         {},
         65,
         {"4 plans haven't completed a fresh backup in the last 72 hours."}},
        {"two failures then the stale line",
         {failed(healthyPlan("Photos")), failed(healthyPlan("Mail"))},
         {},
         30,
         {"Plan \"Photos\" failed on its last run — check destination and retry.",
          "Plan \"Mail\" failed on its last run — check destination and retry.",
          "2 plans haven't completed a fresh backup in the last 72 hours."}},
        {"unencrypted local without a secondary", {plainLocal}, {}, 85, {encryption, threeTwoOne}},
        {"one remote plan suppresses 3-2-1 for all", {plainLocal, remote}, {}, 90, {encryption}},
        {"failed drill counts once, an absent one never",
         {drillFailed, drillFailed, drillNeverRun},
         {},
         85,
         {"Restore Fire-Drill failed on 2 plans — run Deep Audit & Auto-Heal immediately."}},
        {"two weak drives, an unavailable one ignored",
         {healthyPlan()},
         {drive("Worn", 20, 0), drive("Hot", 0, 1), drive("Gone", 100, 1, false)},
         70,
         {"SSD Warning: Worn health score is 80/100 — back up urgently!",
          "SSD Warning: Hot health score is 65/100 — back up urgently!"}},
        {"a plan that never stored a backup protects nothing", {neverRan}, {}, 0, {staleLine1}},
        {"nor does one whose only run failed or was cancelled",
         {firstRunFailed, firstRunCancelled},
         {},
         0,
         {"Plan \"New\" failed on its last run — check destination and retry.",
          "2 plans haven't completed a fresh backup in the last 72 hours."}},
        {"a new plan beside a protected one holds the score to half", {healthyPlan(), neverRan}, {}, 50, {staleLine1}},
        {"a stored run before the failure still protects",
         {failed(healthyPlan("Photos"))},
         {},
         65,
         {"Plan \"Photos\" failed on its last run — check destination and retry.", staleLine1}},
        {"damage an audit found costs the score until it is mended",
         {photos, healthyPlan()},
         {},
         80,
         {"Plan \"Photos\": 2 missing or damaged chunks found in its vault (3 files affected) — run the "
          "plan to store fresh copies of what its sources still hold, or run Deep Audit & Auto-Heal from its secondary "
          "copy."},
         {damageOf(photos)}},
        {"without a secondary copy only the run can mend it; a record of no plan counts nothing",
         {plainLocal},
         {},
         65,
         {"Plan \"Documents\": 2 missing or damaged chunks found in its vault (1 file affected) — run "
          "the plan to store fresh copies of what its sources still hold.",
          encryption, threeTwoOne},
         {damageOf(plainLocal, 1), KnownVaultDamage{Uuid::random(), "Gone", std::nullopt, now, {"x"}, {}, {}}}},
        {"penalties past 100 give 0",
         {failed(stale(plainLocal)), failed(stale(plainLocal)), failed(stale(plainLocal))},
         {drive("A", 50, 1), drive("B", 50, 1)},
         0,
         {}},
    };
    for (const auto& c : cases) {
        const auto summary = BackupHealthAdvisor::evaluate(c.plans, c.drives, now, c.damage);
        EXPECT_EQ(summary.score, c.score) << c.what;
        // An empty list means the wording is not compared, not that no advice is expected. The
        // case with penalties past 100 uses this.
        if (!c.english.empty()) {
            EXPECT_EQ(summary.advisorTipsEN, c.english) << c.what;
        }
        // Both languages must give the same number of lines, whatever the case.
        EXPECT_EQ(summary.advisorTipsTR.size(), summary.advisorTipsEN.size()) << c.what;
        // A plan is counted as either protected or stale, never as both or neither, so the two
        // counts add up to the number of plans.
        EXPECT_EQ(summary.protectedPlansCount + summary.stalePlansCount, int(c.plans.size())) << c.what;
    }
}

// One plan that is failed, stale and unencrypted, with a drive at 30 percent wear, yields four
// Turkish lines in the order of the English ones. Its secondary destination keeps the 3-2-1 line
// out.
TEST(HealthAdvisor, TurkishLinesFollowTheEnglishOnes) {
    BackupPlan plan = healthyPlan("Fotoğraflar");
    plan.lastRunStatus = BackupRunStatus::failed;
    plan.encryptionEnabled = false;
    const auto summary = BackupHealthAdvisor::evaluate({plan}, {drive("Disk", 30, 0)}, now);
    EXPECT_EQ(summary.advisorTipsTR,
              (std::vector<std::string>{
                  "\"Fotoğraflar\" planı son çalıştırmada hata aldı — hedefi kontrol edip yeniden deneyin.",
                  "1 plan son 72 saat içinde güncel bir yedek almadı.",
                  "Sıfır-bilgi koruması için şifresiz planlarda AES-256-GCM şifrelemeyi açın.",
                  "SSD Uyarısı: Disk sağlık skoru 70/100 — acil yedek alın!"}));
    EXPECT_EQ(summary.encryptedPlansCount, 0);
}

TEST(HealthAdvisor, TotalsAndSavings) {
    BackupPlan a = healthyPlan(), b = healthyPlan();
    a.lastBackupBytes = 600;
    a.lastStoredBytes = 200;
    b.lastBackupBytes = 400;
    b.lastStoredBytes = 50;
    // Sums over both plans: 600 + 400 logical and 200 + 50 stored bytes, so 750 of 1000 are saved,
    // or 75 percent.
    auto summary = BackupHealthAdvisor::evaluate({a, b}, {}, now);
    EXPECT_EQ(summary.totalLogicalBytes, 1000);
    EXPECT_EQ(summary.totalStoredBytes, 250);
    EXPECT_EQ(summary.totalSavedBytes(), 750);
    EXPECT_DOUBLE_EQ(summary.dedupSavingsPercent(), 75.0);
    // Savings are worked out from the fields at the time of the call, so changing one is enough
    // here. With more stored than logical bytes, both results stop at 0 and do not go negative.
    summary.totalStoredBytes = 1200;
    EXPECT_EQ(summary.totalSavedBytes(), 0);
    EXPECT_DOUBLE_EQ(summary.dedupSavingsPercent(), 0.0);
}

DiskVolumeInfo volume(std::string name, std::optional<std::string> uuid, bool mounted = true, bool readOnly = false) {
    DiskVolumeInfo v;
    // The id takes its copy before name is moved from on the next line; the other way round it
    // would read a moved-from string.
    v.id = name;
    v.name = std::move(name);
    v.uuid = std::move(uuid);
    v.isMounted = mounted;
    v.isReadOnly = readOnly;
    return v;
}

// A healthy plan that runs when its drive is mounted. Either identifier may be left out, to test
// matching by the other alone.
BackupPlan drivePlan(std::optional<std::string> uuid, std::optional<std::string> name) {
    BackupPlan plan = healthyPlan();
    plan.destination.kind = BackupDestinationKind::externalDrive;
    plan.destination.volumeUUID = std::move(uuid);
    plan.destination.volumeName = std::move(name);
    plan.autoBackupOnDriveMount = true;
    return plan;
}

// The plan gives its UUID in capitals and the volume in small letters, so UUIDs must match
// regardless of case.
TEST(DriveMountMatching, PicksTheFirstWritableVolumeByUuidThenName) {
    const std::string uuid = "3F2C9A10-0B1E-4C5D-8E7F-112233445566";
    const auto byUuid = volume("Other", "3f2c9a10-0b1e-4c5d-8e7f-112233445566");
    const auto byName = volume("Backup", std::nullopt);
    const auto readOnlyByUuid = volume("Other", "3f2c9a10-0b1e-4c5d-8e7f-112233445566", true, true);

    const BackupPlan plan = drivePlan(uuid, "Backup");
    // The volume with the right name comes first in the list, yet the UUID match wins: the UUID is
    // tried on the volumes before the name.
    auto matches = BackupHealthAdvisor::matchingAutoBackupPlans({plan}, {byName, byUuid});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].volume, byUuid);

    // A read-only volume cannot take a backup, so the UUID match is passed over and the name
    // decides.
    matches = BackupHealthAdvisor::matchingAutoBackupPlans({plan}, {readOnlyByUuid, byName});
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].volume, byName);

    // Names, unlike UUIDs, must match in case too: "backup" does not find "Backup".
    EXPECT_TRUE(BackupHealthAdvisor::matchingAutoBackupPlans({drivePlan(std::nullopt, "backup")}, {byName}).empty());
    EXPECT_TRUE(BackupHealthAdvisor::matchingAutoBackupPlans({plan}, {volume("Backup", std::nullopt, false)}).empty());
}

TEST(DriveMountMatching, OnlyEnabledDrivePlansThatRunOnMount) {
    const auto backup = volume("Backup", std::nullopt);
    BackupPlan disabled = drivePlan(std::nullopt, "Backup");
    disabled.isEnabled = false;
    BackupPlan notOnMount = drivePlan(std::nullopt, "Backup");
    notOnMount.autoBackupOnDriveMount = false;
    // Copied with the mount flag off, so its schedule alone is what lets it run on mount.
    BackupPlan scheduledOnConnect = notOnMount;
    scheduledOnConnect.schedule = BackupScheduleKind::onDriveConnect;
    BackupPlan localFolder = drivePlan(std::nullopt, "Backup");
    // Still has the volume name and the mount flag; the destination kind alone keeps it out.
    localFolder.destination.kind = BackupDestinationKind::localFolder;
    const BackupPlan first = drivePlan(std::nullopt, "Backup");

    const auto matches = BackupHealthAdvisor::matchingAutoBackupPlans(
        {first, disabled, notOnMount, scheduledOnConnect, localFolder}, {backup});
    // One volume can serve several plans, and the matches keep the order in which the plans were
    // given.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].plan, first);
    EXPECT_EQ(matches[1].plan, scheduledOnConnect);
}

}  // namespace
}  // namespace vael
