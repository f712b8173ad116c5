/*
 * Probes backup destinations through testBackend and testDestinationConnection, which either
 * return a report or throw a BackupError. The local cases build real folders in a temporary
 * directory and pass the vault path along; the remote cases pass std::nullopt for it and use a
 * fake backend that counts some of its calls. Expected failures are compared as whole BackupError
 * values through errorOf. Two cases need a process with other rights or mounts, so a forked child
 * runs the probe and hands its verdict to the parent as an exit status.
 */
#include "VaelBackupCore/Repository/BackupDestinationTest.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vael {
namespace {

namespace fs = std::filesystem;
using BackupDestinationTest::testBackend;

// Only BackupError is caught; an exception of another type passes through and fails the calling
// test. A body that returns normally gives nullopt, which differs from an expected error, so a
// missing throw fails the comparison too.
std::optional<BackupError> errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const BackupError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(DestinationTest, ANewLocalFolderIsReadyWithItsVolumesFreeSpace) {
    test::TempDir dir;
    const fs::path vault = dir / "vault";
    LocalRepositoryBackend backend(vault);
    const auto report = testBackend(backend, vault);
    ASSERT_TRUE(report.availableSpaceBytes);
    EXPECT_GT(*report.availableSpaceBytes, 0);  // other writers move the exact figure
    // The free space is taken from the report itself, so this comparison pins the other fields and
    // proves that the summary is formatted from that same figure.
    EXPECT_EQ(report, (BackupDestinationTestReport{
                          true, false, 0, std::nullopt, report.availableSpaceBytes, std::nullopt,
                          "Connected & writable (ready to initialize new vault) \u00B7 " +
                              VaelByteFormatter::format(*report.availableSpaceBytes) + " free"}));
    // A probe must leave no trace: the vault folder is still missing although the destination was
    // found writable.
    EXPECT_FALSE(fs::exists(vault));

    // Two levels missing: the store's check still passes, but the free space is not looked up
    // further than the parent.
    LocalRepositoryBackend deeper(dir / "a" / "b");
    const auto deep = testBackend(deeper, dir / "a" / "b");
    EXPECT_EQ(deep.availableSpaceBytes, std::nullopt);
    EXPECT_EQ(deep.summary, "Connected & writable (ready to initialize new vault)");
    // Looking at "a" instead of "a/b" shows that not even the first missing level was created.
    EXPECT_FALSE(fs::exists(dir / "a"));
}

// A file where a folder of the path should be: the vault could never be made there.
TEST(DestinationTest, AFileInThePathIsRefused) {
    test::TempDir dir;
    test::writeTextFile(dir / "blocker", "x");
    LocalRepositoryBackend backend(dir / "blocker" / "vault");
    // The error names the file that blocks the path, not the vault folder asked for.
    EXPECT_EQ(errorOf([&] { testBackend(backend, dir / "blocker" / "vault"); }),
              BackupError::ioFailed("Not a folder: " + (dir / "blocker").string()));
}

TEST(DestinationTest, AnExistingVaultIsDescribedWithoutFreeSpace) {
    test::TempDir dir;
    const fs::path vault = dir / "vault";
    LocalRepositoryBackend backend(vault);
    RepositoryConfig config;
    config.repositoryID = Uuid::random();
    config.encryptionEnabled = true;
    ASSERT_TRUE(backend.writeConfig(config));
    // Three arbitrary bytes will do, because the count of 1 is expected without the snapshot being
    // readable.
    backend.writeSnapshot("20261214-090000-abcdef", Bytes{1, 2, 3});

    auto report = testBackend(backend, vault);
    EXPECT_TRUE(report.isInitializedRepository);
    EXPECT_EQ(report.snapshotCount, 1);
    EXPECT_EQ(report.encryptionEnabled, true);
    // The report still carries the free space of an existing vault; only the summary leaves it
    // out.
    EXPECT_TRUE(report.availableSpaceBytes);
    EXPECT_EQ(report.summary, "Connected \u00B7 Existing AES-256 vault (1 snapshots)");

    // A listing that fails counts as no snapshots.
    config.encryptionEnabled = false;
    backend.replaceConfig(config);
    fs::remove_all(vault / "snapshots");
    // A plain file in place of the folder makes the listing fail for the superuser as well, which
    // removing permission bits would not.
    test::writeTextFile(vault / "snapshots", "not a folder");
    report = testBackend(backend, vault);
    EXPECT_EQ(report.snapshotCount, 0);
    EXPECT_EQ(report.summary, "Connected \u00B7 Existing Unencrypted vault (0 snapshots)");
}

// Runs `body` in a child process as the unprivileged user "nobody" (permission bits do not bind
// the superuser) and gives its exit status.
int asUnprivilegedUser(const std::function<int()>& body) {
    // A caller without superuser rights runs the body in its own process. The body should return
    // values from 0 to 255, since an exit status holds no more and both ways must give the same
    // number.
    if (::geteuid() != 0) return body();
    const pid_t child = ::fork();
    if (child == 0) {
        // The groups go first, because after setuid the process may no longer change them. Status
        // 100 marks a failed switch, and _exit keeps the child from running the exit handlers it
        // inherited from the test program.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status, so 101 is given, apart from the 0, 1 and 2 of
    // the body below and the 100 above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(DestinationTest, AFolderWithoutWriteAccessIsRefusedForItsPermissions) {
    test::TempDir dir;
    // Others need read and execute here so that the unprivileged child can reach the two folders
    // inside; otherwise both probes would already stop at this level.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir / "locked");
    // The owner loses write access too, so the case also holds when the tests run as an ordinary
    // user and no child is made.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);

    const int status = asUnprivilegedUser([&] {
        LocalRepositoryBackend open(dir / "open" / "vault");
        // The open folder is the control: it shows that the user switch alone does not make a
        // probe fail. Status 1 means it was taken for an existing vault, 2 below that the locked
        // folder gave another error or none.
        if (testBackend(open, dir / "open" / "vault").isInitializedRepository) return 1;
        // The folder named is the one that refuses, not the vault folder that would go in it.
        LocalRepositoryBackend locked(dir / "locked" / "vault");
        const auto error = errorOf([&] { testBackend(locked, dir / "locked" / "vault"); });
        return error == BackupError::destinationPermissionDenied((dir / "locked").string()) ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

// A folder on a file system mounted read-only, in a mount namespace of a child of its own (the
// superuser may write anywhere else, but not there).
TEST(DestinationTest, AFolderOnAReadOnlyMountIsReadOnly) {
    test::TempDir dir;
    const fs::path mounted = dir / "mounted";
    fs::create_directory(mounted);
    // The new mount namespace belongs to the child alone, so the parent never sees the mount and
    // nothing has to be unmounted.
    const pid_t child = ::fork();
    if (child == 0) {
        const char* target = mounted.c_str();
        // The order matters. Mounts are made private first so that the new one does not spread to
        // the outer namespace, then the folder is bound onto itself to become a mount point, and
        // only the remount makes it read-only, since a plain bind ignores that flag.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(target, target, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        LocalRepositoryBackend backend(mounted / "vault");
        // Here the expected error names the vault path itself, whereas a permission refusal names
        // the parent folder.
        const auto error = errorOf([&] { testBackend(backend, mounted / "vault"); });
        ::_exit(error == BackupError::destinationReadOnly((mounted / "vault").string()) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A remote store as the test describes it: no folder, and failures on demand.
class FakeRemote final : public BackupRepositoryBackend {
public:
    std::optional<BackupError> spaceError;
    std::optional<RepositoryConfig> config;
    bool listingFails = false;
    // Counts isInitialized, readConfig and checkAvailableSpace; listing snapshots is not counted.
    int calls = 0;

    std::string displayDescription() const override { return "fake (/vault)"; }
    bool isInitialized() override { return ++calls, config.has_value(); }
    RepositoryConfig readConfig() override {
        ++calls;
        if (!config) throw BackupError::repositoryNotInitialized("/vault");
        return *config;
    }
    bool writeConfig(const RepositoryConfig&) override {
        // ADD_FAILURE does not stop the probe, so one run reports each forbidden call it makes.
        ADD_FAILURE() << "the test writes nothing";
        return false;
    }
    void replaceConfig(const RepositoryConfig&) override { ADD_FAILURE() << "the test writes nothing"; }
    void writeConfigBackup(const RepositoryConfig&) override { ADD_FAILURE() << "the test writes nothing"; }
    void removeConfigBackup() override { ADD_FAILURE() << "the test deletes nothing"; }
    bool hasChunk(const std::string&) override { return false; }
    void writeChunk(const std::string&, ByteView) override { ADD_FAILURE() << "the test writes nothing"; }
    Bytes readChunk(const std::string&) override { return {}; }
    void deleteChunk(const std::string&) override { ADD_FAILURE() << "the test deletes nothing"; }
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override { return {}; }
    void writeSnapshot(const std::string&, ByteView) override { ADD_FAILURE() << "the test writes nothing"; }
    Bytes readSnapshot(const std::string&) override { return {}; }
    void deleteSnapshot(const std::string&) override { ADD_FAILURE() << "the test deletes nothing"; }
    std::vector<std::string> listSnapshotIDs() override {
        if (listingFails) throw BackupError::ioFailed("listing failed");
        return {"b", "a"};
    }
    void checkAvailableSpace(std::int64_t minimum) override {
        ++calls;
        // The probe must ask for exactly 1 MiB, 1024 * 1024 bytes.
        EXPECT_EQ(minimum, 1'048'576);
        if (spaceError) throw *spaceError;
    }
    void acquireLock(const std::string&) override { ADD_FAILURE() << "the test takes no lock"; }
    void releaseLock() noexcept override {}
};

TEST(DestinationTest, RemoteStoresHaveNoFreeSpaceAndPassFailuresOn) {
    FakeRemote remote;
    EXPECT_EQ(testBackend(remote, std::nullopt).summary, "Connected & writable (ready to initialize new vault)");

    remote.config = RepositoryConfig{};
    EXPECT_EQ(testBackend(remote, std::nullopt).summary, "Connected \u00B7 Existing Unencrypted vault (2 snapshots)");
    remote.listingFails = true;
    EXPECT_EQ(testBackend(remote, std::nullopt).snapshotCount, 0);

    remote.spaceError = BackupError::destinationUnavailable("sftp://host");
    // The three probes above have already raised the counter, so it starts again before the call
    // that is measured.
    remote.calls = 0;
    EXPECT_EQ(errorOf([&] { testBackend(remote, std::nullopt); }), remote.spaceError);
    EXPECT_EQ(remote.calls, 1);  // nothing is asked after the failed check
}

TEST(DestinationTest, TheEngineResolvesThePlansDestinationFirst) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.name = "Offsite";
    plan.destination.kind = BackupDestinationKind::sftp;
    // A single default volume is enough to tell a list that is passed on from a missing or empty
    // one.
    const std::vector<DiskVolumeInfo> volumes(1);
    int resolved = 0;
    const auto resolver = [&](const BackupDestinationConfig& destination, const Uuid& planID,
                              const std::string& planName, const std::optional<std::string>& secret,
                              const std::optional<std::vector<DiskVolumeInfo>>& mounted) {
        ++resolved;
        EXPECT_EQ(destination, plan.destination);
        EXPECT_EQ(planID, plan.id);
        EXPECT_EQ(planName, "Offsite");
        EXPECT_EQ(secret, "s3cret");
        EXPECT_EQ(mounted, volumes);
        return BackupDestinationTest::ResolvedDestination{std::make_unique<FakeRemote>(), std::nullopt};
    };
    const auto report = BackupDestinationTest::testDestinationConnection(plan, "s3cret", volumes, resolver);
    EXPECT_EQ(resolved, 1);
    EXPECT_FALSE(report.isInitializedRepository);

    // The parameter pack accepts whatever the resolver is called with. Its error must reach the
    // caller unchanged, before there is a backend to probe.
    const auto failing = [](auto&&...) -> BackupDestinationTest::ResolvedDestination {
        throw BackupError::remoteNotConfigured("bucket");
    };
    EXPECT_EQ(errorOf([&] { BackupDestinationTest::testDestinationConnection(plan, std::nullopt, std::nullopt, failing); }),
              BackupError::remoteNotConfigured("bucket"));
}

}  // namespace
}  // namespace vael
