#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vael::platform {

// LZFSE buffer coder (algorithm value 0x801): streams of "bvx-", "bvxn", "bvx1", "bvx2" blocks
// ended by "bvx$".
//
// Encode: returns the bytes written to dst, or 0 when the stream does not fit in dst. Inputs of
// 4096 bytes or more give LZFSE blocks, smaller ones of 8 bytes or more an LZVN block, provided
// it is shorter than the input; anything else, or what does not fit, is stored raw.
// Decode: returns the bytes written to dst. When the decoded output is larger than dst, dst holds
// its first dst.size() bytes and dst.size() is returned. A corrupt or truncated stream, or one
// whose output is empty, gives 0. Neither function reads or writes outside its spans; the decoder
// may overwrite bytes of dst past the count it returns (it copies in wide pieces).
std::size_t lzfseEncodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);
// The same with a match search at every input position: output a few percent smaller for about
// twice the encode time. Writes the streams of the reference encoder byte for byte.
std::size_t lzfseEncodeBufferThorough(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);
// As lzfseEncodeBuffer for a large input, on up to `threads` threads: the input is cut into
// pieces of `lzfsePieceBytes` (a rest of a quarter piece or more a shorter piece of its own, a
// shorter rest joined to the last piece), each piece's matches are looked for within that piece
// only, and the pieces' blocks are joined into one stream, which any LZFSE decoder reads (a
// block starts without a previous distance, and later blocks may but need not refer back). The
// output is a little larger than one encode's; an input shorter than two pieces, or one thread,
// gives exactly lzfseEncodeBuffer's stream.
inline constexpr std::size_t lzfsePieceBytes = std::size_t(1) << 20;
std::size_t lzfseEncodeBufferInPieces(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                      std::size_t threads);
std::size_t lzfseDecodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);
// Exactly lzfseDecodeBuffer's result and output, on up to `threads` threads where the stream
// allows: a stream whose blocks start again at whole multiples of `lzfsePieceBytes` of output (as
// lzfseEncodeBufferInPieces writes them) is decoded a run of blocks per thread, each run
// confined to its own part of dst. A run that refers back before its start is decoded again
// once the output before it is complete, so any stream, from any encoder, decodes as it would
// in one pass; a stream that does not end inside dst is decoded in one pass.
std::size_t lzfseDecodeBufferOnThreads(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                       std::size_t threads);

}  // namespace vael::platform
