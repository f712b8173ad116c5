// One backend object under calls from several threads at once, as the backup run's writer and
// readers make them: on every site, no write is lost or mixed with another and every read sees
// either nothing or the whole chunk.

#include "RepositorySites.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace vael {
namespace {

using test::RepositorySiteKind;

constexpr int threadCount = 4;
constexpr int chunksEach = 3;

// Ids overlap between neighbouring threads, so the same chunk is written twice at once.
std::string chunkID(int thread, int n) { return fmt::format("{:02x}{:062x}", n, (thread + n % 2) * 100 + n); }

Bytes contentOf(const std::string& id) {
    Bytes bytes(2000 + std::size_t(id[63]) * 7);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(id[i % id.size()] + i);
    return bytes;
}

class RepositoryParallel : public test::SiteTest {};

TEST_P(RepositoryParallel, ConcurrentCallsOnOneBackendLoseNothing) {
    auto vault = site_->backend();
    RepositoryConfig config;
    config.repositoryID = Uuid::random();
    config.kdfSaltBase64 = "c2FsdA==";
    ASSERT_TRUE(vault->writeConfig(config));

    std::vector<std::string> failures[threadCount];
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&, t] {
                auto& failed = failures[t];
                try {
                    for (int n = 0; n < chunksEach; ++n) {
                        const std::string id = chunkID(t, n);
                        const Bytes content = contentOf(id);
                        vault->writeChunk(id, content);
                        if (!vault->hasChunk(id)) failed.push_back("not there after writing: " + id);
                        if (vault->readChunk(id) != content) failed.push_back("read back differs: " + id);
                        // A neighbour's chunk is absent or whole, never partial.
                        const std::string other = chunkID((t + 1) % threadCount, n);
                        if (vault->hasChunk(other) && vault->readChunk(other) != contentOf(other))
                            failed.push_back("partial chunk seen: " + other);
                    }
                    vault->listAllChunkIDs();
                } catch (const std::exception& e) {
                    failed.push_back(e.what());
                }
            });
    }
    for (const auto& failed : failures) EXPECT_EQ(failed, std::vector<std::string>{});

    vault->writeSnapshot("20260301-100000-parallel", toBytes("manifest"));
    std::vector<std::string> expected;
    for (int t = 0; t < threadCount; ++t)
        for (int n = 0; n < chunksEach; ++n) expected.push_back(chunkID(t, n));
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

    auto reader = site_->backend();
    std::vector<std::string> listed;
    for (const auto& info : reader->listAllChunkIDs()) {
        listed.push_back(info.sha256);
        EXPECT_EQ(info.storedBytes, std::int64_t(contentOf(info.sha256).size())) << info.sha256;
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    for (const auto& id : expected) EXPECT_EQ(reader->readChunk(id), contentOf(id)) << id;
}

INSTANTIATE_TEST_SUITE_P(RepositoryOn, RepositoryParallel,
                         ::testing::Values(RepositorySiteKind::local, RepositorySiteKind::sftp, RepositorySiteKind::s3),
                         [](const auto& info) { return test::siteName(info.param); });

}  // namespace
}  // namespace vael
