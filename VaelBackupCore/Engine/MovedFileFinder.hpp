#pragma once
// Tells renamed and moved files from deleted ones. A file of the previous state whose path is gone
// was moved when a path new in this run holds the same content: the previous record and the new
// file are paired one to one, so a hundred deleted copies of one file are not all explained by the
// one copy that was kept.

#include "Platform/FileSystem.hpp"
#include "VaelBackupCore/Engine/ScannedEntry.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>
#include <unordered_set>

namespace vael::MovedFileFinder {

struct Options {
    // A pair with the same inode, size and modification second is the same file without a read
    // when its record's second lies wholly before this time: a rename within one file system keeps
    // all three, and the run trusts them the same way for a file at its old path.
    Date statusTrustedBefore{};
    // Asked before each file is read, with the number paired so far: true ends the search, so a
    // caller that only needs to know whether enough files were moved reads no more than that.
    std::function<bool(std::size_t paired)> enough;
    // Where the content of a previous file without a recorded digest still is; unset or empty:
    // such a file pairs only by its inode.
    std::function<std::filesystem::path(const BackupFileRecord&)> contentOf;
};

// The relative paths of the `gone` records each paired with an `arrived` file of the same content.
// Pairs of equal size not proved by their inode are proved by the SHA-256 of the whole content,
// the smallest files first. A file that cannot be read pairs with nothing. A stop throws
// OperationCancelled.
std::unordered_set<std::string_view> findMoved(std::span<const BackupFileRecord* const> gone,
                                               std::span<const ScannedEntry* const> arrived, const Options& options,
                                               platform::FileSystem& fileSystem, std::stop_token stop = {});

}  // namespace vael::MovedFileFinder
