// Chunk lookups on a remote vault: the first lookup lists the chunk folders, as many at once as the
// store takes, and lookups that arrive while it lists (every worker of an audit or a backup at
// its start) take its answer instead of listing everything again.

#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBeamCore/Providers/LocalFileProvider.hpp"
#include "VaelBeamCore/S3/AWSSigV4Signer.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vael {
namespace {

// A local folder as a store that counts its listings and, when `holds`, keeps each listing of a
// chunk folder until a second one is under way (or 30 s have passed), so that listings the caller
// runs side by side are seen side by side. Its paths are the machine's own, absolute ones too.
class CountingStore final : public BeamStorageProvider {
public:
    explicit CountingStore(bool holds) : holds_(holds) {}
    std::string displayName() const override { return inner_.displayName(); }
    std::vector<BeamFileEntry> listDirectory(const std::string& path, std::stop_token stop) const override {
        const bool chunkFolder = holds_ && path.find("/chunks/") != std::string::npos;
        {
            std::unique_lock lock(mutex_);
            ++listings_[path];
            if (chunkFolder) {
                maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::seconds(30), [&] { return maxInFlight_ >= 2; });
            }
        }
        auto entries = inner_.listDirectory(path, stop);
        if (chunkFolder) {
            std::lock_guard lock(mutex_);
            --inFlight_;
        }
        return entries;
    }
    BeamDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& localURL,
                                    const BeamProgressCallback& onProgress, std::stop_token stop) const override {
        return inner_.downloadFile(remotePath, localURL, onProgress, stop);
    }
    void uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                    const std::optional<std::string>& sha256Hex, const BeamProgressCallback& onProgress,
                    std::stop_token stop) const override {
        inner_.uploadFile(localURL, remotePath, sha256Hex, onProgress, stop);
    }
    void createDirectory(const std::string& path, std::stop_token stop) const override {
        inner_.createDirectory(path, stop);
    }
    void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) const override {
        inner_.deleteItem(path, isDirectory, stop);
    }
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop) const override {
        inner_.renameItem(from, to, isDirectory, stop);
    }
    void testConnection(std::stop_token) const override {}
    bool replacesWholeOnUpload() const override { return true; }
    bool distinguishesAbsolutePaths() const override { return true; }
    int concurrentTransfersHint() const override { return 8; }

    std::map<std::string, int> listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    int maxInFlight() const {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }

private:
    const bool holds_;
    LocalFileProvider inner_{"Folder"};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::map<std::string, int> listings_;
    mutable int inFlight_ = 0;
    mutable int maxInFlight_ = 0;
};

std::string chunkID(int i) { return AWSSigV4Signer::sha256Hex(toBytes("chunk " + std::to_string(i))); }

TEST(RemoteRepositoryLookups, EightFirstLookupsListEachChunkFolderOnceAndSideBySide) {
    test::TempDir dir("vael-remote-lookups");
    std::set<std::string> folders;
    {
        RemoteRepositoryBackend writer(std::make_unique<CountingStore>(false), (dir / "vault").string());
        for (int i = 0; i < 40; ++i) {
            writer.writeChunk(chunkID(i), toBytes("sealed " + std::to_string(i)));
            folders.insert(chunkID(i).substr(0, 2));
        }
    }
    ASSERT_GE(folders.size(), 10u);
    auto store = std::make_unique<CountingStore>(true);
    CountingStore& counted = *store;
    RemoteRepositoryBackend vault(std::move(store), (dir / "vault").string());

    // Every worker of an audit asks at once; half of them ask for a chunk the vault lacks.
    std::vector<int> answers(8, -1);
    {
        std::vector<std::jthread> workers;
        for (int w = 0; w < 8; ++w)
            workers.emplace_back([&, w] { answers[std::size_t(w)] = vault.hasChunk(chunkID(w % 2 ? w : 1000 + w)); });
    }
    for (int w = 0; w < 8; ++w) EXPECT_EQ(answers[std::size_t(w)], w % 2 ? 1 : 0) << w;

    int chunkFolderListings = 0;
    for (const auto& [path, count] : counted.listings()) {
        if (path.find("/chunks/") == std::string::npos) continue;
        EXPECT_EQ(count, 1) << path;
        ++chunkFolderListings;
    }
    EXPECT_EQ(chunkFolderListings, int(folders.size()));
    EXPECT_GE(counted.maxInFlight(), 2) << "the folders were listed one after another";

    // The listing names every chunk once, whatever order the folders came back in.
    std::vector<std::string> listed;
    for (const auto& chunk : vault.listAllChunkIDs()) listed.push_back(chunk.sha256);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) expected.push_back(chunkID(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(std::filesystem::exists(dir / "vault" / RepositoryLayout::chunkPath(chunkID(0))));
}

}  // namespace
}  // namespace vael
