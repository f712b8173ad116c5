/*
 * Runs the timeline, search and space operations over an encrypted vault on disk and checks that
 * they give the same results as over plain manifests in memory. The fixture seals three small
 * manifests into a local repository and keeps the decoded ones for comparison. A feed then loads
 * and opens them by id with the session key. The second test checks that load errors come out of
 * the operations, unless the loader turns them into a skipped snapshot.
 */
#include "HistoryFixtures.hpp"

#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"
#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"
#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Json.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

using namespace historytest;

// As long as a SHA-256 digest in hex, so it can stand as a chunk hash.
std::string hex(char c) { return std::string(64, c); }

// A real encrypted vault on disk, with manifests sealed the way a run stores them.
class SealedVault : public ::testing::Test {
protected:
    void SetUp() override {
        // The lowest iteration count keeps key derivation, which runs again for each test, short.
        auto secrets = BackupVaultCrypto::initializeRepository(true, "pass-phrase", BackupVaultCrypto::minimumPBKDF2Iterations);
        key = secrets.sessionKey;
        backend.writeConfig(secrets.config);
        // Made so that the results differ: a.txt changes from A to B and back, gone.log exists in
        // the first snapshot alone, and chunk a is used by two snapshots.
        manifests = {
            snapshot("2026-01-01-000000", 1, {file("Home/a.txt", 1, "A", {{hex('a'), 1, 30}}), file("Home/gone.log", 2, "G")}),
            snapshot("2026-01-02-000000", 2, {file("Home/a.txt", 3, "B", {{hex('b'), 3, 40}})}),
            snapshot("2026-01-03-000000", 3, {file("Home/a.txt", 1, "A", {{hex('a'), 1, 30}}), folder("Home")}),
        };
        for (auto& m : manifests) {
            m.totalLogicalBytes = 10;
            const std::string text = json::encodeCompact(m.toJson());
            // A view into text, which must therefore live until sealObject returns.
            const ByteView plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            backend.writeSnapshot(m.id, BackupVaultCrypto::sealObject(plain, "snapshot:" + m.id,
                                                                      BackupCompressionKind::lz4, "", key.get(), true));
        }
    }

    // Must stay above backend: members are built in order and backend needs the path, and they are
    // destroyed in reverse, so the directory outlives it.
    test::TempDir dir;
    LocalRepositoryBackend backend{dir.path()};
    std::shared_ptr<BackupVaultSessionKey> key;
    std::vector<BackupSnapshotManifest> manifests;
};

TEST_F(SealedVault, OperationsOverTheVaultAgreeWithThoseOverDecodedManifests) {
    // Listed newest first, as the backend lists them; ties do not occur, so input order is moot.
    const auto feed = sealedManifestFeed(backend, key, backend.listSnapshotIDs(), 2);
    EXPECT_EQ(FileVersionTimelineEngine::versions("Home/a.txt", feed),
              FileVersionTimelineEngine::versions("Home/a.txt", manifests));
    // The first and third snapshots hold the same content, yet both are listed.
    EXPECT_EQ(FileVersionTimelineEngine::versions("Home/a.txt", feed).size(), 3u);
    EXPECT_EQ(GlobalVaultSearchEngine::search("", feed, false, 250), GlobalVaultSearchEngine::search("", manifests, false, 250));
    // The empty query matches everything, and the flag narrows it to files gone from the newest
    // snapshot. That leaves gone.log, last seen in the first one.
    const auto deleted = GlobalVaultSearchEngine::search("", feed, true, 250);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].latestSnapshotID, "2026-01-01-000000");
    const auto report = VaultSpaceAnalyzer::analyze(feed);
    EXPECT_EQ(report, VaultSpaceAnalyzer::analyze(manifests));
    // Chunk a counts once although two snapshots refer to it: 30 + 40 = 70 stored bytes.
    EXPECT_EQ(report.totalUniqueChunks, 2);
    EXPECT_EQ(report.totalPhysicalStoredBytes, 70);
}

TEST_F(SealedVault, ReadFailuresReachTheCaller) {
    // One good id and one unknown: the operation must throw and not report on the half it could
    // read.
    auto missing = sealedManifestFeed(backend, key, {"2026-01-01-000000", "no-such-snapshot"}, 2);
    EXPECT_THROW(VaultSpaceAnalyzer::analyze(missing), BackupError);

    // Without the key the encrypted manifests cannot be opened, which must be an error and not an
    // empty result.
    auto keyless = sealedManifestFeed(backend, nullptr, backend.listSnapshotIDs(), 2);
    EXPECT_THROW(GlobalVaultSearchEngine::search("a", keyless, false, 250), BackupError);

    // A loader may pass a snapshot over instead.
    auto tolerant = sealedManifestFeed(backend, key, {"2026-01-03-000000", "no-such-snapshot"}, 2);
    // The capture copies the original loader before the assignment replaces it, so the wrapper
    // calls that one and not itself.
    tolerant.load = [inner = tolerant.load](const std::string& id) -> std::optional<BackupSnapshotManifest> {
        try {
            return inner(id);
        } catch (const BackupError&) {
            // An empty result tells the operation to pass over this snapshot, so one of the two
            // ids is counted. Errors of other types still get through.
            return std::nullopt;
        }
    };
    EXPECT_EQ(VaultSpaceAnalyzer::analyze(tolerant).totalSnapshots, 1);
}

}  // namespace
}  // namespace vael
