/*
 * Turns raw bytes into text that needs no escaping in a URL: the bytes are either fresh random
 * ones or a SHA-256 digest, and both pass through one base64url step. Nothing is kept between
 * calls, and a failed OpenSSL call throws.
 */
#include "VaelKit/Credits/VaelPKCECrypto.hpp"

#include "VaelKit/Core/Base64.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Credits/VaelCreditsError.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace vael::VaelPKCECrypto {
namespace {

// The padding carries no data, so it can go: 32 bytes encode to 44 characters ending in one '=',
// which leaves 43.
std::string base64URL(ByteView bytes) {
    std::string text = base64Encode(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    std::erase(text, '=');
    return text;
}

}  // namespace

std::string randomBase64URL(std::size_t byteCount) {
    Bytes bytes(byteCount);
    // A predictable verifier or state would let another page finish or forge the sign-in, so there
    // is no weaker fallback.
    if (byteCount > INT_MAX || (byteCount > 0 && RAND_bytes(bytes.data(), int(byteCount)) != 1))
        throw VaelCreditsError::signInFailed(vaelText("Could not create secure random values for the sign-in.",
                                                      "Bağlantı için güvenli rastgele değer üretilemedi."));
    return base64URL(bytes);
}

std::string sha256Base64URL(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest fills 32 bytes of a larger buffer, so `length` decides how much is encoded.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return base64URL(ByteView(digest, length));
}

}  // namespace vael::VaelPKCECrypto
