#pragma once
// Durable file writes and private folders on a given file system (FileSystem::real() for the
// process's own). Everything under the product's data folders is written through here: folders
// 0700, files 0600, replaced atomically.

#include "Platform/FileSystem.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vael::platform {

// FileSystem::writeDurably with the file's mode: temporary file in the same folder, fsync,
// rename over `path`, folder fsync. On failure the old file is untouched and std::system_error
// is thrown.
void writeFileAtomically(FileSystem& fileSystem, const std::filesystem::path& path,
                         std::span<const std::uint8_t> data, unsigned mode = 0600);
void writeFileAtomically(FileSystem& fileSystem, const std::filesystem::path& path, const std::string& text,
                         unsigned mode = 0600);

// The whole file as text; nullopt when it does not exist, std::system_error on other failures.
std::optional<std::string> readFileText(FileSystem& fileSystem, const std::filesystem::path& path);

// Up to `limit` bytes from the start of the file: fewer only when the file is shorter. nullopt
// when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> readFileHead(FileSystem& fileSystem, const std::filesystem::path& path,
                                                      std::size_t limit, const OpenOptions& options = {});

// A small file that anyone who can write its folder may have replaced with something else (a
// configuration file, a mailbox): opened without following a link and without waiting for a
// writer, and taken only when it is a regular file of at most `maxBytes`, so a link to a device
// or a pipe in its place neither fills the memory nor hangs the reader. Anything else throws
// std::system_error naming the path, whose code is one of regularFileCategory()'s
// (RegularFileProblem) or the errno of a failed open or read.
enum class RegularFileProblem { symbolicLink = 1, notRegularFile, tooLarge };
const std::error_category& regularFileCategory();
std::unique_ptr<ReadableFile> openRegularFile(FileSystem& fileSystem, const std::filesystem::path& path,
                                              std::size_t maxBytes);
// The whole of such a file; nullopt when nothing is at the path.
std::optional<std::vector<std::uint8_t>> readRegularFile(FileSystem& fileSystem, const std::filesystem::path& path,
                                                         std::size_t maxBytes);

// Creates the folder and its missing parents; the folder itself (and any parent it creates) gets
// `mode`. Throws std::system_error on failure.
void createPrivateFolder(FileSystem& fileSystem, const std::filesystem::path& path, unsigned mode = 0700);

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
