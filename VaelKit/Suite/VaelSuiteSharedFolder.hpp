#pragma once
// The folder the suite's programs share ("Zantheron/SuiteTelemetry" under Application Support)
// and the rules every file in it follows. Any program of this user may write there, so nothing
// read from it is trusted: folders are 0700, files 0600 and replaced atomically; a folder counts
// only as a real folder of this user that no one else can write to, a file only as a regular
// file of this user that no one else can write to, opened without following links and at most
// maxFileBytes long (a caller may name another bound for its own files). Anything else is left
// alone.

#include "Platform/FileSystem.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vael::VaelSuiteSharedFolder {

inline constexpr std::size_t maxFileBytes = 64 * 1024;

// Application Support + "Zantheron/SuiteTelemetry".
std::filesystem::path defaultRoot();

// Whether `folder` is a real folder (not a link) of this user that no one else can write to.
bool isTrustedFolder(const std::filesystem::path& folder);
// Creates `folder` below `root` with any missing parents (0700), then checks both are trusted.
bool prepareFolder(const std::filesystem::path& root, const std::filesystem::path& folder);

// Replaces `file` atomically with `data` (0600). False when the data is larger than `maxBytes`
// or the write fails.
bool writeFile(const std::filesystem::path& file, const std::string& data, std::size_t maxBytes = maxFileBytes);
// The content of an acceptable `file` of at most `maxBytes`; nullopt when there is none, it is
// not acceptable or it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file, std::size_t maxBytes = maxFileBytes,
                                    platform::FileSystem& fileSystem = platform::FileSystem::real());
// Like readFile, but takes the file away: it is first renamed to a private name beside it, so a
// writer that replaces it meanwhile keeps its new file, then read and removed. A file that is
// not acceptable, or cannot be read, stays where it was.
std::optional<std::string> takeFile(const std::filesystem::path& file,
                                    platform::FileSystem& fileSystem = platform::FileSystem::real());

}  // namespace vael::VaelSuiteSharedFolder
