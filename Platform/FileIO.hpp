#pragma once
// Durable file writes and private folders. Everything under the product's data folders is
// written through here: folders 0700, files 0600, replaced atomically.

#include "Platform/FileSystem.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vael::platform {

// The durable writer of the real file system (FileSystem::writeDurably): temporary file in the
// same folder, fsync, rename over `path`, folder fsync. On failure the old file is untouched and
// std::system_error is thrown.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                         unsigned mode = 0600);
void writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned mode = 0600);

// Whole-file reads; nullopt when the file does not exist, std::system_error on other failures.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path);
std::optional<std::string> readFileText(const std::filesystem::path& path);

// Creates the folder and its missing parents; the folder itself (and any parent it creates) gets
// `mode`. Throws std::system_error on failure.
void createPrivateFolder(const std::filesystem::path& path, unsigned mode = 0700);

// fsync of a folder, so a rename inside it survives a crash.
void syncFolder(const std::filesystem::path& folder);

// Holds an exclusive advisory flock(2) lock on `lockFile` (created 0600 when missing) for its
// lifetime; blocks until the lock is granted. flock locks belong to the open file description,
// so threads holding separate descriptors exclude each other as well as other processes.
// Throws std::system_error when the file cannot be opened or locked.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lockFile);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    UniqueFd fd_;
};

}  // namespace vael::platform
