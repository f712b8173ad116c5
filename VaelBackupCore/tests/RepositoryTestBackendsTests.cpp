// The seams tests use to stand in for a vault: the fault-injecting wrapper (its contract is run
// by the contract suite) and the repository openers.

#include "BackupErrorCapture.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "Platform/Folders.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

namespace vael {
namespace {

using namespace std::chrono_literals;
using Call = FaultInjectingRepositoryBackend::Call;

// Gives an ID in the form of a SHA-256 digest, 64 hex digits padded with zeros, without hashing
// anything. Small numbers all begin with "00", which is why the tests look for these chunks under
// chunks/00/.
std::string chunkID(int n) { return fmt::format("{:064x}", n); }

using test::thrownBackupError;

// The backend's initializer uses vault and clock, so both must be declared before it. Keeping the
// vault pointer lets a test look beneath the wrapper at what was really stored.
struct Faulty {
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    ManualClock clock;
    FaultInjectingRepositoryBackend backend{std::make_unique<MemoryRepositoryBackend>(vault), clock};
};

// Sets faults on two kinds of call and shows that each kind has its own count: the chunk writes do
// not bring the snapshot fault any closer.
TEST(RepositoryFaultInjection, FailsTheNthCallOfAKindAndCountsEveryCall) {
    Faulty f;
    f.backend.failCall(Call::writeChunk, 2);
    f.backend.failCall(Call::readSnapshot, 1, std::make_exception_ptr(BackupError::cancelled()));
    f.backend.writeChunk(chunkID(1), toBytes("one"));
    EXPECT_EQ(thrownBackupError([&] { f.backend.writeChunk(chunkID(2), toBytes("two")); }),
              BackupError::ioFailed("Injected fault in writeChunk"));
    f.backend.writeChunk(chunkID(3), toBytes("three"));  // only the second call fails
    EXPECT_TRUE(f.vault->item("chunks/00/" + chunkID(1) + ".vbc"));
    // The fault comes before the write reaches the vault, so a failed call leaves nothing behind.
    EXPECT_FALSE(f.vault->item("chunks/00/" + chunkID(2) + ".vbc"));
    // The failed call counts too: one failure and two successes make three.
    EXPECT_EQ(f.backend.calls(Call::writeChunk), 3);

    // The exception passed to failCall replaces the default I/O error. It is used up by the first
    // read; the second reaches the vault and gets the vault's own answer, that there is no such
    // snapshot.
    EXPECT_EQ(thrownBackupError([&] { f.backend.readSnapshot("20260301-100000-aaaaaa"); }), BackupError::cancelled());
    EXPECT_EQ(thrownBackupError([&] { f.backend.readSnapshot("20260301-100000-aaaaaa"); }),
              BackupError::snapshotNotFound("20260301-100000-aaaaaa"));

    // Counted from the moment the fault is set.
    f.backend.failCall(Call::writeChunk, 1);
    // This is the fourth write in all but the first since the fault was set, so it is the one that
    // fails.
    EXPECT_TRUE(thrownBackupError([&] { f.backend.writeChunk(chunkID(4), toBytes("four")); }));
}

TEST(RepositoryFaultInjection, LatencyPassesOnTheInjectedClock) {
    Faulty f;
    f.backend.writeChunk(chunkID(1), toBytes("one"));
    f.backend.setLatency(Call::readChunk, 2s);
    // The read blocks until the clock has moved on, so it runs on another thread while this one
    // drives the clock.
    auto read = std::async(std::launch::async, [&] { return f.backend.readChunk(chunkID(1)); });
    // Waits until the read is really asleep. If the clock moved before that, the sleep would start
    // from the later time and the two advances would not add up to its end.
    f.clock.waitForSleepers(1);
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout);
    f.clock.advance(1s);
    // One of the two seconds has passed, so the read must still be waiting; the next advance
    // completes it.
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout);
    f.clock.advance(1s);
    EXPECT_EQ(read.get(), toBytes("one"));
}

TEST(RepositoryFaultInjection, CrashLosesOnlyChunksWrittenSinceTheLastSyncPoint) {
    Faulty f;
    f.backend.writeChunk(chunkID(1), toBytes("kept"));
    // Writing a snapshot is the sync point: chunk 1, stored before it, can no longer be lost.
    f.backend.writeSnapshot("20260301-100000-aaaaaa", toBytes("manifest naming chunk 1"));
    f.backend.writeChunk(chunkID(2), toBytes("lost"));
    f.backend.writeChunk(chunkID(1), toBytes("kept"));  // already stored: nothing new to lose
    f.backend.writeChunk(chunkID(3), toBytes("lost too"));
    // The lost chunks come in the order they were written. Chunk 1 is missing from the list
    // although it was written again after the snapshot.
    EXPECT_EQ(f.backend.loseUnsyncedChunks(), (std::vector<std::string>{chunkID(2), chunkID(3)}));

    // A new backend on the same vault sees what a process started after the crash would find.
    MemoryRepositoryBackend after(f.vault);
    EXPECT_TRUE(after.hasChunk(chunkID(1)));
    EXPECT_FALSE(after.hasChunk(chunkID(2)));
    EXPECT_FALSE(after.hasChunk(chunkID(3)));
    EXPECT_EQ(after.readSnapshot("20260301-100000-aaaaaa"), toBytes("manifest naming chunk 1"));
    // The first loss emptied the list of unsynced chunks, so a second crash has nothing to take.
    EXPECT_TRUE(f.backend.loseUnsyncedChunks().empty());
}

TEST(RepositoryMemory, LockRecordsFollowTheInjectedClock) {
    auto vault = std::make_shared<MemoryVault>();
    ManualClock clock(*IsoDate::parseSeconds("2026-03-01T10:00:00Z"));
    // Two backends on one vault and one clock play two contenders for the lock, so the age of its
    // record is fully under the test's control.
    MemoryRepositoryBackend holder(vault, clock), rival(vault, clock);
    holder.acquireLock("run");
    EXPECT_EQ(RepositoryLockRecord::decode(toString(*vault->item("lock.json"))).acquiredAt,
              *IsoDate::parseSeconds("2026-03-01T10:00:00Z"));
    EXPECT_EQ(thrownBackupError([&] { rival.acquireLock("prune"); })->errorCase(), BackupError::Case::repositoryLocked);
    // Six hours later the record of a living process no longer excludes anyone.
    clock.advance(6h);
    rival.acquireLock("prune");
    // The rival's record has taken the place of the holder's instead of standing beside it.
    EXPECT_EQ(RepositoryLockRecord::decode(toString(*vault->item("lock.json"))).owner, "prune");
}

// The plan's name matters below: the descriptions of SFTP destinations begin with it, as in "Docs
// (/backups/vault)".
BackupPlan planFor(BackupDestinationConfig destination) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.name = "Docs";
    plan.destination = std::move(destination);
    return plan;
}

// The two plans differ in destination kind and in secret, yet a snapshot written through one
// backend is listed by the other, so the opener uses neither to choose the vault.
TEST(RepositoryOpeners, MemoryOpenerOpensOneVaultForEveryPlan) {
    auto vault = std::make_shared<MemoryVault>();
    const MemoryRepositoryOpener opener(vault);
    const RepositoryOpener& seam = opener;
    BackupDestinationConfig s3;
    s3.kind = BackupDestinationKind::s3Compatible;
    auto first = seam.open(planFor({}), std::nullopt);
    auto second = seam.open(planFor(s3), "secret");
    first->writeSnapshot("20260301-100000-aaaaaa", toBytes("m"));
    EXPECT_EQ(second->listSnapshotIDs(), (std::vector<std::string>{"20260301-100000-aaaaaa"}));
    EXPECT_EQ(second->displayDescription(), "memory vault");
}

TEST(RepositoryOpeners, StandardOpenerResolvesEachDestinationKind) {
    const test::TestHome home;
    test::TempDir drive("vael-drive");
    const StandardRepositoryOpener plain;
    const auto descriptionOf = [](const RepositoryOpener& opener, BackupDestinationConfig d,
                                  std::optional<std::string> secret = std::nullopt) {
        return opener.open(planFor(std::move(d)), secret)->displayDescription();
    };

    BackupDestinationConfig local;
    local.localPath = "~/Backups/Vault";
    // A leading "~" is replaced by the home folder; it is not taken as a folder name.
    EXPECT_EQ(descriptionOf(plain, local), (platform::homeFolder() / "Backups" / "Vault").string());
    local.localPath = "";
    EXPECT_EQ(thrownBackupError([&] { descriptionOf(plain, local); }),
              BackupError::destinationUnavailable("No local destination folder configured"));

    BackupDestinationConfig external;
    external.kind = BackupDestinationKind::externalDrive;
    external.volumeName = "Passport";
    external.volumeSubpath = "/Vaults/Main/";
    // With no stored mount point and no locator the drive cannot be found, and the error carries
    // the volume's name.
    EXPECT_EQ(thrownBackupError([&] { descriptionOf(plain, external); }), BackupError::destinationUnavailable("Passport"));
    external.localPath = drive.path().string();  // the stored mount point still exists
    // The subpath is joined without its outer slashes. Left in place, the leading one would make
    // it an absolute path, and joining would drop the drive's folder altogether.
    EXPECT_EQ(descriptionOf(plain, external), (drive.path() / "Vaults" / "Main").string());
    const StandardRepositoryOpener located([&](const BackupDestinationConfig& d) {
        EXPECT_EQ(d.volumeName, "Passport");
        return drive.path() / "mounted";
    });
    // The stored mount point is still set and still exists, yet the vault lies under "mounted", so
    // a locator's answer comes before the stored path.
    EXPECT_EQ(descriptionOf(located, external), (drive.path() / "mounted" / "Vaults" / "Main").string());

    BackupDestinationConfig sftp;
    sftp.kind = BackupDestinationKind::sftp;
    sftp.remoteHost = "nas.local";
    sftp.remoteUsername = "me";
    sftp.remotePath = "/backups/vault/";
    // An SFTP path keeps its leading "/": absolute is not the same folder as below the login's home.
    EXPECT_EQ(descriptionOf(plain, sftp), "Docs (/backups/vault)");
    sftp.remotePath = "backups/vault/";
    EXPECT_EQ(descriptionOf(plain, sftp), "Docs (backups/vault)");
    sftp.remoteHost = "";
    // The username is still set here; an empty host alone is enough to refuse the destination.
    EXPECT_EQ(thrownBackupError([&] { descriptionOf(plain, sftp); }),
              BackupError::remoteNotConfigured("SFTP host and username are required."));
}

}  // namespace
}  // namespace vael
