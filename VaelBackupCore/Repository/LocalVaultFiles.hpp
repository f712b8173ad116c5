#pragma once
// What the two sources of LocalRepositoryBackend share about a local vault's files: their modes,
// the part files every item is written to before it is renamed into place, and how a failed
// write is reported.

#include "Platform/FileSystem.hpp"
#include "VaelBackupCore/BackupError.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vael::LocalVaultFiles {

inline constexpr unsigned itemMode = 0600;
inline constexpr unsigned folderMode = 0700;

inline std::string describe(int err) { return std::generic_category().message(err); }

// A write failure as the vault reports it; `err` is an errno value.
[[noreturn]] inline void throwWriteError(int err, const std::filesystem::path& target, std::size_t length) {
    if (platform::isOutOfSpace(err)) throw BackupError::insufficientDiskSpace(0, std::int64_t(length));
    throw BackupError::ioFailed("Failed writing " + target.filename().string() + ": " + describe(err));
}

// The part file's suffix: ".part." and eight upper-case hexadecimal digits.
inline constexpr std::string_view partMarker = ".part.";
inline constexpr std::size_t partSuffixLength = 8;

inline bool isPartFileName(std::string_view name) {
    const auto marker = name.rfind(partMarker);
    if (marker == std::string_view::npos || marker == 0) return false;
    const std::string_view suffix = name.substr(marker + partMarker.size());
    return suffix.size() == partSuffixLength && std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace vael::LocalVaultFiles
