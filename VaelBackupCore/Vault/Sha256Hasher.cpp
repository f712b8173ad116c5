/*
 * Computes SHA-256 through OpenSSL's EVP interface, either in pieces with `update` and `finalHex`
 * or in one call with `hex`. Both ways use one shared digest method and share `lowerHex` for the
 * text form.
 */
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace vael {

struct Sha256Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    // EVP_MD_CTX_free accepts null, so this also holds when the constructor throws because no
    // context could be allocated.
    ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {
void check(int ok) {
    if (ok != 1) throw std::runtime_error("SHA-256 failed");
}

// Fetched once: naming the digest by EVP_sha256() looks it up in the library's shared method
// store, under its lock, at every use, and every chunk is hashed on some thread.
const EVP_MD* sha256() {
    // A function-local static is initialised once even when threads race to it. The fetched method
    // is kept for the life of the process, and EVP_sha256() stands in if the fetch gives null.
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}
}  // namespace

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx) throw std::bad_alloc();
    check(EVP_DigestInit_ex(state_->ctx, sha256(), nullptr));
}

// Defaulted here, not in the header, because unique_ptr needs the complete `State` to destroy it.
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(ByteView bytes) {
    if (!bytes.empty()) check(EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()));
}

std::string Sha256Hasher::finalHex() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(state_->ctx, digest.data(), &length));
    check(EVP_DigestInit_ex(state_->ctx, sha256(), nullptr));
    return lowerHex(ByteView(digest.data(), length));
}

std::string Sha256Hasher::hex(ByteView bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256(), nullptr));
    return lowerHex(ByteView(digest.data(), length));
}

std::string lowerHex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high four bits come first: 0xaf becomes "af".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace vael
