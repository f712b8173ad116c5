#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"
#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

class RecordingOpener final : public RepositoryOpener {
public:
    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override {
        opened = plan.name;
        passedSecret = secret;
        return nullptr;
    }
    mutable std::string opened;
    mutable std::optional<std::string> passedSecret;
};

}  // namespace

TEST(VaultPreparation, ReadsOnlyTheSecretsThePlanNeeds) {
    test::TempDir dir;
    BackupConfigStore store(dir.path(), {.secrets = VaelKeychainStore::makeInMemoryBackend()});
    RecordingOpener opener;

    struct Case {
        BackupDestinationKind kind;
        bool encrypted;
        std::optional<std::string> passphrase;
        std::optional<std::string> remoteSecret;
    };
    const Case cases[] = {
        {BackupDestinationKind::localFolder, true, "pass", std::nullopt},
        {BackupDestinationKind::externalDrive, false, std::nullopt, std::nullopt},
        {BackupDestinationKind::sftp, true, "pass", "remote"},
        {BackupDestinationKind::awsS3, false, std::nullopt, "remote"},
    };
    for (const auto& c : cases) {
        BackupPlan plan;
        plan.id = Uuid::random();
        plan.name = "Plan";
        plan.destination.kind = c.kind;
        plan.encryptionEnabled = c.encrypted;
        store.saveVaultPassphrase("pass", plan.id);
        store.saveRemoteSecret("remote", plan.id);
        const PreparedVault vault = prepareVault(plan, store, opener);
        EXPECT_EQ(vault.passphrase, c.passphrase);
        EXPECT_EQ(vault.remoteSecret, c.remoteSecret);
        EXPECT_EQ(opener.passedSecret, c.remoteSecret);
        EXPECT_EQ(opener.opened, "Plan");
    }

    BackupPlan unsaved;
    unsaved.destination.kind = BackupDestinationKind::sftp;
    EXPECT_EQ(prepareVault(unsaved, store, opener).passphrase, std::nullopt);
}

TEST(VaultPreparation, AnUnusableDestinationFailsWithItsError) {
    test::TempDir dir;
    BackupConfigStore store(dir.path(), {.secrets = VaelKeychainStore::makeInMemoryBackend()});
    BackupPlan plan;
    plan.destination.localPath = "";
    try {
        prepareVault(plan, store, StandardRepositoryOpener());
        FAIL() << "an empty folder must not open";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::destinationUnavailable);
    }
    plan.destination.localPath = (dir / "vault").string();
    EXPECT_NE(prepareVault(plan, store, StandardRepositoryOpener()).backend, nullptr);
}

namespace {

// A plain vault shared by two stored plans: a dozen of the first plan's snapshots, three to a
// day (so equal dates must keep their order), dated against the order of their names (so the
// listing order is not the list's) and sharing chunks whose stored size differs from snapshot to
// snapshot (so which is met first shows); one of the other plan's, and one manifest cut short.
class WalkedVault : public ::testing::Test {
protected:
    void SetUp() override {
        plan.id = Uuid::random();
        plan.name = "Mine";
        plan.encryptionEnabled = false;
        plan.destination.localPath = (dir / "vault").string();
        BackupPlan other = plan;
        other.id = Uuid::random();
        other.name = "Theirs";
        store.savePlans({plan, other});
        otherID = other.id;
        auto secrets = BackupVaultCrypto::initializeRepository(false, std::nullopt, BackupVaultCrypto::minimumPBKDF2Iterations);
        backend.writeConfig(secrets.config);
        for (int i = 0; i < 12; ++i) {
            std::vector<BackupFileRecord> files;
            for (int f = 0; f <= i % 5; ++f) {
                BackupFileRecord r;
                r.relativePath = "Home/dir" + std::to_string(f) + "/file" + std::to_string(f + i % 3) + ".txt";
                r.sizeBytes = 100 + i;
                r.sha256 = std::string(64, static_cast<char>('a' + (f + i) % 6));
                r.chunks = {{r.sha256, r.sizeBytes, 50 + i}};
                files.push_back(std::move(r));
            }
            write(manifest("mine-" + std::to_string(i), plan.id, (11 - i) / 3, files));
        }
        write(manifest("theirs", otherID, 9, {}));
        write(manifest("cut", plan.id, 2, {}));
        const Bytes sealed = backend.readSnapshot("cut");
        backend.writeSnapshot("cut", ByteView(sealed.data(), sealed.size() / 2));
    }

    BackupSnapshotManifest manifest(const std::string& id, const Uuid& owner, int day, std::vector<BackupFileRecord> files) {
        BackupSnapshotManifest m;
        m.id = id;
        m.planID = owner;
        m.planName = "Plan";
        m.createdAt = Date{} + std::chrono::hours(24 * (20000 + day));
        for (auto& f : files) f.modifiedAt = m.createdAt;
        m.files = std::move(files);
        m.totalFileCount = static_cast<std::int64_t>(m.files.size());
        m.totalLogicalBytes = 1000;
        return m;
    }

    // Sealed as a run seals it; `edit` may spoil the text first.
    void write(const BackupSnapshotManifest& m, const std::function<void(std::string&)>& edit = {}) {
        std::string text = json::encodeCompact(m.toJson());
        if (edit) edit(text);
        backend.writeSnapshot(m.id, BackupVaultCrypto::sealObject(toBytes(text), BackupVaultCrypto::snapshotObjectID(m.id),
                                                                  BackupCompressionKind::lz4, "", nullptr, false));
    }

    // A record whose kind the whole decode refuses; the list, which does not read kinds, takes it.
    void writeWithBadRecord(const std::string& id, const Uuid& owner) {
        BackupFileRecord r;
        r.relativePath = "Home/bad.txt";
        write(manifest(id, owner, 1, {r}), [](std::string& text) {
            text.replace(text.find("\"kind\":\"file\""), 13, "\"kind\":\"sock\"");
        });
    }

    test::TempDir dir;
    BackupConfigStore store{dir.path() / "config", {.secrets = VaelKeychainStore::makeInMemoryBackend()}};
    StandardRepositoryOpener opener;
    LocalRepositoryBackend backend{dir.path() / "vault"};
    BackupPlan plan;
    Uuid otherID;
};

}  // namespace

// The list made while walking whole manifests, and what search and analytics make of them, are
// those of the list followed by a feed over it.
TEST_F(WalkedVault, OneWalkGivesWhatTheListThenTheFeedGive) {
    writeWithBadRecord("theirs-bad", otherID);  // never walked: another plan's
    const OpenedPlanVault listed = openPlanVault(plan, store, opener);
    ASSERT_EQ(listed.snapshots.size(), 12u);
    ASSERT_EQ(listed.unreadableSnapshotIDs, std::vector<std::string>{"cut"});
    const auto expectedHits = GlobalVaultSearchEngine::search("file", listed.manifestFeed(), false, 250);
    const VaultAnalyticsReport expectedReport = VaultSpaceAnalyzer::analyze(listed.manifestFeed());

    std::vector<GlobalVaultSearchHit> hits;
    std::vector<std::string> warned;
    const OpenedPlanVault searched = openPlanVault(
        plan, store, opener,
        [&](const SnapshotManifestFeed& feed) { hits = GlobalVaultSearchEngine::search("file", feed, false, 250); },
        [&](const std::vector<std::string>& ids) { warned = ids; });
    EXPECT_EQ(searched.snapshots, listed.snapshots);
    EXPECT_EQ(searched.unreadableSnapshotIDs, listed.unreadableSnapshotIDs);
    EXPECT_EQ(warned, listed.unreadableSnapshotIDs);
    EXPECT_EQ(hits, expectedHits);

    VaultAnalyticsReport report;
    const OpenedPlanVault analyzed = openPlanVault(
        plan, store, opener, [&](const SnapshotManifestFeed& feed) { report = VaultSpaceAnalyzer::analyze(feed); },
        [](const std::vector<std::string>&) {});
    EXPECT_EQ(analyzed.snapshots, listed.snapshots);
    EXPECT_EQ(report, expectedReport);
    EXPECT_EQ(report.totalSnapshots, 12);
}

// A manifest of the plan the list reads but the whole decode refuses fails the walk with the
// decode's error, as the feed over the list fails on it; the unreadable ones are named first.
TEST_F(WalkedVault, AManifestOnlyTheListCanReadFailsTheWalk) {
    writeWithBadRecord("mine-bad", plan.id);
    const OpenedPlanVault listed = openPlanVault(plan, store, opener);
    EXPECT_EQ(listed.snapshots.size(), 13u);
    EXPECT_THROW(VaultSpaceAnalyzer::analyze(listed.manifestFeed()), JsonDecodeError);

    std::vector<std::string> warned;
    EXPECT_THROW(openPlanVault(
                     plan, store, opener, [&](const SnapshotManifestFeed& feed) { VaultSpaceAnalyzer::analyze(feed); },
                     [&](const std::vector<std::string>& ids) { warned = ids; }),
                 JsonDecodeError);
    EXPECT_EQ(warned, std::vector<std::string>{"cut"});
}
