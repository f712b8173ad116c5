#pragma once
// Decoding and encoding of %XX escapes in URL components. '+' is never a space here: none of the
// URLs this system reads or writes uses form encoding.

#include <optional>
#include <string>
#include <string_view>

namespace vael::text {

// A malformed escape ("%4", "%G1") is kept as written.
std::string percentDecoded(std::string_view text);

// nullopt when any escape is malformed, for components that are refused as a whole then.
std::optional<std::string> strictPercentDecoded(std::string_view text);

// Every byte but ASCII letters, digits and those in `alsoAllowed` as "%XX" (upper-case hex).
std::string percentEncoded(std::string_view text, std::string_view alsoAllowed);

}  // namespace vael::text
