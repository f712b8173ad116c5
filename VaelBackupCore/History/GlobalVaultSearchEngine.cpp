/*
 * Folds manifests into one accumulator per matching path and turns these into sorted hits. Both
 * search overloads feed SearchFold::add, from one thread or several, and call finish once every
 * add has returned. Accumulators are spread over shards with a mutex each, while the path set of
 * the newest snapshot has its own. Ranks decide which record wins, so arrival order does not
 * matter.
 */
#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"

#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/History/HistoryFold.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace vael::GlobalVaultSearchEngine {
namespace {

using history::SnapshotRank;

// Trailing slashes are ignored: "a/b/" gives "b", and "/" gives itself. The result is a view into
// the argument.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// What is known of one path so far. The record is the one of the newest snapshot seen that matched.
struct Accum {
    SnapshotRank rank;
    std::string snapshotID;
    BackupFileRecord record;
    // Kept sorted so that addSHA finds a repeated hash by binary search.
    std::vector<std::string> distinctSHAs;  // sorted

    void addSHA(const std::string& sha) {
        auto it = std::lower_bound(distinctSHAs.begin(), distinctSHAs.end(), sha);
        if (it == distinctSHAs.end() || *it != sha) distinctSHAs.insert(it, sha);
    }
};

// Folds manifests in any order and from several threads: the newest-first walk is replaced by
// ranks, so the result is the same whichever manifest arrives first.
class SearchFold {
public:
    // Members are initialised in declaration order, and wildcard_ reads query_, so query_ must
    // stay declared first.
    SearchFold(std::string_view query, bool deletedOnly)
        : query_(text::lowercased(text::trimmed(query))),
          wildcard_(query_.find_first_of("*?") != std::string::npos),
          deletedOnly_(deletedOnly) {}

    void add(std::size_t index, const BackupSnapshotManifest& manifest) {
        const SnapshotRank rank{manifest.createdAt, index};
        // Runs even for a manifest without matches, since deletion is judged against the newest
        // snapshot of all.
        noteLatest(rank, manifest);

        // Matching and grouping happen without a lock, so each shard's mutex is taken at most once
        // per manifest.
        std::array<std::vector<const BackupFileRecord*>, shardCount> matches;
        for (const auto& record : manifest.files) {
            if (record.kind != BackupEntryKind::file || !matches_(record.relativePath)) continue;
            matches[shardOf(record.relativePath)].push_back(&record);
        }
        for (std::size_t s = 0; s < shardCount; ++s) {
            if (matches[s].empty()) continue;
            Shard& shard = shards_[s];
            std::lock_guard lock(shard.mutex);
            for (const BackupFileRecord* record : matches[s]) {
                auto it = shard.paths.find(std::string_view(record->relativePath));
                if (it == shard.paths.end()) {
                    Accum accum{rank, manifest.id, *record, {record->sha256}};
                    shard.paths.emplace(record->relativePath, std::move(accum));
                    continue;
                }
                Accum& accum = it->second;
                // The hash counts whatever the snapshot's age: an older manifest arriving late
                // adds its revision but leaves the newer record in place. A path repeated within
                // one manifest has an equal rank, so its first record stays.
                accum.addSHA(record->sha256);
                if (rank.newerThan(accum.rank)) {
                    accum.rank = rank;
                    accum.snapshotID = manifest.id;
                    accum.record = *record;
                }
            }
        }
    }

    // Takes no locks and moves data out of the accumulators, so it must run once, after all adds.
    std::vector<GlobalVaultSearchHit> finish(std::size_t limit) {
        std::vector<GlobalVaultSearchHit> hits;
        for (Shard& shard : shards_) {
            for (auto& [path, accum] : shard.paths) {
                // Only now is latestPaths_ final; filtering during add could test against a
                // snapshot that is later superseded.
                const bool existsInLatest = latestPaths_.contains(path);
                // Skipping every record of a path in the newest snapshot drops its whole accumulator.
                if (deletedOnly_ && existsInLatest) continue;
                GlobalVaultSearchHit hit;
                hit.relativePath = path;
                hit.fileName = std::string(lastComponent(accum.record.relativePath));
                hit.latestSnapshotID = std::move(accum.snapshotID);
                hit.latestSnapshotDate = accum.rank.createdAt;
                hit.latestSizeBytes = accum.record.sizeBytes;
                hit.existsInLatestSnapshot = existsInLatest;
                hit.revisionCount = static_cast<std::int64_t>(accum.distinctSHAs.size());
                hit.record = std::move(accum.record);
                hits.push_back(std::move(hit));
            }
        }
        // A path hashes to one shard and so appears once, which makes the path a complete
        // tie-break and hides the maps' own order.
        std::sort(hits.begin(), hits.end(), [](const GlobalVaultSearchHit& a, const GlobalVaultSearchHit& b) {
            if (a.existsInLatestSnapshot != b.existsInLatestSnapshot) return !a.existsInLatestSnapshot;
            if (a.latestSnapshotDate != b.latestSnapshotDate) return a.latestSnapshotDate > b.latestSnapshotDate;
            return a.relativePath < b.relativePath;
        });
        // Cut after sorting, so the limit drops the last-ranked hits.
        if (hits.size() > limit) hits.resize(limit);
        return hits;
    }

private:
    static constexpr std::size_t shardCount = 32;
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Accum, history::TransparentStringHash, std::equal_to<>> paths;
    };

    static std::size_t shardOf(std::string_view path) { return std::hash<std::string_view>{}(path) % shardCount; }

    // The query is already lowercase, so only the path is folded here: "report" finds
    // "Docs/Report.pdf".
    bool matches_(const std::string& path) const {
        if (query_.empty()) return true;
        const std::string lowerPath = text::lowercased(path);
        if (!wildcard_) return lowerPath.find(query_) != std::string::npos;
        const std::string lowerName = text::lowercased(lastComponent(path));
        return BackupExclusionMatcher::wildcardMatch(query_, lowerName) ||
               BackupExclusionMatcher::wildcardMatch(query_, lowerPath);
    }

    void noteLatest(const SnapshotRank& rank, const BackupSnapshotManifest& manifest) {
        std::lock_guard lock(latestMutex_);
        // A newer manifest replaces the whole set rather than adding to it, so paths of a
        // superseded snapshot do not linger.
        if (haveLatest_ && !rank.newerThan(latestRank_)) return;
        haveLatest_ = true;
        latestRank_ = rank;
        latestPaths_.clear();
        for (const auto& record : manifest.files)
            if (record.kind == BackupEntryKind::file) latestPaths_.insert(record.relativePath);
    }

    const std::string query_;
    const bool wildcard_;
    const bool deletedOnly_;
    std::array<Shard, shardCount> shards_;
    std::mutex latestMutex_;
    bool haveLatest_ = false;
    SnapshotRank latestRank_;
    // Owned copies, because a feed's manifest is gone after its visit.
    std::unordered_set<std::string> latestPaths_;
};

}  // namespace

std::vector<GlobalVaultSearchHit> search(std::string_view query, std::span<const BackupSnapshotManifest> manifests,
                                         bool deletedOnly, std::size_t limit) {
    SearchFold fold(query, deletedOnly);
    for (std::size_t i = 0; i < manifests.size(); ++i) fold.add(i, manifests[i]);
    return fold.finish(limit);
}

std::vector<GlobalVaultSearchHit> search(std::string_view query, const SnapshotManifestFeed& feed, bool deletedOnly,
                                         std::size_t limit) {
    SearchFold fold(query, deletedOnly);
    // The fold is captured by reference, which holds because forEachManifest returns only when its
    // threads have finished.
    forEachManifest(feed, [&](std::size_t index, const BackupSnapshotManifest& m) { fold.add(index, m); });
    return fold.finish(limit);
}

}  // namespace vael::GlobalVaultSearchEngine
