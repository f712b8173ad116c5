/*
 * Pairs vanished records with new files in two passes: by inode first, which reads nothing, then
 * by size and SHA-256 for whatever is left. Both passes mark what they pair, so a record or a file
 * enters at most one pair. The returned views point into the records' own path strings, so the
 * records must outlive the result.
 */
#include "VaelBackupCore/Engine/MovedFileFinder.hpp"

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/AsciiText.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace vael::MovedFileFinder {
namespace {

constexpr std::size_t readBlockBytes = 1 << 20;

// The SHA-256 of the whole file, as the vault records it; nullopt when it cannot be read.
std::optional<std::string> contentDigest(platform::FileSystem& fileSystem, const std::filesystem::path& file,
                                         std::stop_token stop) {
    try {
        const auto in = fileSystem.openForReading(file, {.noFollow = true, .nonBlocking = true});
        Sha256Hasher hasher;
        std::vector<std::uint8_t> block(readBlockBytes);
        for (;;) {
            // Asked before each block, so a stop waits for at most one block of 1 MiB to be read
            // and hashed.
            if (stop.stop_requested()) throw OperationCancelled();
            const std::size_t got = in->read(block);
            hasher.update(ByteView(block.data(), got));
            // A block that is not filled counts as the end of the file. A file of exactly 2 MiB
            // therefore takes three reads, the last of 0 bytes.
            if (got < block.size()) return hasher.finalHex();
        }
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// Serves one search: run() moves the result out, and the spans and references it holds belong to
// the caller.
class Pairing {
public:
    Pairing(std::span<const BackupFileRecord* const> gone, std::span<const ScannedEntry* const> arrived,
            const Options& options, platform::FileSystem& fileSystem, std::stop_token stop)
        : gone_(gone),
          arrived_(arrived),
          options_(options),
          fileSystem_(fileSystem),
          stop_(std::move(stop)),
          goneTaken_(gone.size()),
          arrivedTaken_(arrived.size()),
          goneDigests_(gone.size()) {}

    std::unordered_set<std::string_view> run() {
        pairByInode();
        pairByContent();
        return std::move(paired_);
    }

private:
    bool enough() const { return options_.enough && options_.enough(paired_.size()); }

    void pair(std::size_t goneIndex, std::size_t arrivedIndex) {
        goneTaken_[goneIndex] = arrivedTaken_[arrivedIndex] = true;
        paired_.insert(gone_[goneIndex]->relativePath);
    }

    void pairByInode() {
        std::unordered_multimap<std::uint64_t, std::size_t> byInode;
        // Inode 0 counts as unknown and stays out of the map. Hard links share an inode, hence a
        // multimap.
        for (std::size_t i = 0; i < gone_.size(); ++i)
            if (gone_[i]->inode != 0) byInode.emplace(gone_[i]->inode, i);
        if (byInode.empty()) return;
        for (std::size_t j = 0; j < arrived_.size(); ++j) {
            const auto [first, last] = byInode.equal_range(arrived_[j]->inode);
            for (auto it = first; it != last; ++it) {
                // An inode number can be reused after a deletion, so an equal inode alone proves
                // nothing; isUnchanged must agree as well.
                if (goneTaken_[it->second] ||
                    !BackupEngine::isUnchanged(*arrived_[j], *gone_[it->second], options_.statusTrustedBefore))
                    continue;
                pair(it->second, j);
                // One new file explains one record: of two vanished hard links with one new path,
                // the second stays unpaired here.
                break;
            }
        }
    }

    void pairByContent() {
        std::unordered_map<std::int64_t, std::vector<std::size_t>> goneBySize;
        for (std::size_t i = 0; i < gone_.size(); ++i)
            if (!goneTaken_[i]) goneBySize[gone_[i]->sizeBytes].push_back(i);
        std::vector<std::size_t> candidates;
        // A new file whose size no unpaired record has cannot match, so it is never read.
        for (std::size_t j = 0; j < arrived_.size(); ++j)
            if (!arrivedTaken_[j] && goneBySize.contains(arrived_[j]->sizeBytes)) candidates.push_back(j);
        std::sort(candidates.begin(), candidates.end(),
                  [&](std::size_t a, std::size_t b) { return arrived_[a]->sizeBytes < arrived_[b]->sizeBytes; });
        for (const std::size_t j : candidates) {
            if (enough()) return;
            std::vector<std::size_t>& sameSize = goneBySize[arrived_[j]->sizeBytes];
            // Earlier pairs may have used up this size. With one vanished record of 500 bytes and
            // three new copies, the first match empties the list and the other copies are not
            // read.
            if (sameSize.empty()) continue;
            const auto digest = contentDigest(fileSystem_, arrived_[j]->fullURL, stop_);
            if (!digest) continue;
            // A record without a known digest yields an empty string, which never equals a
            // computed digest.
            const auto match =
                std::find_if(sameSize.begin(), sameSize.end(), [&](std::size_t i) { return goneDigest(i) == *digest; });
            if (match == sameSize.end()) continue;
            pair(*match, j);
            sameSize.erase(match);
        }
    }

    // The recorded digest in lower case, else that of the content where it still is; empty when
    // neither is known.
    const std::string& goneDigest(std::size_t i) {
        // No value means not looked up yet; an empty string means looked up and unknown.
        std::optional<std::string>& known = goneDigests_[i];
        if (known) return *known;
        const BackupFileRecord& record = *gone_[i];
        if (!record.sha256.empty()) {
            known = text::asciiLowercased(record.sha256);
        } else {
            const std::filesystem::path location = options_.contentOf ? options_.contentOf(record) : "";
            known = location.empty() ? std::nullopt : contentDigest(fileSystem_, location, stop_);
            // Stores the failure too, so an unreadable file is not opened again for the next
            // candidate of its size.
            if (!known) known.emplace();
        }
        return *known;
    }

    std::span<const BackupFileRecord* const> gone_;
    std::span<const ScannedEntry* const> arrived_;
    const Options& options_;
    platform::FileSystem& fileSystem_;
    std::stop_token stop_;
    std::vector<bool> goneTaken_;
    std::vector<bool> arrivedTaken_;
    std::vector<std::optional<std::string>> goneDigests_;
    std::unordered_set<std::string_view> paired_;
};

}  // namespace

std::unordered_set<std::string_view> findMoved(std::span<const BackupFileRecord* const> gone,
                                               std::span<const ScannedEntry* const> arrived, const Options& options,
                                               platform::FileSystem& fileSystem, std::stop_token stop) {
    return Pairing(gone, arrived, options, fileSystem, std::move(stop)).run();
}

}  // namespace vael::MovedFileFinder
