#pragma once
// What the backup-run tests share: a backend that passes every call to a real one except where a
// test steps in, a check that a vault's snapshots are whole, and small source-tree builders.

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/ForwardingRepositoryBackend.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <random>
#include <string>

namespace vael::test {

// Forwards everything; `before` runs ahead of each named call, with the call's number for that
// operation (from 1), and may throw or act on the run.
class HookedBackend final : public ForwardingRepositoryBackend {
public:
    using Hook = std::function<void(const std::string& operation, int call)>;

    explicit HookedBackend(std::unique_ptr<BackupRepositoryBackend> inner, Hook before = {})
        : ForwardingRepositoryBackend(std::move(inner)), before_(std::move(before)) {}

    void setHook(Hook before) { before_ = std::move(before); }
    int calls(const std::string& operation) const {
        std::lock_guard lock(mutex_);
        const auto found = counts_.find(operation);
        return found == counts_.end() ? 0 : found->second;
    }

    template <class F>
    decltype(auto) call(const std::string& operation, F&& f) const {
        int number = 0;
        {
            std::lock_guard lock(mutex_);
            number = ++counts_[operation];
        }
        if (before_) before_(operation, number);
        return f();
    }

    bool isInitialized() override { return call("isInitialized", [&] { return inner().isInitialized(); }); }
    RepositoryConfig readConfig() override { return call("readConfig", [&] { return inner().readConfig(); }); }
    bool writeConfig(const RepositoryConfig& c) override {
        return call("writeConfig", [&] { return inner().writeConfig(c); });
    }
    void replaceConfig(const RepositoryConfig& c) override { call("replaceConfig", [&] { inner().replaceConfig(c); }); }
    void writeConfigBackup(const RepositoryConfig& c) override {
        call("writeConfigBackup", [&] { inner().writeConfigBackup(c); });
    }
    void removeConfigBackup() override { call("removeConfigBackup", [&] { inner().removeConfigBackup(); }); }
    bool hasChunk(const std::string& id) override { return call("hasChunk", [&] { return inner().hasChunk(id); }); }
    void writeChunk(const std::string& id, ByteView d) override { call("writeChunk", [&] { inner().writeChunk(id, d); }); }
    Bytes readChunk(const std::string& id) override { return call("readChunk", [&] { return inner().readChunk(id); }); }
    void deleteChunk(const std::string& id) override { call("deleteChunk", [&] { inner().deleteChunk(id); }); }
    std::vector<RepositoryChunkInfo> listAllChunkIDs() override {
        return call("listAllChunkIDs", [&] { return inner().listAllChunkIDs(); });
    }
    void writeSnapshot(const std::string& id, ByteView d) override {
        call("writeSnapshot", [&] { inner().writeSnapshot(id, d); });
    }
    Bytes readSnapshot(const std::string& id) override {
        return call("readSnapshot", [&] { return inner().readSnapshot(id); });
    }
    void deleteSnapshot(const std::string& id) override { call("deleteSnapshot", [&] { inner().deleteSnapshot(id); }); }
    std::vector<std::string> listSnapshotIDs() override {
        return call("listSnapshotIDs", [&] { return inner().listSnapshotIDs(); });
    }
    void checkAvailableSpace(std::int64_t n) override { call("checkAvailableSpace", [&] { inner().checkAvailableSpace(n); }); }
    void acquireLock(const std::string& owner) override { call("acquireLock", [&] { inner().acquireLock(owner); }); }
    void refreshLock() override { call("refreshLock", [&] { inner().refreshLock(); }); }
    // Asked once per run, after the scan and before any file is read. With a hint set, the chunks
    // go through the run's own uploads, that many at once.
    bool writeChunksInBackground(std::size_t threads) override {
        return call("writeChunksInBackground", [&] { return !transfersHint_ && inner().writeChunksInBackground(threads); });
    }
    int concurrentTransfersHint() const override {
        return transfersHint_ ? int(*transfersHint_) : inner().concurrentTransfersHint();
    }
    void setConcurrentTransfersHint(std::size_t hint) { transfersHint_ = hint; }

private:
    Hook before_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> counts_;
    std::optional<std::size_t> transfersHint_;
};

inline void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reproducible bytes that do not compress, so files of a few hundred KiB span several chunks.
inline std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = char(random() & 0xff);
    return out;
}

// A plan over `sources` into a local folder, with the vault options tests usually want.
inline BackupPlan planFor(std::vector<std::string> sources, bool encrypted = false) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.name = "Test plan";
    plan.sourcePaths = std::move(sources);
    plan.encryptionEnabled = encrypted;
    plan.exclusionPresets.clear();
    plan.respectTimeMachineExclusions = false;
    return plan;
}

// Every manifest opens, every chunk it names is in the vault and matches its id, and every file's
// chunks give back its whole digest. Returns how many snapshots were checked.
inline int expectVaultWhole(const BackupEngine& engine, BackupRepositoryBackend& backend,
                            const std::optional<std::string>& passphrase) {
    const auto vault = engine.loadSnapshots(backend, passphrase);
    const BackupVaultSessionKey* key = vault.config.encryptionEnabled ? vault.session.get() : nullptr;
    for (const auto& manifest : vault.snapshots) {
        for (const auto& record : manifest.files) {
            if (record.kind != BackupEntryKind::file) continue;
            Sha256Hasher whole;
            for (const auto& chunk : record.chunks) {
                const Bytes plain = BackupVaultCrypto::openObject(backend.readChunk(chunk.sha256), "chunk:" + chunk.sha256, key);
                EXPECT_EQ(Sha256Hasher::hex(plain), chunk.sha256) << record.relativePath;
                EXPECT_EQ(std::int64_t(plain.size()), chunk.plainSize) << record.relativePath;
                whole.update(plain);
            }
            EXPECT_EQ(whole.finalHex(), record.sha256) << manifest.id << " " << record.relativePath;
        }
    }
    return int(vault.snapshots.size());
}

// The content of a stored file, put back together from its chunks.
inline std::string restoredContent(BackupRepositoryBackend& backend, const BackupFileRecord& record,
                                   const BackupVaultSessionKey* key) {
    std::string out;
    for (const auto& chunk : record.chunks) {
        const Bytes plain = BackupVaultCrypto::openObject(backend.readChunk(chunk.sha256), "chunk:" + chunk.sha256, key);
        out.append(plain.begin(), plain.end());
    }
    return out;
}

inline const BackupFileRecord* findRecord(const BackupSnapshotManifest& manifest, const std::string& path) {
    for (const auto& record : manifest.files)
        if (record.relativePath == path) return &record;
    return nullptr;
}

// The regular-file records of a manifest, the ones a later run may take over whole.
inline std::vector<BackupFileRecord> fileRecords(const BackupSnapshotManifest& manifest) {
    std::vector<BackupFileRecord> out;
    for (const auto& record : manifest.files)
        if (record.kind == BackupEntryKind::file) out.push_back(record);
    return out;
}

// A manifest as a reader decodes it from the vault (dates in whole seconds).
inline BackupSnapshotManifest storedManifest(const BackupEngine& engine, BackupRepositoryBackend& backend,
                                             const std::string& id,
                                             const std::optional<std::string>& passphrase = std::nullopt) {
    for (auto& manifest : engine.loadSnapshots(backend, passphrase).snapshots)
        if (manifest.id == id) return manifest;
    ADD_FAILURE() << "no snapshot " << id;
    return {};
}

template <class F>
BackupError::Case backupErrorCase(F&& f) {
    try {
        f();
    } catch (const BackupError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no BackupError thrown";
    return BackupError::Case::planNotFound;
}

}  // namespace vael::test
