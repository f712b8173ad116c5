/*
 * Feeds bytes through OpenSSL's digest context and writes the result as lower-case hex. One-shot
 * text, whole files and the size-plus-samples fingerprint share the same wrapper: construct,
 * update any number of times, then take the digest once. OpenSSL failures surface as
 * std::runtime_error.
 */
#include "VaelKit/Formatting/VaelChecksum.hpp"

#include "Platform/FileSystem.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vael::VaelChecksum {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    // The null test comes first, so a failed allocation never reaches the init call.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    // Empty pieces are skipped, so an empty view's null pointer never reaches OpenSSL.
    if (size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 final failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

std::string sha256(const std::filesystem::path& path, std::size_t chunkSize, platform::FileSystem& fileSystem) {
    const auto file = fileSystem.openForReading(path);
    Sha256 hash;
    // A chunk size of 0 becomes 1; an empty buffer would make the loop below spin forever on reads
    // of 0 bytes.
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(chunkSize, 1));
    // Runs until a read leaves the buffer partly empty, which counts as the end of the file. A
    // file of exactly two chunks takes a third read, of 0 bytes.
    for (std::size_t n = buffer.size(); n == buffer.size();) {
        n = file->read(buffer);
        hash.update(buffer.data(), n);
    }
    return hash.hexDigest();
}

std::string partialFingerprint(const std::filesystem::path& path, std::size_t sampleBytes) {
    const auto file = platform::FileSystem::real().openForReading(path);
    const std::int64_t size = file->status().size;
    Sha256 hash;
    std::uint8_t sizeBytes[8];
    // Lowest byte first on every host: size 258 gives 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i));
    hash.update(sizeBytes, sizeof sizeBytes);

    std::vector<std::uint8_t> buffer(sampleBytes);
    hash.update(buffer.data(), file->read(buffer));
    // The two samples may overlap: with 4 sample bytes and a size of 6, bytes 0-3 and then 2-5 are
    // hashed.
    if (static_cast<std::int64_t>(sampleBytes) < size) {
        file->seek(std::max<std::int64_t>(0, size - static_cast<std::int64_t>(sampleBytes)));
        hash.update(buffer.data(), file->read(buffer));
    }
    return hash.hexDigest();
}

}  // namespace vael::VaelChecksum
