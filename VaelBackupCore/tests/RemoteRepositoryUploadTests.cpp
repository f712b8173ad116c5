// Chunk uploads into an object store running side by side on the kit's HTTP client, whose
// connections are kept for later requests: each upload's failure stays its own.

#include "BackupErrorCapture.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBeamCore/S3/AWSSigV4Signer.hpp"
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "testsupport/LoopbackHttpServer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vael {
namespace {

// The vault "vault" in bucket "b" of the object store at `endpoint`.
RemoteRepositoryBackend vaultOn(const std::string& endpoint) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = "Bucket";
    p.kind = ConnectionProtocolKind::s3Compatible;
    p.endpointURL = endpoint;
    p.bucket = "b";
    p.accessKeyID = "key";
    p.region = "us-east-1";
    p.usePathStyleAddressing = true;
    return RemoteRepositoryBackend(std::make_unique<S3R2StorageProvider>(p, "secret", std::make_shared<HttpSession>()),
                                   "vault");
}

// An object store on the loopback server that keeps what it is sent by path, and refuses the
// uploads of the keys it is told to.
class RefusingStore : public test::LoopbackHttpServer {
public:
    RefusingStore() {
        server().Put(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (refused_.contains(req.path)) {
                res.status = 500;
                res.set_content("<Error><Code>InternalError</Code><Message>disk trouble</Message></Error>",
                                "application/xml");
                return;
            }
            stored_[req.path] = req.body;
        });
    }
    ~RefusingStore() override { stopServing(); }

    void refuse(const std::string& path) {
        std::lock_guard lock(mutex_);
        refused_.insert(path);
    }
    void accept(const std::string& path) {
        std::lock_guard lock(mutex_);
        refused_.erase(path);
    }
    std::map<std::string, std::string> stored() {
        std::lock_guard lock(mutex_);
        return stored_;
    }

    RemoteRepositoryBackend vault() const { return vaultOn(endpoint()); }

private:
    std::mutex mutex_;
    std::set<std::string> refused_;
    std::map<std::string, std::string> stored_;
};

std::string chunkID(int i) { return AWSSigV4Signer::sha256Hex(toBytes(std::to_string(i))); }
std::string storedPath(const std::string& id) { return "/b/vault/" + RepositoryLayout::chunkPath(id); }

TEST(RemoteRepositoryUploads, ConcurrentUploadsFailOnlyTheRefusedChunkAndNameIt) {
    RefusingStore store;
    auto vault = store.vault();
    constexpr int count = 24;
    const std::string refusedID = chunkID(9);
    constexpr std::size_t inFlight = 6;  // fewer than the test server's threads
    store.refuse(storedPath(refusedID));

    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> contents;
        for (int i = 0; i < count; ++i) contents.push_back(std::string(3000 + 211 * i, char('A' + i)) + std::to_string(round));
        // Each uploader takes the next chunk; what each upload threw is kept by chunk.
        std::vector<std::exception_ptr> failures(count);
        std::atomic<int> next = 0;
        std::vector<std::future<void>> uploaders;
        for (std::size_t u = 0; u < inFlight; ++u)
            uploaders.push_back(std::async(std::launch::async, [&] {
                for (int i = next++; i < count; i = next++) {
                    try {
                        vault.writeChunk(chunkID(i), toBytes(contents[i]));
                    } catch (...) {
                        failures[i] = std::current_exception();
                    }
                }
            }));
        for (auto& uploader : uploaders) uploader.get();
        for (int i = 0; i < count; ++i) {
            if (chunkID(i) != refusedID) {
                EXPECT_FALSE(failures[i]) << "chunk " << i << ", round " << round;
                continue;
            }
            ASSERT_TRUE(failures[i]);
            const BackupError error = test::backupErrorOf([&] { std::rethrow_exception(failures[i]); });
            EXPECT_EQ(error.errorCase(), BackupError::Case::ioFailed);
            EXPECT_NE(std::string(error.what()).find(refusedID), std::string::npos) << error.what();
            for (int other = 0; other < count; ++other) {
                if (other == i) continue;
                EXPECT_EQ(std::string(error.what()).find(chunkID(other)), std::string::npos) << error.what();
            }
        }
        const auto stored = store.stored();
        EXPECT_FALSE(stored.contains(storedPath(refusedID)));
        for (int i = 0; i < count; ++i) {
            if (chunkID(i) == refusedID) continue;
            const auto it = stored.find(storedPath(chunkID(i)));
            ASSERT_NE(it, stored.end()) << "chunk " << i;
            EXPECT_EQ(it->second, contents[i]) << "chunk " << i << " holds another upload's bytes";
        }
    }

    // The connections the failed uploads ran on carry the next uploads.
    store.accept(storedPath(refusedID));
    vault.writeChunk(refusedID, toBytes("now stored"));
    EXPECT_EQ(store.stored().at(storedPath(refusedID)), "now stored");
}

// Two programs taking one vault's lock at once: the other one's record replaced ours and was
// removed again (its holder done) before any read here saw it. The lock is free then, and shows
// no record, as it may while ours is still on its way: it is taken, not waited on for the store's
// whole read-back patience and then failed as an error of the store.
TEST(RemoteRepositoryUploads, ALockRecordReplacedAndRemovedBeforeItShowsTakesTheFreeLock) {
    // An object store whose first upload of the lock record is lost to the other program.
    class RacedStore : public test::LoopbackHttpServer {
    public:
        RacedStore() {
            server().Put(".*", [this](const httplib::Request& req, httplib::Response&) {
                std::lock_guard lock(mutex_);
                if (req.path == "/b/vault/lock.json" && lockUploads_++ == 0) return;
                stored_[req.path] = req.body;
            });
            server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(mutex_);
                if (req.path == "/b" || req.path == "/b/") {
                    // A listing of the objects right below the prefix asked for.
                    const std::string prefix = req.get_param_value("prefix");
                    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name>";
                    for (const auto& [path, body] : stored_) {
                        const std::string key = path.substr(3);
                        if (!key.starts_with(prefix) || key.find('/', prefix.size()) != std::string::npos) continue;
                        xml += fmt::format("<Contents><Key>{}</Key><Size>{}</Size><LastModified>2026-01-01T00:00:00.000Z"
                                           "</LastModified><ETag>\"e\"</ETag></Contents>",
                                           key, body.size());
                    }
                    res.set_content(xml + "<IsTruncated>false</IsTruncated></ListBucketResult>", "application/xml");
                    return;
                }
                if (const auto it = stored_.find(req.path); it != stored_.end()) {
                    res.set_content(it->second, "application/octet-stream");
                    return;
                }
                res.status = 404;
                res.set_content("<Error><Code>NoSuchKey</Code><Message>none</Message></Error>", "application/xml");
            });
        }
        ~RacedStore() override { stopServing(); }
        int lockUploads() {
            std::lock_guard lock(mutex_);
            return lockUploads_;
        }
        RemoteRepositoryBackend vault() const { return vaultOn(endpoint()); }

    private:
        std::mutex mutex_;
        int lockUploads_ = 0;
        std::map<std::string, std::string> stored_;
    } store;
    auto vault = store.vault();
    const auto started = std::chrono::steady_clock::now();
    vault.acquireLock("run");
    EXPECT_LT(std::chrono::steady_clock::now() - started, RemoteRepositoryBackend::lockReadBackPatience / 2);
    EXPECT_GE(store.lockUploads(), 2);
    ASSERT_TRUE(vault.lockRecord());
    EXPECT_EQ(vault.lockRecord()->owner, "run");
    vault.releaseLock();
}

}  // namespace
}  // namespace vael
