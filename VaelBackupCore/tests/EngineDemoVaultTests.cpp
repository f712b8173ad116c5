// The demo vault, end to end on a real local vault: the sandbox's bytes, the two snapshots and
// what differs between them, the plan, and the secret-store items (in memory, refused, and in
// the real secret service).

#include "VaelBackupCore/Operations/BackupDemoVault.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Repository/BackupVaultAdoption.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/SnapshotDiffSummary.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "testsupport/TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <stdexcept>

namespace vael {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

std::string readBytes(const fs::path& file) { return test::readTextFile(file); }

// Refuses every write, as a locked or missing secret service does.
class RefusingSecrets final : public SecretBackend {
public:
    // Throwing here must not end the creation of the demo vault; the tests expect it to be
    // reported through the two stored flags instead.
    void save(std::string_view, std::string_view, std::string_view) override {
        throw std::runtime_error("The secret service refused the item");
    }
    std::optional<std::string> load(std::string_view, std::string_view) override { return std::nullopt; }
    void remove(std::string_view, std::string_view) override {}
    bool exists(std::string_view, std::string_view) override { return false; }
};

// Gives a pointer into the manifest's own list, valid only while that manifest lives and its list
// is unchanged. Null means the path is not listed, which the tests also use to assert absence.
const BackupFileRecord* record(const BackupSnapshotManifest& manifest, const std::string& relativePath) {
    const auto found = std::find_if(manifest.files.begin(), manifest.files.end(),
                                    [&](const BackupFileRecord& r) { return r.relativePath == relativePath; });
    return found == manifest.files.end() ? nullptr : &*found;
}

// Searches the whole path, so a record of the node_modules folder itself counts as well as one of
// the script in it.
bool listsIndexScript(const BackupSnapshotManifest& manifest) {
    return std::any_of(manifest.files.begin(), manifest.files.end(), [](const BackupFileRecord& r) {
        return r.relativePath.find("node_modules") != std::string::npos;
    });
}

// Gives each test its own config folder, engine and store. The tests create the demo through the
// store and then read the sandbox back from disk.
class DemoVault : public ::testing::Test {
protected:
    // Replaces the store, so a reference from an earlier call must not be used afterwards. The
    // dependencies other than the secrets keep their defaults.
    BackupConfigStore& storeWith(std::shared_ptr<SecretBackend> secrets) {
        BackupConfigStoreDependencies dependencies;
        dependencies.secrets = std::move(secrets);
        store_ = std::make_unique<BackupConfigStore>(dir_.path() / "config", dependencies);
        return *store_;
    }
    fs::path sandbox() const { return dir_.path() / "config" / "DemoSandbox"; }
    fs::path workspace() const { return sandbox() / "SampleWorkspace"; }

    // Opens the vault through a new backend, so the result comes from what is on disk and not from
    // state left by the run. A passphrase that does not fit makes it throw.
    std::vector<BackupSnapshotManifest> snapshotsWith(const std::string& passphrase) {
        LocalRepositoryBackend backend(sandbox() / "EncryptedVault");
        return engine_.loadSnapshots(backend, passphrase).snapshots;
    }

    // Declared first and so destroyed last: the folder outlives the store that works in it.
    test::TempDir dir_;
    BackupEngine engine_;
    std::unique_ptr<BackupConfigStore> store_;
};

TEST_F(DemoVault, TwoRealRunsLeaveTwoSnapshotsThatDifferByTheChange) {
    const auto secrets = VaelKeychainStore::makeInMemoryBackend();
    BackupConfigStore& store = storeWith(secrets);
    const InstantDemoVault demo = BackupDemoVault::createInstantDemoPlan(engine_, store);

    // The workspace as the second run saw it.
    const std::string dataset = BackupDemoVault::sampleDataset();
    ASSERT_EQ(dataset.size(), 393'216u);
    // The term j / 257 keeps the bytes from repeating every 256. At j = 256 it is still 0 and the
    // byte is 7936 % 256 = 0; at j = 257 it becomes 1 and the byte is 7968 % 256 = 32. The samples
    // sit on both sides of that step and at both ends of the data.
    for (const std::size_t j : {0u, 1u, 256u, 257u, 1000u, 393'215u})
        EXPECT_EQ(static_cast<unsigned char>(dataset[j]), (31 * j + j / 257) % 256) << j;
    EXPECT_EQ(readBytes(workspace() / "Documents/README.md"),
              "# Zantheron Demo Workspace\n\nEncrypted with AES-256-GCM & FastCDC deduplication.\n");
    EXPECT_EQ(readBytes(workspace() / "Documents/README.md").size(), 80u);
    EXPECT_EQ(readBytes(workspace() / "Documents/budget-2026.csv"),
              "Date,Category,AmountTRY\n2026-11-01,Cloud,1450\n2026-11-12,Hardware,8900\n2026-11-23,Domain,420\n"
              "2026-11-23,SSD Backup,3200\n");
    EXPECT_EQ(readBytes(workspace() / "Documents/launch-notes.txt"), "v1.0.0 Launch Checklist \u2014 All green!\n");
    EXPECT_EQ(readBytes(workspace() / "Documents/launch-notes.txt").size(), 39u);
    // The 512 bytes are put in front, which shifts all of the old content, so the file changes
    // although the whole dataset is still in it.
    EXPECT_EQ(readBytes(workspace() / "Projects/App/src/dataset.bin"), std::string(512, '\x5A') + dataset);
    // The script has to be on disk here; otherwise its absence from both snapshots below would not
    // prove that it was excluded.
    EXPECT_EQ(readBytes(workspace() / "Projects/App/node_modules/fake-pkg/index.js"),
              "console.log('ignored dev artifact');\n");

    // The plan.
    const BackupPlan& plan = demo.plan;
    EXPECT_EQ(plan.name, "Demo Encrypted Vault");
    EXPECT_EQ(plan.sourcePaths, std::vector<std::string>{workspace().string()});
    // Only the path is set, so any other field of the plan's destination that differs from its
    // default fails the comparison.
    BackupDestinationConfig destination;
    destination.localPath = (sandbox() / "EncryptedVault").string();
    EXPECT_EQ(plan.destination, destination);
    EXPECT_EQ(plan.schedule, BackupScheduleKind::manual);
    EXPECT_TRUE(plan.encryptionEnabled);
    EXPECT_FALSE(plan.id.isNil());

    // The two snapshots, newest first, under the passphrase kept in the secret store.
    const auto passphrase = secrets->load(BackupConfigStore::keychainService,
                                          BackupConfigStore::vaultPassphraseAccount(plan.id));
    ASSERT_TRUE(passphrase);
    EXPECT_EQ(*passphrase, demo.passphrase);
    // 64 lowercase hex digits, which write out 32 bytes.
    EXPECT_TRUE(std::regex_match(demo.passphrase, std::regex("[0-9a-f]{64}")));
    // Uses the passphrase from the secret store, which shows that the stored item really opens the
    // vault.
    const auto snapshots = snapshotsWith(*passphrase);
    ASSERT_EQ(snapshots.size(), 2u);
    const BackupSnapshotManifest& newer = snapshots[0];
    const BackupSnapshotManifest& older = snapshots[1];
    // In an id such as 20261214-090000-abcdef the first 15 characters are the date and time, so
    // the two runs must differ there and not just in the ending.
    EXPECT_NE(newer.id.substr(0, 15), older.id.substr(0, 15));
    // Stored times count whole seconds; the wait between the runs puts them in different ones.
    EXPECT_GE(newer.createdAt - older.createdAt, std::chrono::seconds(1));

    // Paths in a manifest begin with the name of the source folder, not with its full path.
    const std::string root = "SampleWorkspace/";
    ASSERT_TRUE(record(older, root + "Documents/budget-2026.csv"));
    EXPECT_EQ(record(older, root + "Documents/budget-2026.csv")->sizeBytes, 93);
    EXPECT_FALSE(record(older, root + "Documents/launch-notes.txt"));
    ASSERT_TRUE(record(newer, root + "Documents/budget-2026.csv"));
    // The second run adds the line "2026-11-23,SSD Backup,3200" with its line break, 27 bytes, and
    // 93 + 27 = 120.
    EXPECT_EQ(record(newer, root + "Documents/budget-2026.csv")->sizeBytes, 120);
    ASSERT_TRUE(record(newer, root + "Documents/launch-notes.txt"));
    // 512 bytes in front of 393,216 make 393,728.
    EXPECT_EQ(record(newer, root + "Projects/App/src/dataset.bin")->sizeBytes, 393'728);
    EXPECT_FALSE(listsIndexScript(older));
    EXPECT_FALSE(listsIndexScript(newer));

    std::vector<std::pair<SnapshotDiffKind, std::string>> changes;
    // Modified entries without a dot in their path are left out, such as the Documents folder,
    // which may count as changed just because a file was added in it. Added and removed entries
    // are all kept, so an unexpected one fails the test.
    for (const SnapshotDiffItem& item : SnapshotDiffSummary::compute(&older, newer).items)
        if (item.kind != SnapshotDiffKind::modified || item.relativePath.find('.') != std::string::npos)
            changes.emplace_back(item.kind, item.relativePath);
    EXPECT_THAT(changes, UnorderedElementsAre(
                             std::pair{SnapshotDiffKind::added, root + "Documents/launch-notes.txt"},
                             std::pair{SnapshotDiffKind::modified, root + "Documents/budget-2026.csv"},
                             std::pair{SnapshotDiffKind::modified, root + "Projects/App/src/dataset.bin"}));

    // The last-run fields come from the second run.
    EXPECT_EQ(plan.lastSnapshotID, newer.id);
    ASSERT_TRUE(plan.lastRunAt);
    // The plan keeps a finer time than the manifest, so it is cut to whole seconds before the two
    // are compared.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*plan.lastRunAt), newer.createdAt);
    EXPECT_EQ(plan.lastRunStatus, BackupRunStatus::succeeded);
    EXPECT_EQ(plan.lastBackupBytes, newer.totalLogicalBytes);
    EXPECT_EQ(plan.lastStoredBytes, newer.totalStoredUniqueBytes());

    // The recovery key of the new vault, stored beside the passphrase.
    EXPECT_TRUE(std::regex_match(demo.recoveryKey, std::regex("VAEL(-[0-9A-F]{4}){16}")));
    EXPECT_EQ(secrets->load(BackupConfigStore::keychainService, BackupConfigStore::recoveryKeyAccount(plan.id)),
              demo.recoveryKey);
    EXPECT_TRUE(demo.passphraseStored);
    EXPECT_TRUE(demo.recoveryKeyStored);
}

TEST_F(DemoVault, ASecondCallRebuildsTheSandboxWithANewPassphraseAndKeepsTheFirstItems) {
    const auto secrets = VaelKeychainStore::makeInMemoryBackend();
    BackupConfigStore& store = storeWith(secrets);
    const InstantDemoVault first = BackupDemoVault::createInstantDemoPlan(engine_, store);
    // A file the demo never writes, placed between the calls, tells a rebuilt sandbox from one
    // that was merely written over.
    test::writeTextFile(workspace() / "Documents/stray.txt", "left by the user\n");
    const InstantDemoVault second = BackupDemoVault::createInstantDemoPlan(engine_, store);

    EXPECT_NE(first.plan.id, second.plan.id);
    EXPECT_NE(first.passphrase, second.passphrase);
    EXPECT_NE(first.recoveryKey, second.recoveryKey);
    EXPECT_FALSE(fs::exists(workspace() / "Documents/stray.txt"));
    EXPECT_EQ(snapshotsWith(second.passphrase).size(), 2u);
    EXPECT_ANY_THROW(snapshotsWith(first.passphrase));  // the first vault is gone
    // Secrets are filed under the plan's id, so the second plan does not overwrite those of the
    // first, even though that vault can no longer be opened.
    EXPECT_EQ(store.loadVaultPassphrase(first.plan.id), first.passphrase);
    EXPECT_EQ(store.loadRecoveryKey(first.plan.id), first.recoveryKey);
}

TEST_F(DemoVault, TheRecoveryKeyOpensTheVaultWhenTheSecretStoreRefusesTheItems) {
    BackupConfigStore& store = storeWith(std::make_shared<RefusingSecrets>());
    const InstantDemoVault demo = BackupDemoVault::createInstantDemoPlan(engine_, store);
    EXPECT_FALSE(demo.passphraseStored);
    EXPECT_FALSE(demo.recoveryKeyStored);
    // With nothing stored, the key in the returned value is what the rest of the test depends on,
    // so an empty one ends it here.
    ASSERT_FALSE(demo.recoveryKey.empty());

    LocalRepositoryBackend backend(sandbox() / "EncryptedVault");
    // The recovery key is the only secret handed over, so it alone has to open the vault.
    const AdoptedVault adopted = BackupVaultAdoption::adoptExistingRepository(
        backend, "", demo.plan.destination, std::nullopt, demo.recoveryKey, std::nullopt);
    ASSERT_EQ(adopted.snapshots.size(), 2u);
    // Snapshots come newest first, so the front one must be that of the second run, which the plan
    // recorded.
    EXPECT_EQ(adopted.snapshots.front().id, demo.plan.lastSnapshotID);
}

TEST_F(DemoVault, AStopDuringTheWaitEndsTheCallWithOneSnapshotAndNoSecrets) {
    const auto secrets = VaelKeychainStore::makeInMemoryBackend();
    BackupConfigStore& store = storeWith(secrets);
    ManualClock clock;
    std::stop_source stop;
    // The call blocks on the manual clock, which nobody advances, so it needs a thread of its own
    // while the test requests the stop.
    auto call = std::async(std::launch::async, [&] {
        return BackupDemoVault::createInstantDemoPlan(engine_, store, clock, stop.get_token());
    });
    // Returns once the call is asleep between the two runs. A stop requested earlier could end the
    // first run instead and leave no snapshot.
    clock.waitForSleepers(1);
    stop.request_stop();
    // get() passes on the exception of the worker and also waits for its end, so the files read
    // below no longer change.
    EXPECT_THROW(call.get(), OperationCancelled);
    // The sandbox stays as far as it got: the first snapshot, the unchanged workspace.
    EXPECT_EQ(readBytes(workspace() / "Documents/budget-2026.csv").size(), 93u);
    EXPECT_FALSE(fs::exists(workspace() / "Documents/launch-notes.txt"));
    LocalRepositoryBackend backend(sandbox() / "EncryptedVault");
    // Listing the ids needs no passphrase, which is why the snapshot can be counted although the
    // call returned none.
    EXPECT_EQ(backend.listSnapshotIDs().size(), 1u);
}

TEST_F(DemoVault, SecretsReachTheRealSecretService) {
    VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
    (void)keyring;
    // No backend is set for testing and none is given to the store, so the in-memory one of the
    // other tests plays no part here.
    VaelKeychainStore::setBackendForTesting(nullptr);
    BackupConfigStore& store = storeWith(nullptr);
    const InstantDemoVault demo = BackupDemoVault::createInstantDemoPlan(engine_, store);
    EXPECT_TRUE(demo.passphraseStored);
    EXPECT_TRUE(demo.recoveryKeyStored);
    // The account name is spelled out to pin its exact form, a prefix and the plan's id, under
    // which the item is found again.
    EXPECT_TRUE(store.hasStoredKeychainItem("vault-passphrase:" + demo.plan.id.string()));
    const auto passphrase = store.loadVaultPassphrase(demo.plan.id);
    ASSERT_TRUE(passphrase);
    EXPECT_EQ(snapshotsWith(*passphrase).size(), 2u);
    EXPECT_EQ(store.loadRecoveryKey(demo.plan.id), demo.recoveryKey);
    // The real service outlives the temporary folder, so the items are removed by hand, after the
    // last check that reads them.
    store.deleteAllSecrets(demo.plan.id);
}

}  // namespace
}  // namespace vael
