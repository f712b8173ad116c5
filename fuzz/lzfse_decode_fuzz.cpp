// Feeds arbitrary bytes to the LZFSE decoder with destinations of several sizes (each allocated
// to exactly its size, so that the sanitizer sees any write past it). A decode cut short by the
// destination must give a prefix of the full output. Decoding on threads must give exactly what
// the one-pass decode gives.
#include "Platform/Compression/Lzfse.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael::platform;
    const std::span<const std::uint8_t> src(data, size);
    std::size_t fullSize = 0;
    for (const std::size_t capacity : {std::size_t(0), std::size_t(1), std::size_t(37), 4 * size + 64}) {
        std::vector<std::uint8_t> dst(capacity);
        const std::size_t n = lzfseDecodeBuffer(src, dst);
        if (n > capacity) std::abort();
        std::vector<std::uint8_t> onThreads(capacity);
        if (lzfseDecodeBufferOnThreads(src, onThreads, 3) != n) std::abort();
        if (n > 0 && std::memcmp(onThreads.data(), dst.data(), n) != 0) std::abort();
        if (capacity == 4 * size + 64) fullSize = n;
    }
    // A truncated decode must be a prefix of the full one.
    if (fullSize > 1) {
        std::vector<std::uint8_t> full(fullSize), part(fullSize - 1);
        if (lzfseDecodeBuffer(src, full) != fullSize) std::abort();
        if (lzfseDecodeBuffer(src, part) != part.size()) std::abort();
        if (std::memcmp(full.data(), part.data(), part.size()) != 0) std::abort();
    }

    return 0;
}
