/*
 * Adds up what a vault holds from its manifests alone. Each manifest passes once through the
 * fold's `add`, which may run on several threads: its chunk references go into tables that keep
 * one stored size per distinct id, and the newest manifest by date also has its files grouped by
 * folder and by extension. `finish` then sums the tables and keeps the largest groups; it takes no
 * lock, so each `add` must have returned before it runs. Both `analyze` functions drive this same
 * fold, one from a span in a plain loop, the other through a feed.
 */
#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"

#include "VaelBackupCore/History/HistoryFold.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace vael {

// 1000 logical bytes stored as 250 give 75. Stored as 1200 they would give -20, which is reported
// as 0. The first test also keeps the division from a zero divisor.
double VaultStorageBucket::savingsPercent() const {
    if (logicalBytes < 1) return 0;
    const double saved = static_cast<double>(logicalBytes - storedBytes) / static_cast<double>(logicalBytes) * 100.0;
    return saved < 0 ? 0 : saved;
}

// Compares all snapshots' logical bytes with chunks counted once. Three snapshots of 100 bytes
// over 120 stored bytes give (300 - 120) / 300, so 60.
double VaultAnalyticsReport::overallDedupRatio() const {
    if (totalLogicalAcrossAllSnapshots < 1) return 0;
    const double saved = static_cast<double>(totalLogicalAcrossAllSnapshots - totalPhysicalStoredBytes) /
                         static_cast<double>(totalLogicalAcrossAllSnapshots) * 100.0;
    return saved < 0 ? 0 : saved;
}

namespace VaultSpaceAnalyzer {
namespace {

using history::SnapshotRank;

// Chunk ids are nearly always 64 hex digits: those are kept as 32 bytes, which halves the memory
// of the largest table and makes upper and lower case meet. Any other id keeps its lower-cased text.
struct DigestKey {
    std::array<std::uint8_t, 32> bytes{};
    bool operator==(const DigestKey&) const = default;
};
struct DigestKeyHash {
    // The bytes of a digest are already evenly spread, so the leading ones serve as the hash
    // without mixing. They are copied because the array need not be aligned for a size_t.
    std::size_t operator()(const DigestKey& k) const noexcept {
        std::size_t h;
        std::memcpy(&h, k.bytes.data(), sizeof h);
        return h;
    }
};

// Gives -1 for anything but a hex digit, which digestKey tests before it joins two digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one byte: "A3" and "a3" both give 10 << 4 | 3, which is 163. A wrong length or a
// single other character gives nullopt, and the caller then keys the chunk by its text.
std::optional<DigestKey> digestKey(std::string_view sha) {
    if (sha.size() != 64) return std::nullopt;
    DigestKey key;
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hexValue(sha[2 * i]);
        const int lo = hexValue(sha[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return key;
}

// The first stored size met in input order: manifest order, then reference position. The
// manifest's order is a rank whose date is left at its zero value when position alone counts.
struct FirstSize {
    SnapshotRank order;
    std::int64_t storedSize = 0;
};

struct BucketSums {
    std::int64_t count = 0;
    std::int64_t logical = 0;
    std::int64_t stored = 0;
};
using BucketMap = std::unordered_map<std::string, BucketSums>;

std::vector<VaultStorageBucket> top(const BucketMap& buckets) {
    std::vector<VaultStorageBucket> out;
    out.reserve(buckets.size());
    for (const auto& [name, sums] : buckets) out.push_back({name, sums.count, sums.logical, sums.stored});
    // Equal sizes are ordered by name. Without that, the order of the hash map would decide which
    // of them appear and where.
    std::sort(out.begin(), out.end(), [](const VaultStorageBucket& a, const VaultStorageBucket& b) {
        return a.logicalBytes != b.logicalBytes ? a.logicalBytes > b.logicalBytes : a.name < b.name;
    });
    if (out.size() > topBucketCount) out.resize(topBucketCount);
    return out;
}

// Each shard's mutex guards its own table, and `mutex_` guards the remaining members. No method
// holds two of these locks at once, so threads in `add` cannot block each other for good.
class AnalyticsFold {
public:
    // `order` places the manifest for the first stored sizes; see FirstSize.
    void add(std::size_t index, const SnapshotRank& order, const BackupSnapshotManifest& manifest) {
        // Grouped by shard first, so each shard's lock is taken once per manifest.
        std::array<std::vector<std::pair<DigestKey, std::int64_t>>, shardCount> digests;
        std::vector<std::pair<std::string, std::int64_t>> others;
        for (const auto& record : manifest.files) {
            for (const auto& chunk : record.chunks) {
                if (auto key = digestKey(chunk.sha256))
                    digests[DigestKeyHash{}(*key) % shardCount].emplace_back(*key, chunk.storedSize);
                else
                    others.emplace_back(text::lowercased(chunk.sha256), chunk.storedSize);
            }
        }
        for (std::size_t s = 0; s < shardCount; ++s) {
            if (digests[s].empty()) continue;
            std::lock_guard lock(shards_[s].mutex);
            // The sizes go in by reference order within the manifest, which `remember` relies on
            // for repeated ids.
            for (const auto& [key, size] : digests[s]) remember(shards_[s].chunks, key, order, size);
        }
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, size] : others) remember(otherChunks_, key, order, size);
            ++totalSnapshots_;
            totalLogical_ += manifest.totalLogicalBytes;
            // Older manifests stop here, already counted in the totals. The comparison uses the
            // real date even when `order` carries a zero one. The rank is claimed before the
            // grouping, so that other threads can skip that work for older manifests.
            if (haveNewest_ && !SnapshotRank{manifest.createdAt, index}.newerThan(newestRank_)) return;
            haveNewest_ = true;
            newestRank_ = {manifest.createdAt, index};
        }
        // Done without the lock, since it walks every file record and would hold up the other
        // threads.
        auto [folders, extensions] = breakdown(manifest);
        std::lock_guard lock(mutex_);
        // A newer manifest may have been broken down meanwhile on another thread.
        if (newestRank_.createdAt == manifest.createdAt && newestRank_.inputIndex == index) {
            folders_ = std::move(folders);
            extensions_ = std::move(extensions);
            newestID_ = manifest.id;
            newestCreatedAt_ = manifest.createdAt;
            newestFiles_ = manifest.totalFileCount;
            newestLogical_ = manifest.totalLogicalBytes;
        }
    }

    // With no manifest added, the report keeps zero totals, an empty id and empty lists.
    VaultAnalyticsReport finish() {
        VaultAnalyticsReport report;
        report.totalSnapshots = totalSnapshots_;
        report.totalLogicalAcrossAllSnapshots = totalLogical_;
        for (const auto& shard : shards_) {
            report.totalUniqueChunks += static_cast<std::int64_t>(shard.chunks.size());
            // The table holds one entry per distinct id, so a chunk used by many files or
            // snapshots adds its size once.
            for (const auto& [key, first] : shard.chunks) report.totalPhysicalStoredBytes += first.storedSize;
        }
        report.totalUniqueChunks += static_cast<std::int64_t>(otherChunks_.size());
        for (const auto& [key, first] : otherChunks_) report.totalPhysicalStoredBytes += first.storedSize;
        report.topFolders = top(folders_);
        report.topExtensions = top(extensions_);
        report.newestSnapshotID = newestID_;
        report.newestSnapshotCreatedAt = newestCreatedAt_;
        report.newestSnapshotFileCount = newestFiles_;
        report.newestSnapshotLogicalBytes = newestLogical_;
        return report;
    }

private:
    static constexpr std::size_t shardCount = 32;

    // The caller holds the lock of `map`. Manifests may arrive in any order: if position 5 brings
    // size 40 and position 2 later brings 50 under equal dates, 50 replaces it. Repeats within one
    // manifest have the same rank, so the first stays.
    template <class Map, class Key>
    static void remember(Map& map, const Key& key, const SnapshotRank& order, std::int64_t size) {
        auto [it, inserted] = map.try_emplace(key, FirstSize{order, size});
        if (!inserted && order.newerThan(it->second.order)) it->second = {order, size};
    }

    static std::pair<BucketMap, BucketMap> breakdown(const BackupSnapshotManifest& manifest) {
        BucketMap folders;
        BucketMap extensions;
        for (const auto& record : manifest.files) {
            // Other kinds of entry are left out of the groups, though `add` still counts any
            // chunks they refer to.
            if (record.kind != BackupEntryKind::file) continue;
            std::int64_t stored = 0;
            for (const auto& chunk : record.chunks) stored += chunk.storedSize;
            // Each file counts once in both maps. The two pointers lead into different maps, so
            // adding an entry to one cannot disturb the other.
            for (BucketSums* sums : {&folders[folderKey(record.relativePath)], &extensions[extensionKey(record.relativePath)]}) {
                sums->count += 1;
                sums->logical += record.sizeBytes;
                sums->stored += stored;
            }
        }
        return {std::move(folders), std::move(extensions)};
    }

    struct Shard {
        std::mutex mutex;
        std::unordered_map<DigestKey, FirstSize, DigestKeyHash> chunks;
    };
    std::array<Shard, shardCount> shards_;
    std::mutex mutex_;
    std::unordered_map<std::string, FirstSize> otherChunks_;
    std::int64_t totalSnapshots_ = 0;
    std::int64_t totalLogical_ = 0;
    // Tells an unset `newestRank_` from a real one, so the first manifest is taken whatever its
    // date.
    bool haveNewest_ = false;
    SnapshotRank newestRank_;
    BucketMap folders_;
    BucketMap extensions_;
    std::string newestID_;
    Date newestCreatedAt_{};
    std::int64_t newestFiles_ = 0;
    std::int64_t newestLogical_ = 0;
};

}  // namespace

// At most two leading folders form the key: "a/b/c/d.txt" gives "a/b", "a/b/d.txt" also "a/b",
// "a/d.txt" gives "a" and "d.txt" gives "(Root)". The third piece is never used; it only shows
// that the second one is a folder.
std::string folderKey(std::string_view relativePath) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= relativePath.size() && pieces.size() < 3) {
        // Without a further slash the piece runs to the end of the path, and `start` then passes
        // the size, which ends the loop. Empty pieces are skipped, so "/a//d.txt" gives "a" as
        // well.
        const auto slash = std::min(relativePath.find('/', start), relativePath.size());
        if (slash > start) pieces.push_back(relativePath.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.size() >= 3) return std::string(pieces[0]) + "/" + std::string(pieces[1]);
    if (pieces.size() == 2) return std::string(pieces[0]);
    return "(Root)";
}

// The text after the last "." of the last component; a name without a dot, or ending in one, has none.
std::string extensionKey(std::string_view relativePath) {
    while (!relativePath.empty() && relativePath.back() == '/') relativePath.remove_suffix(1);
    // Looking only at the last component keeps a dot in a folder name out: "a.d/readme" has no
    // extension.
    const auto slash = relativePath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
    // The last dot counts, so "x.tar.GZ" gives ".gz". A leading dot counts too: ".profile" gives
    // ".profile".
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return "(no ext)";
    return "." + text::lowercased(name.substr(dot + 1));
}

VaultAnalyticsReport analyze(std::span<const BackupSnapshotManifest> snapshots) {
    AnalyticsFold fold;
    // The zero date leaves the position to decide which stored size is first; the newest snapshot
    // is still found by its own date.
    for (std::size_t i = 0; i < snapshots.size(); ++i) fold.add(i, SnapshotRank{Date{}, i}, snapshots[i]);
    return fold.finish();
}

VaultAnalyticsReport analyze(const SnapshotManifestFeed& feed) {
    AnalyticsFold fold;
    forEachManifest(feed, [&](std::size_t index, const BackupSnapshotManifest& m) {
        // A feed marked newest first by date ranks sizes by the real dates, with the index to
        // settle equal ones. The index is the place in the feed rather than the order of arrival,
        // so the result does not depend on which manifest is decoded first.
        fold.add(index, SnapshotRank{feed.newestFirstByDate ? m.createdAt : Date{}, index}, m);
    });
    return fold.finish();
}

}  // namespace VaultSpaceAnalyzer
}  // namespace vael
