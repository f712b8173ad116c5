// The commands that write and repair vaults, through the built program, on vaults of the test
// services' OpenSSH server and S3 bucket (and a local folder as the other end of a copy). The
// plans are encrypted, so the passphrase and the bucket's secret come from the real secret
// store, as they do for a user.

#include "CLIProgramRunner.hpp"
#include "RepositorySites.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace vael;
using namespace vael::test;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// Bytes that do not compress or repeat, the same for the same seed.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = char(random());
    return out;
}

// A vault place as a plan names it, and direct access to the same vault, independent of the
// program, for damaging it or looking into it.
struct VaultPlace {
    BackupDestinationConfig destination;
    std::optional<std::string> secret;  // the bucket's secret key; SFTP logs in with its key file
    std::function<std::unique_ptr<BackupRepositoryBackend>()> backend;
    std::unique_ptr<RepositorySite> site;  // holds (and at the end removes) a remote vault
};

// The place for `kind` (local, SFTP or S3), or null when its test service is not running.
std::unique_ptr<VaultPlace> makeVaultPlace(RepositorySiteKind kind, const std::filesystem::path& scratch) {
    auto place = std::make_unique<VaultPlace>();
    BackupDestinationConfig& d = place->destination;
    if (kind == RepositorySiteKind::local) {
        const std::filesystem::path folder = scratch / "local-vault";
        d.kind = BackupDestinationKind::localFolder;
        d.localPath = folder.string();
        place->backend = [folder] { return std::make_unique<LocalRepositoryBackend>(folder); };
        return place;
    }
    place->site = makeRepositorySite(kind);
    if (!place->site) return nullptr;
    d.remotePath = place->site->basePath();
    if (isSftpSite(kind)) {
        const SftpService service = sftpService(kind);
        d.kind = BackupDestinationKind::sftp;
        d.remoteHost = "127.0.0.1";
        d.remotePort = std::stoll(*serviceVariable(service.portVariable.c_str()));
        d.remoteUsername = *serviceVariable((service.prefix + "_USER").c_str());
        d.remotePrivateKeyPath = *serviceVariable((service.prefix + "_KEY").c_str());
    } else {
        d.kind = BackupDestinationKind::s3Compatible;
        d.endpointURL = *serviceVariable("VAEL_TEST_S3_ENDPOINT");
        d.bucket = *serviceVariable("VAEL_TEST_S3_BUCKET");
        d.accessKeyID = *serviceVariable("VAEL_TEST_S3_ACCESS_KEY");
        d.region = "us-east-1";
        d.usePathStyleAddressing = true;
        place->secret = *serviceVariable("VAEL_TEST_S3_SECRET_KEY");
    }
    RepositorySite* site = place->site.get();
    place->backend = [site] { return site->backend(); };
    return place;
}

class RemoteVaultProgram : public CLIProgram {
protected:
    // Opens the places, or skips the test (fails it where the services are required) when one of
    // them or the secret store is not there.
    void openPlaces(std::initializer_list<RepositorySiteKind> kinds) {
        if (!serviceVariable("VAEL_TEST_KEYRING")) {
            if (servicesRequired()) FAIL() << "the test secret store is not running";
            GTEST_SKIP() << "the test secret store is not running";
        }
        for (RepositorySiteKind kind : kinds) {
            auto place = makeVaultPlace(kind, dir_.path());
            if (!place) {
                if (servicesRequired()) FAIL() << siteName(kind) << " test service is not running";
                GTEST_SKIP() << siteName(kind) << " test service is not running";
            }
            places_.push_back(std::move(place));
        }
    }

    void TearDown() override {
        if (stored_) store().deleteAllSecrets(planID_);
    }

    BackupConfigStore store() const { return BackupConfigStore(home_ / ".local/share/VaelBackup"); }

    // An encrypted plan of the source folder onto `primary` (copied to `secondary` when given),
    // with its passphrase and remote secrets in the secret store.
    void savePlan(const VaultPlace& primary, const VaultPlace* secondary = nullptr,
                  BackupRetentionPolicy retention = {}) {
        BackupPlan plan;
        plan.id = planID_;
        plan.name = "Docs";
        plan.sourcePaths = {source_.string()};
        plan.destination = primary.destination;
        plan.encryptionEnabled = true;
        plan.retention = retention;
        if (secondary) plan.secondaryDestination = secondary->destination;
        store().savePlans({plan});
        stored_ = true;
        store().saveVaultPassphrase("remote passphrase", planID_);
        if (primary.secret) store().saveRemoteSecret(*primary.secret, planID_);
        if (secondary && secondary->secret) store().saveSecondaryRemoteSecret(*secondary->secret, planID_);
    }

    void writeSource(const std::string& alpha) const {
        writeTextFile(source_ / "a.txt", alpha);
        writeTextFile(source_ / "sub/b.txt", "bravo bravo\n");
    }

    // Restores the newest snapshot into a new folder and compares it with the source.
    void expectRestoreMatchesSource(const std::string& folderName) {
        const auto target = dir_ / folderName;
        const ProgramResult r = run({"restore", "--to", target.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, ::testing::StartsWith("✅ Restored 2 SHA-256 verified files ("));
        EXPECT_EQ(readTextFile(target / "src/a.txt"), readTextFile(source_ / "a.txt"));
        EXPECT_EQ(readTextFile(target / "src/sub/b.txt"), "bravo bravo\n");
    }

    // Removes one stored chunk behind the program's back; returns its id.
    static std::string deleteOneChunk(const VaultPlace& place) {
        const auto backend = place.backend();
        const auto chunks = backend->listAllChunkIDs();
        if (chunks.empty()) throw std::runtime_error("the vault holds no chunks");
        backend->deleteChunk(chunks.front().sha256);
        return chunks.front().sha256;
    }

    // Each test has a plan of its own: the secret store is shared by every test running at once.
    const Uuid planID_ = Uuid::random();
    bool stored_ = false;
    std::filesystem::path source_ = dir_ / "src";
    std::vector<std::unique_ptr<VaultPlace>> places_;
};

class RemoteVault : public RemoteVaultProgram, public ::testing::WithParamInterface<RepositorySiteKind> {};

}  // namespace

TEST_P(RemoteVault, RunVerifyRestoreAndPrune) {
    openPlaces({GetParam()});
    if (places_.empty()) return;
    const VaultPlace& vault = *places_[0];
    writeSource("alpha\n");
    savePlan(vault, nullptr, BackupRetentionPolicy::make(1, 0, 0, 0, 0));

    ProgramResult r = run({"test-connection"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("✅ Docs: "));
    if (isSftpSite(GetParam())) {
        // The first connection to the server recorded its key: the test and the log say which.
        const std::string accepted = "Accepted the host key of [127.0.0.1]:" +
                                     std::to_string(vault.destination.remotePort) + " (ED25519 SHA256:";
        EXPECT_THAT(r.out, HasSubstr(" \u00B7 " + accepted));
        EXPECT_THAT(r.err, ::testing::StartsWith("ℹ️ " + accepted));
        EXPECT_THAT(readTextFile(home_ / ".local/share/Zantheron/VaelBackup/logs/vaelbackup.log"), HasSubstr(accepted));
        r = run({"test-connection"});
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Accepted the host key")));
        EXPECT_EQ(r.err, "");
    }

    // A new vault: its recovery key is shown and kept.
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::optional<std::string> key = store().loadRecoveryKey(planID_);
    ASSERT_TRUE(key);
    EXPECT_THAT(r.out, MatchesRegex("Running backup for \"Docs\"…\n"
                                    "🔑 New Vault Recovery Key \\(save offline\\): [^\n]+\n"
                                    "✅ Snapshot [0-9]{8}-[0-9]{6}-[0-9a-f]{6}: 2 files, \\+[1-9][0-9]* B new, 0 dedup "
                                    "chunks \\([0-9]+\\.[0-9]{2}s\\)\n"));
    EXPECT_THAT(r.out, HasSubstr(": " + *key + "\n"));
    const std::string firstID = *store().loadPlans().at(0).lastSnapshotID;

    // Nothing changed: a second snapshot that stores nothing new.
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("Running backup for \"Docs\"…\n"
                                    "✅ Snapshot [^:]+: 2 files, \\+0 B new, [1-9][0-9]* dedup chunks .*\n"));
    EXPECT_EQ(vault.backend()->listSnapshotIDs().size(), 2u);

    r = run({"snapshots"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Snapshots for \"Docs\" (2):\n"));
    r = run({"verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("✅ HEALTHY \\(Fast Structural\\)\n"
                                    "  Snapshots: 2 · Chunks: 2 · Bytes: [0-9]+ B · Time: [0-9]+\\.[0-9]{2}s\n"));
    r = run({"verify", "--deep", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    Json report = json::parse(r.out);
    EXPECT_EQ(report["healthy"], true);
    EXPECT_EQ(report["deep"], true);
    EXPECT_EQ(report["uniqueChunksChecked"], 2);
    expectRestoreMatchesSource("restored");

    // A change, then retention keeps the newest snapshot only: the two older ones go, and what
    // is left is whole. The chunk only they used is an orphan, but one written this recently may
    // belong to a run still going elsewhere, so it stays unless the store reports no time.
    writeSource("alpha, second edition\n");
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"prune"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::AnyOf(MatchesRegex("DRY-RUN: snapshots=2 · orphanChunks=1 · space=[0-9]+ B\n"),
                                        "DRY-RUN: snapshots=2 · orphanChunks=0 · space=0 B\n"
                                        "  1 chunks held back, younger than 6 h\n"));
    EXPECT_EQ(vault.backend()->listSnapshotIDs().size(), 3u);
    EXPECT_EQ(vault.backend()->listAllChunkIDs().size(), 3u);
    const std::string figures = r.out.substr(r.out.find(':'));
    const std::size_t orphans = r.out.find("orphanChunks=1") == std::string::npos ? 0 : 1;
    r = run({"prune", "--apply"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "APPLIED" + figures);
    const auto remaining = vault.backend()->listSnapshotIDs();
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_NE(remaining[0], firstID);
    EXPECT_EQ(vault.backend()->listAllChunkIDs().size(), 3u - orphans);
    r = run({"verify", "--deep"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRestoreMatchesSource("after-prune");

    // Chunks lost on the server are found by the quick check, which then fails.
    {
        const auto backend = vault.backend();
        for (const auto& chunk : backend->listAllChunkIDs()) backend->deleteChunk(chunk.sha256);
    }
    r = run({"verify", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    report = json::parse(r.out);
    EXPECT_EQ(report["healthy"], false);
    EXPECT_EQ(report["missingChunks"], 2);
    // The next run stores them again from the unchanged sources, which it would otherwise take
    // for stored.
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(", mended 2 damaged chunks ("));
    r = run({"verify", "--deep"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRestoreMatchesSource("mended");
}

// What a killed run was uploading stays in the vault under the writer's temporary name: an
// SFTP server keeps "<item>.part-<uuid>", a bucket "<item>.part.<id>" (an item replaced whole
// goes up under it first). Each is left where a killed run leaves it, beside real items. The next
// run that takes the lock from no holder that may still be at work removes every one older than
// its lock; one that overrides a lock removes only those older than a lock lives.
TEST_P(RemoteVault, UploadsAKilledRunLeftGoWithTheNextLockHolder) {
    openPlaces({GetParam()});
    if (places_.empty()) return;
    VaultPlace& vault = *places_[0];
    const bool sftp = GetParam() != RepositorySiteKind::s3;
    writeSource("alpha\n");
    savePlan(vault);
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;

    const auto unfinished = [&](const std::string& item) {
        return item + (sftp ? ".part-" + Uuid::random().string() : ".part." + Uuid::random().string().substr(0, 8));
    };
    const auto leftovers = [&] {
        std::vector<std::string> found;
        for (const std::string folder : {"", "snapshots"})
            for (const auto& name : vault.site->names(folder))
                if (name.find(".part") != std::string::npos) found.push_back(name);
        for (const auto& fan : vault.site->names("chunks"))
            for (const auto& name : vault.site->names("chunks/" + fan))
                if (name.find(".part") != std::string::npos) found.push_back(name);
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::string snapshotID = vault.backend()->listSnapshotIDs().at(0);
    const std::string fan = vault.site->names("chunks").at(0);
    const std::string chunk = vault.site->names("chunks/" + fan).at(0);
    std::vector<std::string> young = {unfinished(snapshotID + ".vbm")};
    vault.site->plant("snapshots/" + young[0], "half a manifest");
    if (sftp) {
        // Chunks go up under a temporary name on the server only; a bucket takes them whole.
        young.push_back(unfinished(chunk));
        vault.site->plant("chunks/" + fan + "/" + young[1], "half a chunk");
        std::sort(young.begin(), young.end());
        // The test server's vault is a folder of this machine: two left seven hours ago.
        const auto sevenHoursAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(7);
        for (const std::string& old : {unfinished("config.json"), "chunks/" + fan + "/" + unfinished(chunk)}) {
            vault.site->plant(old, "{");
            std::filesystem::last_write_time(std::filesystem::path(vault.destination.remotePath) / old, sevenHoursAgo);
        }
    }
    // The lock of a run on another machine, too old to be honoured: a run overrides it, and its
    // writer may still be at work.
    RepositoryLockRecord elsewhere{"VaelBackup:Docs", 4242, "another-machine",
                                   std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                                       std::chrono::hours(7)};
    vault.site->plant("lock.json", elsewhere.encode());
    auto planted = std::chrono::steady_clock::now();

    // Stores give times to the second: what a run removes is older than its lock by more than one.
    const auto laterThanPlanted = [&] { std::this_thread::sleep_until(planted + std::chrono::milliseconds(2100)); };
    laterThanPlanted();
    writeSource("alpha, second edition\n");
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(leftovers(), young);

    // The lock is free now: the next run knows that nothing older than its lock is being written.
    writeSource("alpha, third edition\n");
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();

    // A prune holds the lock every writer takes: whatever was left before it took it goes.
    const std::string another = unfinished(snapshotID + ".vbm");
    vault.site->plant("snapshots/" + another, "half a manifest");
    planted = std::chrono::steady_clock::now();
    laterThanPlanted();
    r = run({"prune", "--apply"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  Removed 1 unfinished upload left by an interrupted run\n"));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    r = run({"verify", "--deep"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = run({"restore", "--to", (dir_ / "restored").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTextFile(dir_ / "restored/src/a.txt"), "alpha, third edition\n");
}

// Many chunks at once, spread over every channel a server takes: ProFTPD ends or stalls a
// connection that carries several, and on its one-channel port refuses a second one, ending the
// connection; the runs still back up, verify and restore it all.
TEST_P(RemoteVault, ManyChunksOnEveryServer) {
    openPlaces({GetParam()});
    if (places_.empty()) return;
    for (int i = 0; i < 40; ++i)
        writeTextFile(source_ / ("part-" + std::to_string(i) + ".bin"), noise(300'000, std::uint32_t(70 + i)));
    savePlan(*places_[0]);
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ Snapshot "));
    r = run({"verify", "--deep"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("✅ HEALTHY (Deep Cryptographic)"));
    const auto target = dir_ / "restored";
    r = run({"restore", "--to", target.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "part-" + std::to_string(i) + ".bin";
        EXPECT_TRUE(readTextFile(target / "src" / name) == readTextFile(source_ / name)) << name;
    }
}

namespace {

class FirstContact : public RemoteVaultProgram {};

}  // namespace

// The run that meets an SFTP server for the first time says on standard error which host key it
// took as the server's, with its SHA-256 fingerprint; the next run has nothing to say.
TEST_F(FirstContact, TheRunThatAcceptsAHostKeySaysWhichOnStandardError) {
    openPlaces({RepositorySiteKind::sftp});
    if (places_.empty()) return;
    writeSource("alpha\n");
    savePlan(*places_[0]);
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, MatchesRegex("ℹ️ Accepted the host key of \\[127\\.0\\.0\\.1\\]:" +
                                    std::to_string(places_[0]->destination.remotePort) +
                                    " \\(ED25519 SHA256:[A-Za-z0-9+/]{43}\\)\n"));
    writeSource("alpha, second edition\n");
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Sites, RemoteVault,
                         ::testing::Values(RepositorySiteKind::sftp, RepositorySiteKind::s3, RepositorySiteKind::proftpd,
                                           RepositorySiteKind::proftpdOneChannel),
                         [](const auto& info) { return siteName(info.param); });

namespace {

class VaultCopy : public RemoteVaultProgram,
                  public ::testing::WithParamInterface<std::tuple<RepositorySiteKind, RepositorySiteKind>> {};

}  // namespace

TEST_P(VaultCopy, ReplicateThenHealThePrimaryFromTheCopy) {
    const auto [primaryKind, secondaryKind] = GetParam();
    openPlaces({primaryKind, secondaryKind});
    if (places_.size() != 2) return;
    const VaultPlace& primary = *places_[0];
    const VaultPlace& secondary = *places_[1];
    writeSource("alpha\n");
    savePlan(primary, &secondary);

    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string snapshotID = *store().loadPlans().at(0).lastSnapshotID;

    r = run({"replicate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("Replicating 3-2-1 encrypted blocks from [^\n]+ -> [^\n]+…\n"
                                    "✅ 3-2-1 Sync complete: \\+2 new chunks \\(0 already synced\\), \\+1 snapshots, "
                                    "[0-9.]+ K?B in [0-9]+\\.[0-9]{2}s\n"));
    EXPECT_EQ(secondary.backend()->listSnapshotIDs(), std::vector<std::string>{snapshotID});
    // Again: the copy is complete, so nothing moves.
    r = run({"replicate", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ 3-2-1 Sync complete: +0 new chunks (2 already synced), +0 snapshots, "));

    r = run({"heal"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Running Deep Bit-Rot Audit & Cryptographic Self-Heal for \"Docs\"…\n"
                     "✅ Vault is already 100% cryptographically healthy (2 chunks checked).\n");

    const std::string lost = deleteOneChunk(primary);
    r = run({"heal"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("Running .*\n✅ AUTO-HEALED: repaired 1 chunks & 0 snapshots \\([0-9.]+ K?B\\), "
                                    "unrecoverable chunks=0 \\([0-9]+\\.[0-9]{2}s\\)\n"));
    EXPECT_TRUE(primary.backend()->hasChunk(lost));
    r = run({"verify", "--deep"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRestoreMatchesSource("restored");
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, VaultCopy,
    ::testing::Values(std::tuple(RepositorySiteKind::local, RepositorySiteKind::s3),
                      std::tuple(RepositorySiteKind::s3, RepositorySiteKind::sftp),
                      std::tuple(RepositorySiteKind::sftp, RepositorySiteKind::local)),
    [](const auto& info) { return siteName(std::get<0>(info.param)) + "To" + siteName(std::get<1>(info.param)); });

namespace {

class UnreachableVault : public RemoteVaultProgram {};

}  // namespace

// A store that cannot be reached or refuses the login is an error, never an empty or healthy vault.
TEST_F(UnreachableVault, IsAnErrorNeverAnEmptyOrHealthyVault) {
    openPlaces({RepositorySiteKind::sftp, RepositorySiteKind::s3});
    if (places_.size() != 2) return;
    writeSource("alpha\n");
    // A vault on each, so that only the way in is wrong.
    for (const auto& place : places_) {
        savePlan(*place);
        ASSERT_EQ(run({"run"}).status, 0);
    }

    // A key the server has never seen: the server is reached and turns the login down.
    const std::filesystem::path strangerKey = dir_ / "stranger_key";
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + strangerKey.string() + "' >/dev/null").c_str()), 0);

    struct Case {
        const char* what;
        std::size_t place;
        std::function<void(VaultPlace&)> spoil;
        // The one sentence the error is, naming the host and what to do.
        const char* says;
        const char* language = "en";
    };
    const char* nowhere = "Cannot reach 127.0.0.1:1 \u2014 check the host and your network.";
    const char* noSecret = "No password or key saved for this plan \u2014 open the plan and add one.";
    const Case cases[] = {
        {"SFTP port where nothing listens", 0, [](VaultPlace& p) { p.destination.remotePort = 1; }, nowhere},
        {"SFTP key the server refuses", 0,
         [&](VaultPlace& p) { p.destination.remotePrivateKeyPath = strangerKey.string(); },
         "Login refused by 127.0.0.1 \u2014 check the user and key."},
        // Without a key file the plan logs in with its password, and none is saved.
        {"SFTP password not stored", 0, [](VaultPlace& p) { p.destination.remotePrivateKeyPath.reset(); }, noSecret},
        {"S3 endpoint where nothing listens", 1, [](VaultPlace& p) { p.destination.endpointURL = "http://127.0.0.1:1"; },
         nowhere},
        {"S3 secret not stored", 1, [](VaultPlace& p) { p.secret.reset(); }, noSecret},
        {"SFTP port where nothing listens, in Turkish", 0, [](VaultPlace& p) { p.destination.remotePort = 1; },
         "127.0.0.1:1 adresine ulaşılamıyor \u2014 sunucu adresini ve ağ bağlantınızı kontrol edin.", "tr"},
    };
    for (const Case& c : cases) {
        VaultPlace spoilt;
        spoilt.destination = places_[c.place]->destination;
        spoilt.secret = places_[c.place]->secret;
        c.spoil(spoilt);
        store().deleteAllSecrets(planID_);
        savePlan(spoilt);
        extraEnvironment_ = {std::string("LANGUAGE=") + c.language};
        for (const char* command : {"snapshots", "verify"}) {
            const ProgramResult r = run({command});
            EXPECT_EQ(r.status, 1) << c.what << ": " << command << "\n" << r.out;
            EXPECT_EQ(r.out, "") << c.what << ": " << command;
            EXPECT_THAT(r.err, MatchesRegex("[^:]+: .+\n")) << c.what << ": " << command;
            EXPECT_EQ(r.err.substr(r.err.find(": ") + 2), std::string(c.says) + "\n") << c.what << ": " << command;
        }
    }
    extraEnvironment_.clear();
}

// The first run into folders that do not exist yet on the server makes them all, as it does on a
// local disk; a folder the server will not make is named with the server's reason.
TEST_F(UnreachableVault, AFirstRunMakesTheMissingFoldersOfTheVaultsPath) {
    openPlaces({RepositorySiteKind::sftp});
    if (places_.empty()) return;
    writeSource("alpha\n");
    VaultPlace nested;
    nested.destination = places_[0]->destination;
    nested.destination.remotePath += "/new/nested/vault";
    savePlan(nested);
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ Snapshot "));
    expectRestoreMatchesSource("restored");

    // Below a file: no folder can be made there.
    VaultPlace underFile;
    underFile.destination = nested.destination;
    underFile.destination.remotePath = places_[0]->destination.remotePath + "/new/nested/vault/config.json/vault";
    store().deleteAllSecrets(planID_);
    savePlan(underFile);
    r = run({"run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, MatchesRegex("ERROR: .*Cannot create the vault folder .*config.json/vault.*\n"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("lock.json")));
}

namespace {

class SftpVaultPath : public RemoteVaultProgram {
protected:
    // The login's home folder on the test server, where a relative SFTP path starts.
    static std::optional<std::filesystem::path> loginHome() {
        const auto user = serviceVariable("VAEL_TEST_SSHD_USER");
        const passwd* account = user ? ::getpwnam(user->c_str()) : nullptr;
        if (!account) return std::nullopt;
        return std::filesystem::weakly_canonical(account->pw_dir);
    }
};

}  // namespace

// An absolute path names that folder of the server, not the same path below the login's home.
TEST_F(SftpVaultPath, AnAbsolutePathIsUsedAsWritten) {
    openPlaces({RepositorySiteKind::sftp});
    if (places_.empty()) return;
    const std::string absolute = places_[0]->destination.remotePath;
    ASSERT_TRUE(absolute.starts_with('/')) << absolute;
    const auto home = loginHome();
    ASSERT_TRUE(home);
    writeSource("alpha\n");
    savePlan(*places_[0]);

    const ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nothing but the host key its first connection accepted.
    EXPECT_THAT(r.err, MatchesRegex("ℹ️ Accepted the host key of [^\n]*\n"));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(absolute) / "config.json"));
    EXPECT_FALSE(std::filesystem::exists(*home / absolute.substr(1)));
    EXPECT_EQ(places_[0]->backend()->listSnapshotIDs().size(), 1u);
}

// A plan whose absolute path an earlier version wrote below the login's home keeps its vault
// there: runs go on adding to it, say where it is, and never start a second vault at the path.
TEST_F(SftpVaultPath, AVaultAnEarlierVersionWroteBelowTheHomeFolderKeepsWorking) {
    openPlaces({RepositorySiteKind::sftp});
    if (places_.empty()) return;
    const auto home = loginHome();
    ASSERT_TRUE(home);
    // The server runs on this machine: the absolute path must be one nobody has, and its
    // home-relative twin must lie in the test server's own folder.
    if (*home != std::filesystem::weakly_canonical(*serviceVariable("VAEL_TEST_SSHD_ROOT")))
        GTEST_SKIP() << "the test server's login has a home folder of its own";
    const std::string name = "old-vault-" + Uuid::random().string();
    ASSERT_FALSE(std::filesystem::exists("/" + name));
    writeSource("alpha\n");

    // What an earlier version made of "/<name>".
    VaultPlace old;
    old.destination = places_[0]->destination;
    old.destination.remotePath = name;
    savePlan(old);
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::filesystem::is_regular_file(*home / name / "config.json"));

    VaultPlace absolute;
    absolute.destination = old.destination;
    absolute.destination.remotePath = "/" + name;
    savePlan(absolute);
    writeSource("alpha, second edition\n");
    r = run({"run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("The vault of \"Docs\" is not at /" + name + " but at " + name +
                                 " in the login's home folder"));
    EXPECT_THAT(r.out, HasSubstr("✅ Snapshot "));
    r = run({"snapshots"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Snapshots for \"Docs\" (2):\n"));
    EXPECT_FALSE(std::filesystem::exists("/" + name));
    std::filesystem::remove_all(*home / name);
}
