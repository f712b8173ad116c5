#pragma once
// The values of a browser sign-in with a proof key (RFC 7636): a random verifier and state, and
// the S256 challenge of the verifier, all as base64url text without padding.

#include <cstddef>
#include <string>
#include <string_view>

namespace vael::VaelPKCECrypto {

// `byteCount` bytes from the secure random generator: 32 give 43 characters, 16 give 22. When the
// generator fails the sign-in cannot be made safely: VaelCreditsError::signInFailed.
std::string randomBase64URL(std::size_t byteCount);

// SHA-256 of the text's UTF-8 bytes (43 characters): the S256 challenge of a verifier.
std::string sha256Base64URL(std::string_view text);

}  // namespace vael::VaelPKCECrypto
