#pragma once
// The large vault the history and command-line benchmarks run over: N snapshots of about M files
// each, sealed the way a backup run stores manifests. Successive snapshots change about 1% of the
// files and add and remove about 0.2%; files above 1 MiB span several chunks. Only manifests are
// written: the operations measured never read a chunk. The same seed gives the same vault.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vael::bench {

struct LargeVaultShape {
    int snapshots = 100;
    int files = 100000;

    // Multiplies both counts, keeping at least one snapshot of ten files.
    void scale(double factor) {
        snapshots = std::max(1, static_cast<int>(snapshots * factor));
        files = std::max(10, static_cast<int>(files * factor));
    }
};

namespace detail {

inline std::string digestText(std::mt19937_64& random) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < 64; i += 16) {
        std::uint64_t v = random();
        for (std::size_t k = 0; k < 16; ++k, v >>= 4) out[i + k] = hexDigits[v & 15];
    }
    return out;
}

inline BackupFileRecord makeFile(std::uint64_t serial, std::mt19937_64& random) {
    static constexpr std::array<const char*, 10> extensions{"txt", "jpg", "PNG",  "pdf", "log",
                                                            "swift", "json", "md", "mov", "zip"};
    BackupFileRecord r;
    r.relativePath = fmt::format("Home/dir{:02}/sub{:02}/file{}.{}", serial % 100, (serial / 100) % 20, serial,
                                 extensions[serial % extensions.size()]);
    r.kind = BackupEntryKind::file;
    r.sizeBytes = static_cast<std::int64_t>(1000 + random() % 3'000'000);
    r.modifiedAt = Date{} + std::chrono::seconds(1'700'000'000 + serial);
    r.inode = serial;
    r.sha256 = digestText(random);
    const int chunkCount = 1 + static_cast<int>(r.sizeBytes / 1'048'576);
    for (int c = 0; c < chunkCount; ++c) {
        const std::int64_t plain = r.sizeBytes / chunkCount;
        r.chunks.push_back({c == 0 && chunkCount == 1 ? r.sha256 : digestText(random), plain, plain * 9 / 10 + 28});
    }
    return r;
}

}  // namespace detail

// Writes the snapshots "snap-0000", "snap-0001", … of plan "Bench" into an initialised vault,
// sealed with `sessionKey` (null for a vault without encryption). `onManifest` sees each manifest's
// JSON size in bytes as it is written.
inline void generateLargeVault(BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                               const LargeVaultShape& shape,
                               const std::function<void(int snapshot, std::size_t jsonBytes)>& onManifest = {}) {
    std::mt19937_64 random(42);
    std::vector<BackupFileRecord> files;
    std::uint64_t serial = 0;
    for (; serial < static_cast<std::uint64_t>(shape.files); ++serial) files.push_back(detail::makeFile(serial, random));
    const Uuid planID = Uuid::random();
    const bool encrypted = sessionKey != nullptr;
    for (int s = 0; s < shape.snapshots; ++s) {
        if (s > 0) {
            const std::size_t churn = std::max<std::size_t>(1, files.size() / 100);
            for (std::size_t k = 0; k < churn; ++k) {
                auto& f = files[random() % files.size()];
                f.sha256 = detail::digestText(random);
                f.sizeBytes += 17;
                f.chunks = {{f.sha256, f.sizeBytes, f.sizeBytes * 9 / 10 + 28}};
            }
            const std::size_t turnover = std::max<std::size_t>(1, files.size() / 500);
            for (std::size_t k = 0; k < turnover; ++k) {
                files.erase(files.begin() + static_cast<std::ptrdiff_t>(random() % files.size()));
                files.push_back(detail::makeFile(serial++, random));
            }
        }
        BackupSnapshotManifest m;
        m.createdAt = Date{} + std::chrono::seconds(1'760'000'000 + s * 3600);
        m.id = fmt::format("snap-{:04}", s);
        m.planID = planID;
        m.planName = "Bench";
        m.encryptionEnabled = encrypted;
        m.compression = BackupCompressionKind::lz4;
        for (const auto& f : files) m.totalLogicalBytes += f.sizeBytes;
        m.totalFileCount = static_cast<std::int64_t>(files.size());
        m.files = files;
        const std::string text = json::encodeCompact(m.toJson());
        backend.writeSnapshot(m.id, BackupVaultCrypto::sealObject(toBytes(text), BackupVaultCrypto::snapshotObjectID(m.id),
                                                                  BackupCompressionKind::lz4, "", sessionKey, encrypted));
        if (onManifest) onManifest(s, text.size());
    }
}

}  // namespace vael::bench
