#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding), as every stored record of this system writes
// it.

#include "VaelKit/Core/Bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vael {

std::string base64Encode(ByteView bytes);

// Only the standard alphabet with correct padding: white space, line breaks or any other
// character refuse the whole text (nullopt).
std::optional<Bytes> base64DecodeStrict(std::string_view text);

}  // namespace vael
