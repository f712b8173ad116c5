#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vael::platform {

// LZ4 buffer coder (algorithm value 0x100): raw LZ4 blocks framed as "bv41" (compressed),
// "bv4-" (stored) and "bv4$" (end of stream). A compressed block may refer back into the output
// of earlier blocks.
//
// Encode: returns the bytes written to dst, or 0 when the stream does not fit in dst.
// Decode: returns the bytes written to dst. When the decoded output is larger than dst, dst holds
// its first dst.size() bytes and dst.size() is returned. A corrupt or truncated stream, or one
// whose output is empty, gives 0. Neither function reads or writes outside its spans.
std::size_t lz4EncodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);
std::size_t lz4DecodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

}  // namespace vael::platform
