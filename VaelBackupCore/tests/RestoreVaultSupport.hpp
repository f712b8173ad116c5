#pragma once
// Vaults for the restore and maintenance tests, filled the way a backup run fills them: the
// sources are walked, each file is cut by the vault's chunker, each chunk and the manifest are
// sealed under their object ids and written through the backend.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vael::test {

struct TestVault {
    std::unique_ptr<BackupRepositoryBackend> backend;
    RepositoryConfig config;
    std::shared_ptr<BackupVaultSessionKey> key;
    bool encrypted = true;

    const BackupVaultSessionKey* sessionKey() const { return encrypted ? key.get() : nullptr; }
};

// A vault that takes its time: every chunk or manifest read moves `clock` on by `perRead`, so
// progress that is paced by the clock moves while an operation reads.
class SlowReads final : public ForwardingRepositoryBackend {
public:
    SlowReads(std::unique_ptr<BackupRepositoryBackend> inner, ManualClock& clock, std::chrono::nanoseconds perRead)
        : ForwardingRepositoryBackend(std::move(inner)), clock_(clock), perRead_(perRead) {}

    Bytes readChunk(const std::string& sha256) override {
        clock_.advance(perRead_);
        return inner().readChunk(sha256);
    }
    Bytes readSnapshot(const std::string& id) override {
        clock_.advance(perRead_);
        return inner().readSnapshot(id);
    }

private:
    ManualClock& clock_;
    const std::chrono::nanoseconds perRead_;
};

// Small chunker sizes, so a file of a few tens of kilobytes spans several chunks.
TestVault createVault(std::unique_ptr<BackupRepositoryBackend> backend, bool encrypted = true);

// One snapshot of `sources`, stored in the vault and returned as the run would record it.
BackupSnapshotManifest backUp(TestVault& vault, const std::vector<std::filesystem::path>& sources,
                              const std::string& planName = "Plan");

// Seals and stores a manifest as it stands (also a forged one).
void storeManifest(TestVault& vault, const BackupSnapshotManifest& manifest);
BackupSnapshotManifest loadManifest(TestVault& vault, const std::string& id);

// Stores `content` as chunks; returns the record of a regular file at `relativePath` holding it.
BackupFileRecord storeFile(TestVault& vault, const std::string& relativePath, const std::string& content,
                           std::int64_t sourceRootIndex = 0);

// The path of a stored chunk relative to the vault root.
std::string chunkItemPath(const std::string& sha256);

// Flips one byte in the middle of a stored chunk, through the backend.
void flipByteInChunk(TestVault& vault, const std::string& sha256);

}  // namespace vael::test
