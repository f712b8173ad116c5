#pragma once
// SHA-256 of files, streamed, and a cheap size-plus-samples change detector.

#include "Platform/FileSystem.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace vael::VaelChecksum {

// 64 lower-case hex digits of the file as `fileSystem` reads it. Throws std::system_error on
// open or read failures.
std::string sha256(const std::filesystem::path& file, std::size_t chunkSize = 1048576,
                   platform::FileSystem& fileSystem = platform::FileSystem::real());
// SHA-256 over the size (8 bytes little-endian), the first and, when the file is longer than
// `sampleBytes`, the last `sampleBytes` bytes. Not a content digest.
std::string partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes);

}  // namespace vael::VaelChecksum
