// Adopting an existing vault and changing its passphrase, on a local folder, the test OpenSSH
// server and the test S3 bucket, with the rules of secrets and locks on a memory vault.

#include "BackupErrorCapture.hpp"
#include "RepositorySites.hpp"

#include "VaelBackupCore/Repository/BackupKeyRotation.hpp"
#include "VaelBackupCore/Repository/BackupVaultAdoption.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;
using test::RepositorySiteKind;
using Call = FaultInjectingRepositoryBackend::Call;
using BackupKeyRotation::rotateOrResetPassphrase;
using BackupVaultAdoption::adoptExistingRepository;

// The text has to be a valid date, because the parsed result is used without a check. Callers pass
// literals only.
Date at(const char* iso) { return *IsoDate::parseSeconds(iso); }

using test::backupErrorOf;

// A vault as its first run leaves it: the configuration and the key its objects are sealed with.
struct Vault {
    // Kept as it was at creation, so tests can compare it with what a key change leaves in the
    // store.
    RepositoryConfig config;
    std::shared_ptr<BackupVaultSessionKey> key;
    std::string recoveryKey;
};

// The passphrase is used only for an encrypted vault. PBKDF2 takes time in proportion to its
// iterations and each unlock repeats it, so the lowest permitted count keeps the many unlocks
// below quick.
Vault createVault(BackupRepositoryBackend& backend, bool encrypted, std::string_view passphrase = {}) {
    auto secrets = BackupVaultCrypto::initializeRepository(
        encrypted, encrypted ? std::optional<std::string_view>(passphrase) : std::nullopt,
        BackupVaultCrypto::minimumPBKDF2Iterations);
    // The configuration must be accepted by the store here, since the later steps read it back
    // from there.
    EXPECT_TRUE(backend.writeConfig(secrets.config));
    return {secrets.config, secrets.sessionKey, secrets.recoveryKeyDisplay};
}

// The id and the creation time are separate arguments, so a test can make them disagree. The plan
// ID is random, which keeps two manifests unequal even with the same name.
BackupSnapshotManifest manifest(std::string id, std::string planName, Date createdAt, std::vector<std::string> sources,
                                std::int64_t logicalBytes, std::int64_t storedBytes) {
    BackupSnapshotManifest m;
    m.id = std::move(id);
    m.planID = Uuid::random();
    m.planName = std::move(planName);
    m.createdAt = createdAt;
    m.sourcePaths = std::move(sources);
    m.compression = BackupCompressionKind::lz4;
    m.totalLogicalBytes = logicalBytes;
    BackupFileRecord file;
    file.relativePath = "Documents/report.txt";
    file.modifiedAt = createdAt;
    file.sizeBytes = logicalBytes;
    // The stored size is set on this chunk alone, with no total beside it, so a stored figure
    // reported by adoption must be derived from the chunk list. No chunk object of this name is
    // written.
    file.chunks = {{std::string(64, 'a'), logicalBytes, storedBytes}};
    m.files = {file};
    return m;
}

// Seals the manifest under an object ID made from its own id, which is the name a failed opening
// reports. The vault is passed apart from the backend, so a test can store a manifest sealed with
// another vault's key.
void store(BackupRepositoryBackend& backend, const Vault& vault, const BackupSnapshotManifest& m) {
    backend.writeSnapshot(m.id, BackupVaultCrypto::sealObject(
                                    toBytes(json::encodeCompact(m.toJson())), BackupVaultCrypto::snapshotObjectID(m.id),
                                    BackupCompressionKind::lzfse, "", vault.key.get(), vault.config.encryptionEnabled));
}

// Reads the configuration anew on each call, so the answer reflects what is stored now. A
// configuration that cannot be read also gives false, so a check that a passphrase fails means
// something only beside one showing that another secret still opens the vault.
bool unlocks(BackupRepositoryBackend& backend, std::string_view passphrase) {
    try {
        (void)BackupVaultCrypto::unlock(backend.readConfig(), passphrase);
        return true;
    } catch (const BackupError&) {
        return false;
    }
}

// The same probe for the recovery key, which has to keep working through each change of
// passphrase.
bool recoveryUnlocks(BackupRepositoryBackend& backend, std::string_view recoveryKey) {
    try {
        (void)BackupVaultCrypto::unlockWithRecoveryKey(backend.readConfig(), recoveryKey);
        return true;
    } catch (const BackupError&) {
        return false;
    }
}

// In the site and memory tests this path is only carried into the plan and never opened, as the
// backend is supplied another way. With the standard opener it is the real location.
BackupDestinationConfig folderDestination(std::string path) {
    BackupDestinationConfig destination;
    destination.kind = BackupDestinationKind::localFolder;
    destination.localPath = std::move(path);
    return destination;
}

// In the sorted order in which the names are compared. Equality with this list proves that neither
// lock.json nor config.json.bak is left at the top level.
const std::vector<std::string> bareVault{"chunks", "config.json", "snapshots"};

// Opens the site's vault whatever plan it is asked about, and notes what it was asked.
class SiteOpener final : public RepositoryOpener {
public:
    // Keeps a reference to the site, which must outlive the opener.
    explicit SiteOpener(test::RepositorySite& site) : site_(site) {}

    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override {
        // Recorded before the backend is made, as copies, so a test can later compare what the
        // code under test asked for.
        plans.push_back(plan);
        secrets.push_back(secret);
        // Each call makes a new backend, so a key change shares no backend object with the one the
        // test uses for checking.
        return site_.backend();
    }

    // Mutable because open is const in the interface and still has to record its calls.
    mutable std::vector<BackupPlan> plans;
    mutable std::vector<std::optional<std::string>> secrets;

private:
    test::RepositorySite& site_;
};

class KeyChangeOnSite : public test::SiteTest {
protected:
    // Stands still unless moved by hand, so the creation time of an adopted plan can be compared
    // exactly.
    ManualClock clock_{at("2026-04-01T12:00:00Z")};
};

TEST_P(KeyChangeOnSite, AdoptsWithPassphraseAndBuildsThePlanFromTheNewestSnapshot) {
    auto backend = site_->backend();
    // The passphrase has an inner space, which trimming at both ends must leave alone.
    const Vault vault = createVault(*backend, true, "correct horse");
    // The listing (newest id first) and the snapshot times disagree: the times decide.
    const auto older =
        manifest("20260302-090000-aaaaaa", "Old Name", at("2026-03-01T09:00:00Z"), {"/srv/old"}, 100, 10);
    // Its id carries 1 March and its time 3 March, while the other has an id of 2 March and a time
    // of 1 March. Sorting by id would pick the wrong plan name, sources and sizes.
    const auto newest = manifest("20260301-090000-bbbbbb", "Laptop", at("2026-03-03T09:00:00Z"),
                                 {"~/Documents", "/srv/data"}, 5000, 1200);
    store(*backend, vault, older);
    store(*backend, vault, newest);
    // Taken before the adoption, so that the last line can show that no entry was added or
    // removed.
    const auto contents = site_->names("");

    SiteOpener opener(*site_);
    const auto destination = folderDestination("/Volumes/Backup/Vault");
    // The empty plan name asks for the snapshot's name, and the empty recovery key and new
    // passphrase count as not given. The passphrase comes with spaces and a line break, as when
    // pasted.
    const AdoptedVault adopted =
        adoptExistingRepository(opener, "", destination, "  correct horse\n", "", "", "remote secret", clock_);

    EXPECT_EQ(adopted.resolvedPassphrase, "correct horse");
    // Newest first by creation time, so the first entry is the one the plan is built from.
    EXPECT_EQ(adopted.snapshots, (std::vector{newest, older}));
    BackupPlan expected;
    // The id is made during adoption and cannot be predicted, so it is copied over. The other
    // fields are set here from known values and compared as a whole.
    expected.id = adopted.plan.id;
    expected.name = "Laptop";
    expected.sourcePaths = newest.sourcePaths;
    expected.destination = destination;
    expected.encryptionEnabled = true;
    // Taken from the manifest; a vault without snapshots gets lzfse instead, as a later test
    // shows.
    expected.compression = BackupCompressionKind::lz4;
    // An adopted plan does not start running on a schedule until the user chooses one.
    expected.schedule = BackupScheduleKind::manual;
    expected.exclusionPresets = {SmartExclusionPreset::developerBuildArtifacts, SmartExclusionPreset::macOSSystemNoise,
                                 SmartExclusionPreset::browserAndAppCaches};
    expected.createdAt = clock_.now();
    // The plan itself has not run; its data is as fresh as the newest snapshot.
    expected.lastStoredAt = newest.createdAt;
    expected.lastSnapshotID = newest.id;
    // Both sizes belong to the newest snapshot alone: the older one's 100 and 10 bytes are not
    // added.
    expected.lastBackupBytes = 5000;
    expected.lastStoredBytes = 1200;
    EXPECT_EQ(adopted.plan, expected);

    ASSERT_EQ(opener.plans.size(), 1u);
    EXPECT_EQ(opener.plans[0].destination, destination);
    // The plan given to the opener serves only to locate the vault, before there are snapshots to
    // take a name from.
    EXPECT_EQ(opener.plans[0].name, "");
    // The storage secret is passed on separately and does not mix with the vault passphrase.
    EXPECT_EQ(opener.secrets[0], "remote secret");
    // Adopting with a passphrase only reads.
    EXPECT_EQ(site_->names(""), contents);
}

TEST_P(KeyChangeOnSite, RecoveryKeyInstallsANewPassphraseAndKeepsEverythingElse) {
    auto backend = site_->backend();
    const Vault vault = createVault(*backend, true, "forgotten");
    const auto only = manifest("20260301-090000-cccccc", "Laptop", at("2026-03-01T09:00:00Z"), {"/home/a"}, 10, 5);
    store(*backend, vault, only);

    // Without a new passphrase the recovery key only reads.
    const auto storedBefore = site_->fetch("config.json");
    auto adopted = adoptExistingRepository(*backend, "Mine", folderDestination("/v"), std::nullopt, vault.recoveryKey,
                                           std::nullopt, clock_);
    // The recovery key opens the vault without revealing the passphrase, so there is none to hand
    // back.
    EXPECT_EQ(adopted.resolvedPassphrase, std::nullopt);
    EXPECT_EQ(site_->fetch("config.json"), storedBefore);

    // The recovery key and the new passphrase both carry stray white space. Adoption trims them,
    // whereas a rotation installs the new passphrase exactly as typed.
    adopted = adoptExistingRepository(*backend, "Mine", folderDestination("/v"), "", "  " + vault.recoveryKey + "\n",
                                      " fresh start\n", clock_);
    EXPECT_EQ(adopted.resolvedPassphrase, "fresh start");
    EXPECT_EQ(adopted.snapshots, std::vector{only});
    EXPECT_EQ(adopted.plan.name, "Mine");

    // A new backend shows what the store holds, independent of the one that made the change.
    auto check = site_->backend();
    EXPECT_FALSE(unlocks(*check, "forgotten"));
    EXPECT_TRUE(unlocks(*check, "fresh start"));
    EXPECT_TRUE(recoveryUnlocks(*check, vault.recoveryKey));
    const RepositoryConfig now = check->readConfig();
    RepositoryConfig expected = vault.config;
    // Only the salt and the wrapped master key are taken from the new configuration. The
    // comparison then fails if another field has changed.
    expected.kdfSaltBase64 = now.kdfSaltBase64;
    expected.wrappedMasterKeyBase64 = now.wrappedMasterKeyBase64;
    EXPECT_EQ(now, expected);
    // Needed because the salt was copied into the expectation above, which would hide a salt that
    // had stayed the same.
    EXPECT_NE(now.kdfSaltBase64, vault.config.kdfSaltBase64);
    // No copy of the old envelope and no lock are left behind.
    EXPECT_EQ(site_->names(""), bareVault);
}

TEST_P(KeyChangeOnSite, RotationAndResetRewriteOnlyTheConfiguration) {
    auto backend = site_->backend();
    const Vault vault = createVault(*backend, true, "first");
    const auto only = manifest("20260301-090000-dddddd", "Laptop", at("2026-03-01T09:00:00Z"), {"/home/a"}, 10, 5);
    store(*backend, vault, only);
    const std::string chunk(64, 'b');
    // These bytes are not a real sealed chunk. They are never opened, only compared before and
    // after.
    backend->writeChunk(chunk, toBytes("sealed chunk bytes"));
    // Releases the writing backend, so the checks below do not depend on what it may still hold.
    backend.reset();
    // Read as another process would, through a backend of its own.
    const auto check = site_->backend();

    const auto chunksBefore = check->listAllChunkIDs();
    const auto manifestBefore = site_->fetch("snapshots/" + only.id + ".vbm");
    const auto chunkBefore = site_->fetch(RepositoryLayout::chunkPath(chunk));
    // Both objects must exist now; otherwise the later comparisons would match nothing with
    // nothing and pass.
    ASSERT_TRUE(manifestBefore && chunkBefore);
    // Run after each of the two changes. Together the checks show that stored data was not sealed
    // again, that the recovery key still works and that no lock or copy remains.
    const auto unchanged = [&] {
        EXPECT_EQ(check->listAllChunkIDs(), chunksBefore);
        EXPECT_EQ(check->listSnapshotIDs(), std::vector{only.id});
        EXPECT_EQ(site_->fetch("snapshots/" + only.id + ".vbm"), manifestBefore);
        EXPECT_EQ(site_->fetch(RepositoryLayout::chunkPath(chunk)), chunkBefore);
        EXPECT_EQ(site_->names(""), bareVault);
        EXPECT_TRUE(recoveryUnlocks(*check, vault.recoveryKey));
    };

    SiteOpener opener(*site_);
    BackupPlan plan;
    plan.name = "Laptop";
    // The order is current passphrase, recovery key, new passphrase, storage secret.
    rotateOrResetPassphrase(opener, plan, "first", std::nullopt, "second", "remote secret");
    EXPECT_EQ(opener.plans.at(0), plan);
    EXPECT_EQ(opener.secrets.at(0), "remote secret");
    EXPECT_FALSE(unlocks(*check, "first"));
    EXPECT_TRUE(unlocks(*check, "second"));
    unchanged();

    // No current passphrase is given, so this takes the path of the recovery key, on a vault that
    // has already been rotated once.
    rotateOrResetPassphrase(opener, plan, std::nullopt, vault.recoveryKey, "third", std::nullopt);
    EXPECT_FALSE(unlocks(*check, "second"));
    EXPECT_TRUE(unlocks(*check, "third"));
    unchanged();
    // The master key is the one the manifest was sealed with.
    EXPECT_EQ(adoptExistingRepository(*check, "", folderDestination("/v"), "third", std::nullopt, std::nullopt, clock_)
                  .snapshots,
              std::vector{only});
}

// A rewrite that fails at any step leaves a vault that opens, under the passphrase the caller
// still holds whenever the store lets the previous configuration be put back.
TEST_P(KeyChangeOnSite, InterruptedRewriteLeavesTheVaultOpenable) {
    struct Case {
        const char* name;
        // Each pair names a backend call and which use of it fails, counted from 1. The steps the
        // cases hit are: write the copy, replace the configuration, read it back, remove the copy.
        // The read-back is the second readConfig, as the first one loads the old configuration.
        std::vector<std::pair<Call, int>> faults;
        const char* error;  // the injected fault's call, or none when the change succeeds
        // True once the copy has been written and the change then fails, so the old configuration
        // can still be found. It is also true when only the removal of the copy fails, and that
        // does not fail the change.
        bool copyLeft;
    };
    const Case cases[] = {
        {"the copy of the old configuration cannot be written",
         {{Call::writeConfigBackup, 1}},
         "writeConfigBackup",
         false},
        {"the new configuration is not written", {{Call::replaceConfig, 1}}, "replaceConfig", true},
        {"the new configuration cannot be read back", {{Call::readConfig, 2}}, "readConfig", true},
        {"neither the new nor the old configuration can be written",
         {{Call::replaceConfig, 1}, {Call::replaceConfig, 2}},
         "replaceConfig",
         true},
        {"the copy cannot be removed after a good rewrite", {{Call::removeConfigBackup, 1}}, nullptr, true},
    };

    const auto check = site_->backend();
    const Vault vault = createVault(*check, true, "pass 0");
    // The passphrase that must open the vault at this moment. It moves on only after a change that
    // succeeded.
    std::string current = "pass 0";
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto configBefore = check->readConfig();
        const std::string next = "pass " + std::to_string(++round);
        // A new wrapper for each case, so its call counts start at zero while the vault underneath
        // carries on from the previous case.
        FaultInjectingRepositoryBackend faulty(site_->backend());
        for (const auto& [call, n] : c.faults) faulty.failCall(call, n);

        if (c.error) {
            // The caller gets the error of the injected call itself, also when putting the old
            // configuration back fails too.
            EXPECT_EQ(backupErrorOf([&] { rotateOrResetPassphrase(faulty, current, std::nullopt, next); }),
                      BackupError::ioFailed(std::string("Injected fault in ") + c.error));
        } else {
            rotateOrResetPassphrase(faulty, current, std::nullopt, next);
            current = next;
        }

        // The central promise: after each case, failed or not, the passphrase the caller holds
        // opens the vault.
        EXPECT_TRUE(unlocks(*check, current));
        EXPECT_FALSE(unlocks(*check, c.error ? next : "pass " + std::to_string(round - 1)));
        EXPECT_TRUE(recoveryUnlocks(*check, vault.recoveryKey));
        const auto names = site_->names("");
        // Only the lock is counted, not the whole listing compared, because the copy may rightly
        // be there. The lock must be gone even after a failure.
        EXPECT_EQ(std::count(names.begin(), names.end(), "lock.json"), 0);
        const auto copy = site_->fetch("config.json.bak");
        EXPECT_EQ(copy.has_value(), c.copyLeft);
        if (copy) {
            // The copy must be complete and equal to the configuration from before this round,
            // otherwise it could not serve as a way back.
            EXPECT_EQ(RepositoryConfig::fromJson(json::parse(*copy)), configBefore);
        }
        // Clears the copy, so that the next case judges only its own.
        check->removeConfigBackup();
    }

    // A recovery during adoption that cannot write its configuration leaves the passphrase as it was.
    FaultInjectingRepositoryBackend faulty(site_->backend());
    // The failing call is the write of the new configuration, before the new passphrase has taken
    // effect.
    faulty.failCall(Call::replaceConfig, 1);
    EXPECT_EQ(backupErrorOf([&] {
                  adoptExistingRepository(faulty, "", folderDestination("/v"), std::nullopt, vault.recoveryKey,
                                          "replacement", clock_);
              }),
              BackupError::ioFailed("Injected fault in replaceConfig"));
    EXPECT_TRUE(unlocks(*check, current));
    EXPECT_FALSE(unlocks(*check, "replacement"));

    // Once the new passphrase is proven, a later failure of the adoption does not take it back.
    const auto m = manifest("20260301-090000-eeeeee", "Laptop", at("2026-03-01T09:00:00Z"), {"/a"}, 1, 1);
    // Sealed with the key from the start of the test, which still fits because the rewrites above
    // kept the master key.
    store(*check, vault, m);
    FaultInjectingRepositoryBackend failingRead(site_->backend());
    // Snapshots are read after the passphrase has been changed, so this failure comes when the new
    // configuration is already in place.
    failingRead.failCall(Call::readSnapshot, 1);
    EXPECT_EQ(backupErrorOf([&] {
                  adoptExistingRepository(failingRead, "", folderDestination("/v"), std::nullopt, vault.recoveryKey,
                                          "replacement", clock_);
              }),
              BackupError::ioFailed("Injected fault in readSnapshot"));
    // The adoption as a whole reports an error, yet the passphrase stays changed. A caller must
    // not take an error here as proof that the old one still holds.
    EXPECT_TRUE(unlocks(*check, "replacement"));
    EXPECT_TRUE(recoveryUnlocks(*check, vault.recoveryKey));
}

// The store itself loses the connection half-way through the new configuration.
class KeyChangeOnRemoteSite : public KeyChangeOnSite {};

TEST_P(KeyChangeOnRemoteSite, DroppedConnectionDuringTheRewriteLeavesTheVaultOpenable) {
    const auto check = site_->backend();
    const Vault vault = createVault(*check, true, "old");
    const RepositoryConfig before = check->readConfig();

    // Counts uploads of the configuration over the whole test and so decides which one is cut off.
    int configUploads = 0;
    RemoteRepositoryBackend dropping(
        std::make_unique<test::InterruptingProvider>(
            site_->provider(),
            [&](const BeamStorageProvider& inner, const fs::path& local, const std::string& remote) {
                const std::string name = fs::path(remote).filename().string();
                // A store may upload under a temporary name that starts with config.json.part, and
                // both forms count. The copy, config.json.bak, matches neither and goes through
                // untouched.
                if (name != "config.json" && !name.starts_with("config.json.part")) return;
                // Only the first upload of the configuration drops; putting the old one back works.
                if (++configUploads > 1) return;
                const fs::path half = fs::path(local).concat(".half");
                const std::string text = test::readTextFile(local);
                // Half of the text is sent before the connection drops, so the store is left
                // holding a truncated file and not simply nothing new.
                test::writeTextFile(half, text.substr(0, text.size() / 2));
                inner.uploadFile(half, remote);
                fs::remove(half);
                // Thrown after the partial upload, as a broken connection would appear to the
                // backend: an error with an unknown amount of data already sent.
                throw BeamError::connectionFailed("connection reset by peer");
            }),
        site_->basePath());

    // Only the kind of error is compared, since this test does not fix its text.
    EXPECT_EQ(backupErrorOf([&] { rotateOrResetPassphrase(dropping, "old", std::nullopt, "new"); }).errorCase(),
              BackupError::Case::ioFailed);
    // The first upload is the one cut off, the second puts the old configuration back.
    EXPECT_EQ(configUploads, 2);
    EXPECT_EQ(check->readConfig(), before);
    EXPECT_TRUE(unlocks(*check, "old"));
    EXPECT_TRUE(recoveryUnlocks(*check, vault.recoveryKey));
    // The copy stays because the change failed, even though the old configuration is back in
    // place.
    ASSERT_TRUE(site_->fetch("config.json.bak"));
    EXPECT_EQ(RepositoryConfig::fromJson(json::parse(*site_->fetch("config.json.bak"))), before);

    // The next attempt goes through and takes the copy away.
    rotateOrResetPassphrase(dropping, "old", std::nullopt, "new");
    EXPECT_TRUE(unlocks(*check, "new"));
    EXPECT_EQ(site_->names(""), bareVault);
}

INSTANTIATE_TEST_SUITE_P(VaultOn, KeyChangeOnSite,
                         ::testing::Values(RepositorySiteKind::local, RepositorySiteKind::sftp, RepositorySiteKind::s3),
                         [](const auto& info) { return test::siteName(info.param); });
// Only the two remote kinds, because the test cuts off an upload made through the site's storage
// provider.
INSTANTIATE_TEST_SUITE_P(VaultOn, KeyChangeOnRemoteSite,
                         ::testing::Values(RepositorySiteKind::sftp, RepositorySiteKind::s3),
                         [](const auto& info) { return test::siteName(info.param); });

// --- the rules, on a memory vault ---------------------------------------------------------------

TEST(VaultAdoption, PassphraseAndRecoveryKeyRules) {
    // The right key exists only once the vault of a case has been made, so the table names the
    // kind and the loop fills in the text.
    enum class Recovery { none, right, malformed, blank };
    // A passphrase may open the vault as typed or trimmed, and the form that worked is returned:
    // "plain" with a line break gives "plain", while " padded " keeps its spaces. Spaces are never
    // added. Text made only of white space counts as not given. A recovery key that is given
    // decides alone: if it is malformed, even the right passphrase is not tried.
    struct Case {
        const char* name;
        const char* vaultPassphrase;
        std::optional<std::string> passphrase;
        Recovery recovery;
        // Empty when the vault was opened with the recovery key and the passphrase given, if there
        // was one, does not fit.
        std::optional<std::string> resolved;
        std::optional<BackupError> error;
    };
    const Case cases[] = {
        {"a pasted line break is trimmed", "plain", "plain\n", Recovery::none, "plain", {}},
        {"surrounding spaces are trimmed", "plain", " plain ", Recovery::none, "plain", {}},
        {"spaces that belong to the passphrase are kept", " padded ", " padded ", Recovery::none, " padded ", {}},
        {"a passphrase that needs its spaces fails without them",
         " padded ",
         "padded",
         Recovery::none,
         {},
         BackupError::invalidPassphraseOrCorruptKey()},
        {"a wrong passphrase", "plain", "wrong", Recovery::none, {}, BackupError::invalidPassphraseOrCorruptKey()},
        {"a blank passphrase is none", "plain", "  \n", Recovery::none, {}, BackupError::passphraseRequired()},
        {"a blank recovery key is none", "plain", std::nullopt, Recovery::blank, {}, BackupError::passphraseRequired()},
        {"a blank recovery key leaves the passphrase", "plain", "plain", Recovery::blank, "plain", {}},
        {"the recovery key with the right passphrase", "plain", "plain\n", Recovery::right, "plain", {}},
        {"the recovery key with a forgotten passphrase", "plain", "forgotten", Recovery::right, std::nullopt, {}},
        {"the recovery key alone", "plain", std::nullopt, Recovery::right, std::nullopt, {}},
        {"a failing recovery key is not followed by the passphrase",
         "plain",
         "plain",
         Recovery::malformed,
         {},
         BackupError::invalidRecoveryKey()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own vault, as the passphrase it is made with differs.
        MemoryRepositoryBackend backend(std::make_shared<MemoryVault>());
        const Vault vault = createVault(backend, true, c.vaultPassphrase);
        std::optional<std::string> recoveryKey;
        if (c.recovery == Recovery::right) recoveryKey = vault.recoveryKey;
        if (c.recovery == Recovery::malformed) recoveryKey = "VAEL-1234-5678";
        if (c.recovery == Recovery::blank) recoveryKey = " \n";
        const auto adopt = [&] {
            // No new passphrase is given, so none of the cases changes the configuration.
            return adoptExistingRepository(backend, "", folderDestination("/v"), c.passphrase, recoveryKey,
                                           std::nullopt);
        };
        if (c.error) {
            EXPECT_EQ(backupErrorOf(adopt), *c.error);
        } else {
            EXPECT_EQ(adopt().resolvedPassphrase, c.resolved);
        }
    }
}

TEST(VaultAdoption, UnencryptedEmptyMissingAndUnreadableVaults) {
    test::TempDir dir;
    StandardRepositoryOpener opener;
    ManualClock clock(at("2026-05-01T08:00:00Z"));

    // Nothing is ever created at this path, so the error has to come from the missing
    // configuration and carry the destination's summary.
    const auto nowhere = folderDestination((dir.path() / "no vault").string());
    EXPECT_EQ(backupErrorOf([&] {
                  adoptExistingRepository(opener, "", nowhere, "x", std::nullopt, std::nullopt, std::nullopt, clock);
              }),
              BackupError::repositoryNotInitialized(nowhere.summaryText()));

    // An unencrypted vault without snapshots needs no secret.
    const auto plain = folderDestination((dir.path() / "plain").string());
    {
        // A plan with nothing but the destination is enough for the opener to find the place where
        // the vault is to be made.
        BackupPlan located;
        located.destination = plain;
        createVault(*opener.open(located, std::nullopt), false);
    }
    AdoptedVault adopted =
        adoptExistingRepository(opener, "", plain, std::nullopt, std::nullopt, std::nullopt, std::nullopt, clock);
    // No name was given and there is no snapshot to take one from, so the fixed default is used.
    EXPECT_EQ(adopted.plan.name, "Adopted Vault");
    EXPECT_FALSE(adopted.plan.encryptionEnabled);
    EXPECT_TRUE(adopted.plan.sourcePaths.empty());
    EXPECT_EQ(adopted.plan.compression, BackupCompressionKind::lzfse);
    // With no snapshots, the fields about the last run and the last data stay empty instead of
    // being filled with the time of adoption.
    EXPECT_EQ(adopted.plan.lastRunAt, std::nullopt);
    EXPECT_EQ(adopted.plan.lastRunStatus, std::nullopt);
    EXPECT_EQ(adopted.plan.lastSnapshotID, std::nullopt);
    EXPECT_EQ(adopted.plan.lastBackupBytes, 0);
    EXPECT_EQ(adopted.plan.createdAt, clock.now());
    EXPECT_TRUE(adopted.snapshots.empty());
    EXPECT_EQ(adopted.resolvedPassphrase, std::nullopt);
    // A name of spaces is a name; a passphrase given for a plain vault comes back trimmed.
    adopted = adoptExistingRepository(opener, "  ", plain, " spare\n", std::nullopt, std::nullopt, std::nullopt, clock);
    EXPECT_EQ(adopted.plan.name, "  ");
    EXPECT_EQ(adopted.resolvedPassphrase, "spare");

    // One manifest the vault's key cannot open fails the whole adoption.
    MemoryRepositoryBackend backend(std::make_shared<MemoryVault>());
    const Vault vault = createVault(backend, true, "pw");
    store(backend, vault, manifest("20260301-090000-aaaaaa", "A", at("2026-03-01T09:00:00Z"), {"/a"}, 1, 1));
    MemoryRepositoryBackend strangerBackend(std::make_shared<MemoryVault>());
    // The same passphrase, but each vault has its own master key, so the second manifest cannot be
    // opened with the key of the first vault.
    const Vault stranger = createVault(strangerBackend, true, "pw");
    store(backend, stranger, manifest("20260302-090000-bbbbbb", "A", at("2026-03-02T09:00:00Z"), {"/a"}, 1, 1));
    // The error names the manifest that failed. The one that could be read is not returned as a
    // partial result.
    EXPECT_EQ(backupErrorOf([&] {
                  adoptExistingRepository(backend, "", folderDestination("/v"), "pw", std::nullopt, std::nullopt);
              }),
              BackupError::chunkCorrupted("snapshot:20260302-090000-bbbbbb"));
}

TEST(PassphraseRotation, Rules) {
    // The order of the checks shows in the table. An unencrypted vault is refused before the new
    // passphrase or the recovery key is looked at, as its blank passphrase and malformed key do
    // not show up in the errors. A recovery key that is not blank takes the place of the current
    // passphrase. Unlike adoption, neither the current nor the new passphrase is trimmed, so "
    // first" does not open a vault made with "first".
    struct Case {
        const char* name;
        bool encrypted;
        std::optional<std::string> current;
        std::optional<std::string> recoveryKey;  // "right" stands for the vault's own
        std::string newPassphrase;
        std::optional<BackupError> error;
    };
    const Case cases[] = {
        {"the current passphrase", true, "first", std::nullopt, "second", {}},
        {"a blank recovery key leaves the current passphrase", true, "first", " \n", "second", {}},
        {"the recovery key wins over a wrong current passphrase", true, "wrong", "right", "second", {}},
        {"the new passphrase is installed as typed", true, "first", std::nullopt, "  second  ", {}},
        {"a blank new passphrase", true, "first", std::nullopt, " \n", BackupError::passphraseRequired()},
        {"an empty new passphrase", true, "first", "right", "", BackupError::passphraseRequired()},
        {"a wrong current passphrase", true, "wrong", std::nullopt, "second",
         BackupError::invalidPassphraseOrCorruptKey()},
        {"the current passphrase is taken as typed", true, " first", std::nullopt, "second",
         BackupError::invalidPassphraseOrCorruptKey()},
        {"no secret at all", true, std::nullopt, std::nullopt, "second", BackupError::passphraseRequired()},
        {"a malformed recovery key", true, "first", "VAEL-0000", "second", BackupError::invalidRecoveryKey()},
        {"rotating a plain vault", false, "first", std::nullopt, " ",
         BackupError::ioFailed("Cannot rotate passphrase on an unencrypted repository.")},
        {"resetting a plain vault", false, std::nullopt, "VAEL-0000", "second",
         BackupError::ioFailed("Repository is not encrypted.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto memory = std::make_shared<MemoryVault>();
        MemoryRepositoryBackend backend(memory);
        const Vault vault = createVault(backend, c.encrypted, "first");
        // Kept as raw bytes, to show that a refused change did not write even an equal
        // configuration.
        const auto before = memory->item("config.json");
        std::optional<std::string> recoveryKey = c.recoveryKey;
        // Swaps the marker for the key of the vault just made. An empty optional is not equal to
        // the marker, so it stays empty.
        if (recoveryKey == "right") recoveryKey = vault.recoveryKey;

        const auto change = [&] { rotateOrResetPassphrase(backend, c.current, recoveryKey, c.newPassphrase); };
        if (c.error) {
            EXPECT_EQ(backupErrorOf(change), *c.error);
            EXPECT_EQ(memory->item("config.json"), before);
        } else {
            change();
            EXPECT_TRUE(unlocks(backend, c.newPassphrase));
            EXPECT_FALSE(unlocks(backend, "first"));
            if (c.newPassphrase != "second") {
                // For the passphrase installed with its surrounding spaces, the trimmed form must
                // not work, which proves that it was stored as typed.
                EXPECT_FALSE(unlocks(backend, "second"));
            }
        }
        // Checked after failures too: a refused change must leave neither a lock nor a copy
        // behind.
        EXPECT_EQ(memory->names(""), bareVault);
    }
}

// Each key change holds the vault lock under its own owner for its whole length, and excludes
// another key change meanwhile.
TEST(PassphraseRotation, KeyChangesHoldTheVaultLock) {
    struct Case {
        const char* name;
        // The two ways of changing the key write different owners into the lock, so a waiting user
        // can be told which one is running.
        const char* owner;
        std::function<void(BackupRepositoryBackend&, const Vault&)> change;
    };
    const Case cases[] = {
        {"rotation", "VaelBackup-Rekey",
         [](BackupRepositoryBackend& b, const Vault&) { rotateOrResetPassphrase(b, "first", std::nullopt, "second"); }},
        {"recovery during adoption", "VaelBackup-Recover",
         [](BackupRepositoryBackend& b, const Vault& v) {
             adoptExistingRepository(b, "", folderDestination("/v"), std::nullopt, v.recoveryKey, "second");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto memory = std::make_shared<MemoryVault>();
        // Several backends share this one vault in memory, each standing for a separate process.
        MemoryRepositoryBackend setup(memory);
        const Vault vault = createVault(setup, true, "first");

        ManualClock clock;
        FaultInjectingRepositoryBackend slow(std::make_unique<MemoryRepositoryBackend>(memory), clock);
        // The delay runs on the manual clock, so the change stops in the middle of its rewrite
        // until the test moves the time on.
        slow.setLatency(Call::replaceConfig, std::chrono::seconds(1));
        std::thread changing([&] { c.change(slow, vault); });
        // Returns once the other thread is asleep in the delayed call, when the lock has already
        // been taken. Without this wait the lock might be looked for too early.
        clock.waitForSleepers(1);

        const auto lock = memory->item("lock.json");
        ASSERT_TRUE(lock);
        const RepositoryLockRecord holder = RepositoryLockRecord::decode(toString(*lock));
        EXPECT_EQ(holder.owner, c.owner);
        MemoryRepositoryBackend other(memory);
        // The second change is refused with the holder named in the error. The passphrase it gives
        // is still the right one at this point, so the lock is the only cause.
        EXPECT_EQ(backupErrorOf([&] { rotateOrResetPassphrase(other, "first", std::nullopt, "third"); }),
                  BackupError::repositoryLocked(holder.holderText()));

        clock.advance(std::chrono::seconds(1));
        // Must come before the checks below, since the other thread finishes the rewrite and
        // removes the lock only after the clock has moved.
        changing.join();
        EXPECT_FALSE(memory->item("lock.json"));
        // The vault has the passphrase of the change that held the lock; the refused change to
        // "third" had no effect.
        EXPECT_TRUE(unlocks(other, "second"));
    }
}

}  // namespace
}  // namespace vael
