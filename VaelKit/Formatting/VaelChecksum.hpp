#pragma once
// SHA-256 of files, streamed, and a cheap size-plus-samples change detector.

#include "Platform/FileSystem.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vael::VaelChecksum {

// SHA-256 fed piece by piece, for data hashed as it streams past.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    // 64 lower-case hex digits; the state is spent afterwards.
    std::string hexDigest();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

// 64 lower-case hex digits of the bytes' SHA-256.
std::string sha256Hex(std::string_view bytes);

// 64 lower-case hex digits of the file as `fileSystem` reads it. Throws std::system_error on
// open or read failures.
std::string sha256(const std::filesystem::path& file, std::size_t chunkSize = 1048576,
                   platform::FileSystem& fileSystem = platform::FileSystem::real());
// SHA-256 over the size (8 bytes little-endian), the first and, when the file is longer than
// `sampleBytes`, the last `sampleBytes` bytes. Not a content digest.
std::string partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes);

}  // namespace vael::VaelChecksum
