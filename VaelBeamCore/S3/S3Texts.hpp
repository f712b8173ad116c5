#pragma once
// Small text conversions of the object-store provider's responses.

#include "VaelKit/Core/Bytes.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vael::s3text {

// The first `limit` bytes as UTF-8, each invalid or cut sequence replaced by U+FFFD.
std::string utf8Prefix(ByteView bytes, std::size_t limit);

// The standard lower-case description of an HTTP status ("not found"), for answers without a body.
std::string statusDescription(long status);

// A base64 SHA-256 (as in x-amz-checksum-sha256) as 64 lower-case hex digits; nullopt unless it
// is exactly a 32-byte digest.
std::optional<std::string> base64DigestToHex(std::string_view base64);

}  // namespace vael::s3text
