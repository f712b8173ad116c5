#pragma once
// Newest-first order of snapshots. Manifests record their time to the second, so two runs of one
// plan within a second carry equal times; the later of them names the earlier as its parent, and
// that chain (not the listing's order, which follows the ids' random part) decides which is newer.

#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vael {

// Sorts `items` newest first by `createdAt(item)`; among equal times, a snapshot whose parent
// chain (`parentID(item)`, followed through snapshots of that same time) reaches another comes
// before it. Otherwise equal items keep their order. `id` and `parentID` return string-like
// values (`parentID` an optional).
template <class Item, class CreatedAt, class ID, class ParentID>
void sortSnapshotsNewestFirst(std::vector<Item>& items, CreatedAt createdAt, ID id, ParentID parentID) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return createdAt(a) > createdAt(b); });
    for (std::size_t start = 0; start < items.size();) {
        std::size_t end = start + 1;
        while (end < items.size() && createdAt(items[end]) == createdAt(items[start])) ++end;
        if (end - start > 1) {
            // Each one's depth: how many snapshots of this same time lie below it in its chain.
            std::unordered_map<std::string_view, std::size_t> indexByID;
            for (std::size_t i = start; i < end; ++i) indexByID.emplace(std::string_view(id(items[i])), i);
            std::vector<std::size_t> depth(end - start, 0);
            for (std::size_t i = start; i < end; ++i) {
                std::size_t at = i;
                // A chain longer than the group loops; the bound stops it.
                while (depth[i - start] < end - start) {
                    const auto& parent = parentID(items[at]);
                    if (!parent) break;
                    const auto found = indexByID.find(std::string_view(*parent));
                    if (found == indexByID.end()) break;
                    at = found->second;
                    ++depth[i - start];
                }
            }
            std::vector<std::size_t> order(end - start);
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] > depth[b]; });
            std::vector<Item> group;
            group.reserve(order.size());
            for (std::size_t i : order) group.push_back(std::move(items[start + i]));
            std::move(group.begin(), group.end(), items.begin() + std::ptrdiff_t(start));
        }
        start = end;
    }
}

// The same order for items that each stand for a manifest: `manifest(item)` returns it.
template <class Item, class Manifest>
void sortManifestsNewestFirst(std::vector<Item>& items, Manifest manifest) {
    sortSnapshotsNewestFirst(
        items, [&](const Item& item) { return manifest(item).createdAt; },
        [&](const Item& item) -> const std::string& { return manifest(item).id; },
        [&](const Item& item) -> const std::optional<std::string>& { return manifest(item).parentSnapshotID; });
}

inline void sortManifestsNewestFirst(std::vector<BackupSnapshotManifest>& manifests) {
    sortManifestsNewestFirst(manifests,
                             [](const BackupSnapshotManifest& m) -> const BackupSnapshotManifest& { return m; });
}

}  // namespace vael
