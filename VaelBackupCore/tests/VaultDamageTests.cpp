// Damage in a real vault on a local folder, as a user meets it: one byte flipped in a chunk file
// and one chunk file deleted. What an audit or a restore finds is kept for the plan, the next run
// stores the chunks again from the sources, and a restore brings back every intact file.

#include "BackupErrorCapture.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Maintenance/KnownVaultDamage.hpp"
#include "VaelBackupCore/Operations/PlanOperations.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vael {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

std::string clip(int n) { return "clip " + std::to_string(n) + " " + std::string(6000 + 100 * n, char('a' + n)); }

std::string chunkIDOf(const std::string& content) {
    return Sha256Hasher::hex(ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

std::vector<std::string> pathsOf(const std::vector<DamagedFile>& files) {
    std::vector<std::string> paths;
    for (const DamagedFile& file : files) paths.push_back(file.relativePath);
    return paths;
}

// A plan "Media" over six one-chunk files, backed up once into an encrypted vault.
class DamagedVault : public ::testing::Test {
protected:
    void SetUp() override {
        plan.id = Uuid::random();
        plan.name = "Media";
        plan.sourcePaths = {(dir / "media").string()};
        plan.destination.kind = BackupDestinationKind::localFolder;
        plan.destination.localPath = (dir / "vault").string();
        plan.secondaryDestination.reset();
        store.savePlans({plan});
        store.saveVaultPassphrase("correct horse battery", plan.id);
        for (int n = 1; n <= 6; ++n) write(n, clip(n));
        firstSnapshot = *run().snapshotID;
    }

    void write(int n, const std::string& content) { test::writeTextFile(source(n), content); }
    fs::path source(int n) const { return dir / "media" / ("clip-0" + std::to_string(n) + ".bin"); }
    static std::string path(int n) { return "media/clip-0" + std::to_string(n) + ".bin"; }

    fs::path chunkFile(const std::string& content) const {
        return dir / "vault" / RepositoryLayout::chunkPath(chunkIDOf(content));
    }
    void flipByte(const std::string& content) const {
        std::fstream file(chunkFile(content), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(40);
        const char c = char(file.get());
        file.seekp(40);
        file.put(char(c ^ 0x01));
        ASSERT_TRUE(file.good());
    }
    void lose(const std::string& content) const { ASSERT_TRUE(fs::remove(chunkFile(content))); }

    BackupRunHistoryRecord run() {
        stored.reset();
        const PlanRunner runner(store, opener);
        const auto record = runner.run(plan, {}, [&](const PlanRunEvent& event) {
            if (const auto* s = std::get_if<PlanRunStored>(&event)) stored = *s;
        });
        EXPECT_TRUE(stored.has_value());
        return *record;
    }

    OpenedPlanVault open() const { return openPlanVault(plan, store, opener); }

    IntegrityVerifyReport audit(bool deep) {
        const OpenedPlanVault vault = open();
        return PlanOperations::verify(plan, store, vault.backend(), vault.key(), deep, Clock::system());
    }

    std::optional<KnownVaultDamage> damage() const {
        return VaultDamageLedger::recordOf(store.loadVaultDamage(), plan.id);
    }

    test::TempDir dir{"vael-vault-damage"};
    BackupConfigStore store{dir / "config", {.secrets = VaelKeychainStore::makeInMemoryBackend()}};
    StandardRepositoryOpener opener;
    BackupPlan plan;
    std::string firstSnapshot;
    std::optional<PlanRunStored> stored;
};

TEST_F(DamagedVault, WhatAnAuditFindsStaysKnownUntilTheNextRunMendsIt) {
    flipByte(clip(4));
    lose(clip(6));

    // A quick audit sees only what is gone; the deep one sees the flipped byte too.
    EXPECT_EQ(audit(false).missingChunkIDs, Ids{chunkIDOf(clip(6))});
    ASSERT_TRUE(damage());
    EXPECT_EQ(damage()->missingChunkIDs, Ids{chunkIDOf(clip(6))});
    EXPECT_TRUE(damage()->corruptedChunkIDs.empty());
    EXPECT_FALSE(audit(true).isHealthy());
    ASSERT_TRUE(damage());
    EXPECT_EQ(damage()->corruptedChunkIDs, Ids{chunkIDOf(clip(4))});
    EXPECT_EQ(damage()->repositoryID, open().vault.config.repositoryID);
    EXPECT_EQ(damage()->damagedFiles,
              (std::vector<DamagedFile>{{path(4), {chunkIDOf(clip(4))}, {firstSnapshot}},
                                        {path(6), {chunkIDOf(clip(6))}, {firstSnapshot}}}));
    // A quick audit after it cannot clear what only a deep one sees.
    audit(false);
    EXPECT_EQ(damage()->corruptedChunkIDs, Ids{chunkIDOf(clip(4))});
    EXPECT_LT(BackupHealthAdvisor::evaluate(store.loadPlans(), {}, Clock::system().now(), store.loadVaultDamage()).score,
              100);

    // Nothing changed in the sources, yet the run reads both files again and stores them afresh.
    const BackupRunHistoryRecord mended = run();
    EXPECT_EQ(mended.status, BackupRunStatus::succeeded);
    EXPECT_EQ(stored->mendedChunks, 2);
    EXPECT_TRUE(stored->stillDamaged.empty());
    EXPECT_TRUE(mended.summaryMessage.ends_with(", mended 2 damaged chunks")) << mended.summaryMessage;
    EXPECT_FALSE(damage());
    EXPECT_TRUE(audit(true).isHealthy());

    // Same content, same id: the first snapshot is whole again too.
    const fs::path out = dir / "restored";
    const RestoreReport report =
        PlanOperations::restore(open(), store, {.snapshotID = firstSnapshot, .destination = out});
    EXPECT_FALSE(report.isPartial());
    EXPECT_EQ(report.filesRestored, 6);
    EXPECT_EQ(test::readTextFile(out / path(4)), clip(4));
    EXPECT_EQ(test::readTextFile(out / path(6)), clip(6));
}

TEST_F(DamagedVault, DamageTheSourcesNoLongerHoldIsNamedByEveryRun) {
    flipByte(clip(4));
    lose(clip(6));
    write(6, "clip 6, edited since");
    audit(true);
    EXPECT_FALSE(damage()->triedByRun);

    for (int again = 0; again < 2; ++again) {
        const BackupRunHistoryRecord record = run();
        EXPECT_EQ(record.status, BackupRunStatus::partialWarnings);
        EXPECT_EQ(stored->mendedChunks, again == 0 ? 1 : 0);
        EXPECT_EQ(pathsOf(stored->stillDamaged), Ids{path(6)});
        ASSERT_EQ(stored->warnings.size(), 1u);
        EXPECT_TRUE(stored->warnings[0].starts_with(path(6) + ": damaged in 1 earlier snapshot")) << stored->warnings[0];
        EXPECT_EQ(record.warningCount, 1);
        EXPECT_TRUE(record.summaryMessage.ends_with(again == 0 ? ", mended 1 damaged chunk, 1 file stays damaged"
                                                               : ", 1 file stays damaged"))
            << record.summaryMessage;
    }
    ASSERT_TRUE(damage());
    EXPECT_EQ(damage()->missingChunkIDs, Ids{chunkIDOf(clip(6))});
    EXPECT_TRUE(damage()->corruptedChunkIDs.empty());
    // What is left is beyond the sources, and an audit that finds no more than that says so still.
    EXPECT_TRUE(damage()->triedByRun);
    audit(true);
    EXPECT_TRUE(damage()->triedByRun);
    // The newest snapshot holds the edited file whole.
    const RestoreReport report = PlanOperations::restore(open(), store, {.destination = dir / "restored"});
    EXPECT_FALSE(report.isPartial());
    EXPECT_EQ(test::readTextFile(dir / "restored" / path(6)), "clip 6, edited since");
}

TEST_F(DamagedVault, ARestoreBringsBackEveryIntactFileAndNamesTheRest) {
    flipByte(clip(4));
    lose(clip(6));

    const fs::path out = dir / "restored";
    const RestoreReport report = PlanOperations::restore(open(), store, {.destination = out});
    EXPECT_EQ(report.filesRestored, 4);
    ASSERT_EQ(report.unrestoredFiles.size(), 2u);
    EXPECT_EQ(report.unrestoredFiles[0].relativePath, path(4));
    EXPECT_EQ(report.unrestoredFiles[0].error.errorCase(), BackupError::Case::chunkCorrupted);
    EXPECT_EQ(report.unrestoredFiles[1].relativePath, path(6));
    EXPECT_EQ(report.unrestoredFiles[1].error.errorCase(), BackupError::Case::chunkMissing);
    for (int n : {1, 2, 3, 5}) EXPECT_EQ(test::readTextFile(out / path(n)), clip(n));
    EXPECT_FALSE(fs::exists(out / path(4)));

    const BackupRunHistoryRecord restored = store.loadHistory().front();
    EXPECT_TRUE(restored.isRestore);
    EXPECT_EQ(restored.status, BackupRunStatus::partialWarnings);
    EXPECT_EQ(restored.snapshotID, firstSnapshot);
    EXPECT_EQ(restored.totalFiles, 4);
    EXPECT_EQ(restored.warningCount, 2);
    EXPECT_TRUE(restored.summaryMessage.ends_with("; 2 files could not be restored: " + path(4) + ", " + path(6)))
        << restored.summaryMessage;
    // What the restore met is known damage from now on, so the next run mends it.
    ASSERT_TRUE(damage());
    EXPECT_EQ(pathsOf(damage()->damagedFiles), (Ids{path(4), path(6)}));
    EXPECT_EQ(damage()->missingChunkIDs, Ids{chunkIDOf(clip(6))});
    EXPECT_EQ(damage()->corruptedChunkIDs, Ids{chunkIDOf(clip(4))});

    // Back where they came from, through the same path.
    for (int n = 1; n <= 6; ++n) fs::remove(source(n));
    const RestoreReport original =
        PlanOperations::restore(open(), store, {.selectedRelativePaths = Ids{"media"}});
    EXPECT_EQ(original.filesRestored, 4);
    EXPECT_EQ(original.unrestoredFiles.size(), 2u);
    EXPECT_EQ(test::readTextFile(source(5)), clip(5));
    EXPECT_TRUE(store.loadHistory().front().summaryMessage.starts_with("Restored 4 files (")) ;
    EXPECT_NE(store.loadHistory().front().summaryMessage.find("to the original location"), std::string::npos);

    // A restore that cannot begin is in the history as failed.
    EXPECT_EQ(test::backupErrorOf([&] { PlanOperations::restore(open(), store, {.snapshotID = "nope", .destination = out}); })
                  .errorCase(),
              BackupError::Case::snapshotNotFound);
    const BackupRunHistoryRecord failed = store.loadHistory().front();
    EXPECT_TRUE(failed.isRestore);
    EXPECT_EQ(failed.status, BackupRunStatus::failed);
    EXPECT_TRUE(failed.summaryMessage.starts_with("Restore to " + out.string() + " failed: ")) << failed.summaryMessage;
}

TEST_F(DamagedVault, AFireDrillKeepsWhatItMetAndAnAuditThatCannotReadKeepsWhatIsKnown) {
    flipByte(clip(4));
    const OpenedPlanVault vault = open();
    const std::optional<RestoreDrillReport> drilled = PlanOperations::runFireDrill(vault, store, 12, 33'554'432);
    ASSERT_TRUE(drilled);
    EXPECT_FALSE(drilled->passed);
    ASSERT_TRUE(damage());
    EXPECT_EQ(damage()->corruptedChunkIDs, Ids{chunkIDOf(clip(4))});
    EXPECT_EQ(pathsOf(damage()->damagedFiles), Ids{path(4)});

    // An audit whose read of that chunk failed (a store that went away meanwhile) does not clear it.
    IntegrityVerifyReport unread;
    unread.isDeepCryptographic = true;
    unread.unreadableChunkIDs = {chunkIDOf(clip(4))};
    VaultDamageLedger::recordAudit(store, plan.id, plan.name, vault.backend(), vault.key(), unread);
    ASSERT_TRUE(damage());
    EXPECT_EQ(damage()->corruptedChunkIDs, Ids{chunkIDOf(clip(4))});
}

// Auto-Heal stays the repair from a second copy; what the copy cannot give back stays known.
TEST_F(DamagedVault, WhatTheSecondaryCopyCannotGiveBackStaysKnown) {
    fs::copy(dir / "vault", dir / "copy", fs::copy_options::recursive);
    flipByte(clip(4));
    lose(clip(6));
    ASSERT_TRUE(fs::remove(dir / "copy" / RepositoryLayout::chunkPath(chunkIDOf(clip(6)))));
    LocalRepositoryBackend donor(dir / "copy");
    const OpenedPlanVault vault = open();
    const auto healed = PlanOperations::auditAndHeal(plan, store, vault.backend(), donor, vault.key(), Clock::system());
    EXPECT_EQ(healed.healReport.chunksRepaired, 1);
    ASSERT_TRUE(damage());
    EXPECT_EQ(damage()->missingChunkIDs, Ids{chunkIDOf(clip(6))});
    EXPECT_TRUE(damage()->corruptedChunkIDs.empty());
    EXPECT_EQ(pathsOf(damage()->damagedFiles), Ids{path(6)});
}

// The ledger across plans and vaults: a run mends what lies in the vault it writes into, found by
// whichever plan, and forgets what its own plan found in a vault it no longer writes into.
TEST(VaultDamageLedger, ARunMendsTheDamageOfItsOwnVaultOnly) {
    test::TempDir dir("vael-damage-ledger");
    BackupConfigStore store(dir.path());
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    const Uuid v1 = Uuid::random(), v2 = Uuid::random();
    const Date found = *IsoDate::parseSeconds("2026-05-01T10:00:00Z");
    const std::string a1(64, '1'), a2(64, '2'), a3(64, '3'), b1(64, 'b'), c1(64, 'c');
    const std::vector<KnownVaultDamage> records{
        {a, "A", v1, found, {a1}, {a2}, {{"A/f1", {a1}, {"s1"}}, {"A/f2", {a2}, {"s1", "s2"}}}},
        {b, "B", v1, found, {}, {b1}, {{"B/g", {b1}, {"s3"}}}},
        {c, "C", std::nullopt, found, {c1}, {}, {}},
    };
    store.updateVaultDamage([&](std::vector<KnownVaultDamage>& stored) { stored = records; });
    EXPECT_EQ(store.loadVaultDamage(), records);
    for (const KnownVaultDamage& record : records)
        EXPECT_EQ(KnownVaultDamage::fromJson(json::parse(json::encodePretty(record.toJson()))), record);

    using Set = std::set<std::string>;
    EXPECT_EQ(VaultDamageLedger::chunksToMend(records, a, v1), (Set{a1, a2, b1}));
    EXPECT_EQ(VaultDamageLedger::chunksToMend(records, a, v2), Set{});
    EXPECT_EQ(VaultDamageLedger::chunksToMend(records, c, v2), Set{c1});

    const std::vector<DamagedFile> left = VaultDamageLedger::recordMended(store, a, v1, {a1, b1});
    EXPECT_EQ(pathsOf(left), Ids{"A/f2"});
    std::vector<KnownVaultDamage> now = store.loadVaultDamage();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].planID, a);
    EXPECT_TRUE(now[0].missingChunkIDs.empty());
    EXPECT_EQ(now[0].corruptedChunkIDs, Ids{a2});
    EXPECT_TRUE(now[0].triedByRun);
    EXPECT_EQ(now[1].planID, c);
    EXPECT_FALSE(now[1].triedByRun);

    // A restore that meets a chunk no run has tried makes the record untried again.
    const auto recordOfA = [&] { return *VaultDamageLedger::recordOf(store.loadVaultDamage(), a); };
    VaultDamageLedger::recordUnreadableFiles(store, a, "A", v1, "s4", {{"A/f2", BackupError::chunkCorrupted(a2)}}, found);
    EXPECT_TRUE(recordOfA().triedByRun);
    VaultDamageLedger::recordUnreadableFiles(store, a, "A", v1, "s4", {{"A/f3", BackupError::chunkMissing(a3)}}, found);
    EXPECT_FALSE(recordOfA().triedByRun);
    EXPECT_EQ(recordOfA().missingChunkIDs, Ids{a3});
    EXPECT_EQ(recordOfA().corruptedChunkIDs, Ids{a2});
    EXPECT_EQ(recordOfA().damagedFiles,
              (std::vector<DamagedFile>{{"A/f2", {a2}, {"s1", "s2", "s4"}}, {"A/f3", {a3}, {"s4"}}}));

    // Plan A's vault is another one now: what it found in the old one goes.
    EXPECT_TRUE(VaultDamageLedger::recordMended(store, a, v2, {}).empty());
    now = store.loadVaultDamage();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].planID, c);
}

TEST(VaultDamageLedger, ErrorsNameTheirChunkOnlyWhenItIsMissingOrDamaged) {
    const std::string id(64, 'a');
    const std::string upper(64, 'A');
    struct Case {
        BackupError error;
        std::optional<std::string> chunk;
    };
    const Case cases[] = {
        {BackupError::chunkMissing(id), id},
        {BackupError::chunkCorrupted("chunk:" + upper), id},
        {BackupError::chunkCorrupted(id), id},
        {BackupError::chunkCorrupted("file:media/a.bin"), std::nullopt},
        {BackupError::ioFailed(id), std::nullopt},
        {BackupError::chunkMissing("not-an-id"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(VaultDamageLedger::damagedChunkOf(c.error), c.chunk) << c.error.what();
}

}  // namespace
}  // namespace vael
