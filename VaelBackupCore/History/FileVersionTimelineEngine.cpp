/*
 * Works out the revisions of one path across snapshots and compares two texts line by line. Both
 * versions overloads collect one Sighting per snapshot holding the path and pass them to timeline,
 * which orders them and folds repeats. computeLineDiff cuts its texts into views, numbers the
 * lines through one shared map and aligns whatever the common start and end leave over. Nothing
 * survives a call; only the feed overload shares state between threads, a list behind a local
 * mutex.
 */
#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace vael {

std::string_view rawValue(TextDiffLineKind kind) {
    switch (kind) {
        case TextDiffLineKind::unchanged: return "unchanged";
        case TextDiffLineKind::added: return "added";
        case TextDiffLineKind::removed: return "removed";
    }
    return "unchanged";
}

// Inverts rawValue by trying each kind with an exact match, so a new kind must join this list too.
std::optional<TextDiffLineKind> textDiffLineKindFromRawValue(std::string_view text) {
    for (auto kind : {TextDiffLineKind::unchanged, TextDiffLineKind::added, TextDiffLineKind::removed})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

namespace FileVersionTimelineEngine {
namespace {

// The path's record in one snapshot, with what the walk needs of the snapshot.
struct Sighting {
    Date createdAt{};
    std::size_t inputIndex = 0;
    std::string snapshotID;
    bool isPinned = false;
    BackupFileRecord record;
};

// The pointer leads into the manifest, so callers copy the record before the manifest goes.
// Entries of another kind with the same path are passed over.
const BackupFileRecord* firstFileRecord(const BackupSnapshotManifest& manifest, std::string_view path) {
    for (const auto& record : manifest.files)
        if (record.kind == BackupEntryKind::file && record.relativePath == path) return &record;
    return nullptr;
}

// Content that returns after a change counts as a new revision: hashes A, A, B, A from oldest to
// newest keep the first, third and fourth sighting.
std::vector<FileVersionEntry> timeline(std::vector<Sighting> sightings) {
    // The index settles equal dates, so the order in which threads delivered the sightings cannot
    // show in the result.
    std::sort(sightings.begin(), sightings.end(), [](const Sighting& a, const Sighting& b) {
        return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.inputIndex < b.inputIndex;
    });
    std::vector<FileVersionEntry> entries;
    for (auto& s : sightings) {
        // Compared with the last kept entry only, which leaves the oldest snapshot of each run
        // standing for it.
        if (!entries.empty() && s.record.sha256 == entries.back().record.sha256) continue;
        std::optional<std::int64_t> delta;
        // Read before the record is moved away below; sizes of 100 and then 140 bytes give 40, and
        // a shrinking file gives a negative delta.
        if (!entries.empty()) delta = s.record.sizeBytes - entries.back().record.sizeBytes;
        entries.push_back({std::move(s.snapshotID), s.createdAt, s.isPinned, std::move(s.record), delta});
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

// Every character of the newline set ends a line on its own: U+000A..U+000D, U+0085, U+2028, U+2029.
std::vector<std::string_view> splitLines(std::string_view text, std::size_t maximum) {
    // The views point into the caller's text, which must outlive them. "a\r\nb" gives "a", "" and
    // "b", since CR and LF each end a line; an empty text gives one empty line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size() && lines.size() < maximum) {
        // Unsigned, because a signed char would never equal 0xC2 or 0xE2.
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (c >= 0x0A && c <= 0x0D) {
            breakLength = 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    // The piece after the last break, empty if the text ends in one. Once the maximum is reached
    // the rest is dropped.
    if (lines.size() < maximum) lines.push_back(text.substr(start));
    return lines;
}

// Lines become small integers, equal exactly when the lines are canonically equivalent, so the
// comparison table never compares text.
std::vector<std::uint32_t> lineIDs(const std::vector<std::string_view>& lines,
                                   std::unordered_map<std::string, std::uint32_t>& ids) {
    // Both sides must pass the same map or their numbers would not be comparable: "a", "b", "a"
    // becomes 0, 1, 0, and then "b", "c" becomes 1, 2.
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (auto line : lines) {
        // ASCII is already in NFC, so only other lines pay for normalising.
        std::string key = text::isAscii(line) ? std::string(line) : text::nfc(line);
        auto [it, inserted] = ids.try_emplace(std::move(key), static_cast<std::uint32_t>(ids.size()));
        out.push_back(it->second);
    }
    return out;
}

}  // namespace

std::vector<FileVersionEntry> versions(std::string_view relativePath, std::span<const BackupSnapshotManifest> manifests) {
    std::vector<Sighting> sightings;
    for (std::size_t i = 0; i < manifests.size(); ++i) {
        const auto& m = manifests[i];
        if (const auto* record = firstFileRecord(m, relativePath))
            sightings.push_back({m.createdAt, i, m.id, m.isPinned, *record});
    }
    return timeline(std::move(sightings));
}

std::vector<FileVersionEntry> versions(std::string_view relativePath, const SnapshotManifestFeed& feed) {
    std::vector<Sighting> sightings;
    std::mutex mutex;
    forEachManifest(feed, [&](std::size_t index, const BackupSnapshotManifest& m) {
        const auto* record = firstFileRecord(m, relativePath);
        if (!record) return;
        // Copied before taking the lock, so threads wait for each other only during the move.
        Sighting s{m.createdAt, index, m.id, m.isPinned, *record};
        std::lock_guard lock(mutex);
        sightings.push_back(std::move(s));
    });
    return timeline(std::move(sightings));
}

std::vector<TextDiffLine> computeLineDiff(std::string_view olderText, std::string_view newerText) {
    const auto olderLines = splitLines(olderText, maximumDiffLines);
    const auto newerLines = splitLines(newerText, maximumDiffLines);
    std::unordered_map<std::string, std::uint32_t> ids;
    const auto a = lineIDs(olderLines, ids);
    const auto b = lineIDs(newerLines, ids);
    const std::size_t oldCount = a.size();
    const std::size_t newCount = b.size();

    std::size_t prefix = 0;
    while (prefix < oldCount && prefix < newCount && a[prefix] == b[prefix]) ++prefix;
    // The limit keeps a line from counting in both prefix and suffix: for "a" against "a", "a" the
    // prefix takes one, the limit is 0, and the second "a" comes out as added.
    std::size_t suffix = 0;
    const std::size_t suffixLimit = std::min(oldCount - prefix, newCount - prefix);
    while (suffix < suffixLimit && a[oldCount - 1 - suffix] == b[newCount - 1 - suffix]) ++suffix;

    std::vector<TextDiffLine> out;
    auto emit = [&](TextDiffLineKind kind, std::optional<std::size_t> oldIndex, std::optional<std::size_t> newIndex) {
        TextDiffLine line;
        line.id = static_cast<std::int64_t>(out.size());
        line.kind = kind;
        if (oldIndex) line.oldLineNumber = static_cast<std::int64_t>(*oldIndex + 1);
        if (newIndex) line.newLineNumber = static_cast<std::int64_t>(*newIndex + 1);
        // At least one index must be given. Unchanged lines show the older text, which may differ
        // in bytes from its canonically equivalent newer line.
        line.text = std::string(oldIndex ? olderLines[*oldIndex] : newerLines[*newIndex]);
        out.push_back(std::move(line));
    };

    for (std::size_t l = 0; l < prefix; ++l) emit(TextDiffLineKind::unchanged, l, l);

    const std::size_t o = oldCount - suffix - prefix;
    const std::size_t n = newCount - suffix - prefix;
    if (o > 0 || n > 0) {
        // Each factor is at most 1,500, so the product cannot overflow. 500 by 500 still gets a
        // table; 501 by 500 does not.
        if (o * n > maximumDiffCells) {
            for (std::size_t i = 0; i < o; ++i) emit(TextDiffLineKind::removed, prefix + i, std::nullopt);
            for (std::size_t k = 0; k < n; ++k) emit(TextDiffLineKind::added, std::nullopt, prefix + k);
        } else {
            const std::size_t width = n + 1;
            std::vector<std::uint32_t> table((o + 1) * width, 0);
            // A cell holds the length of the longest common subsequence of the older middle from i
            // on and the newer from k on. Filling runs backwards because each cell needs its later
            // neighbours; the extra zero row and column stand for an exhausted side.
            auto at = [&](std::size_t i, std::size_t k) -> std::uint32_t& { return table[i * width + k]; };
            for (std::size_t i = o; i-- > 0;)
                for (std::size_t k = n; k-- > 0;)
                    at(i, k) = a[prefix + i] == b[prefix + k] ? at(i + 1, k + 1) + 1 : std::max(at(i + 1, k), at(i, k + 1));
            std::size_t i = 0;
            std::size_t k = 0;
            while (i < o && k < n) {
                if (a[prefix + i] == b[prefix + k]) {
                    emit(TextDiffLineKind::unchanged, prefix + i, prefix + k);
                    ++i;
                    ++k;
                } else if (at(i + 1, k) < at(i, k + 1)) {
                    // Skips the newer line only if that keeps strictly more matches. A tie removes
                    // first, so "b" replaced by "x" reads as removed "b", then added "x".
                    emit(TextDiffLineKind::added, std::nullopt, prefix + k);
                    ++k;
                } else {
                    emit(TextDiffLineKind::removed, prefix + i, std::nullopt);
                    ++i;
                }
            }
            // One side is used up by now, so at most one of these two loops emits anything.
            for (; i < o; ++i) emit(TextDiffLineKind::removed, prefix + i, std::nullopt);
            for (; k < n; ++k) emit(TextDiffLineKind::added, std::nullopt, prefix + k);
        }
    }

    for (std::size_t l = 0; l < suffix; ++l)
        emit(TextDiffLineKind::unchanged, oldCount - suffix + l, newCount - suffix + l);
    return out;
}

}  // namespace FileVersionTimelineEngine
}  // namespace vael
