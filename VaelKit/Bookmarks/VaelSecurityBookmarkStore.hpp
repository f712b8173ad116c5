#pragma once
// Remembered files and folders the user chose, kept as one dictionary in the user defaults under
// a key of the creator's choosing: standardised path -> bookmark data. A bookmark records the
// path with the device and inode it had when saved. Linux needs no scoped access grant, so
// withScopedAccess only runs its body.

#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vael {

class VaelSecurityBookmarkStore {
public:
    VaelSecurityBookmarkStore(std::string storageKey, platform::UserDefaults defaults);

    // Throws std::system_error when the file cannot be examined (missing, no permission).
    void saveBookmark(const std::filesystem::path& url);
    // Resolved paths sorted by path; entries that no longer resolve are skipped, not removed.
    std::vector<std::filesystem::path> resolveAllBookmarks() const;
    // Removes the entry saved under exactly this (standardised) path; never fails.
    void removeBookmark(std::string_view path);

    template <class Body>
    auto withScopedAccess(const std::filesystem::path&, Body&& body) const {
        return std::forward<Body>(body)();
    }

    // The absolute, lexically normal path without a trailing slash: the dictionary key.
    static std::string standardizedPath(const std::filesystem::path& url);
    static Bytes makeBookmarkData(const std::filesystem::path& url);  // throws std::system_error
    // The path the data still points at (a file replaced at the same path counts as stale but
    // resolves); nullopt when damaged or gone.
    static std::optional<std::filesystem::path> resolveBookmarkData(ByteView data);

private:
    std::string storageKey_;
    platform::UserDefaults defaults_;
    mutable std::mutex lock_;
};

}  // namespace vael
