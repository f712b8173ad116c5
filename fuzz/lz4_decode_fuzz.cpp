// Feeds arbitrary bytes to the LZ4 (framed) decoder with destinations of several sizes (each allocated
// to exactly its size, so that the sanitizer sees any write past it). A decode cut short by the
// destination must give a prefix of the full output.
#include "Platform/Compression/Lz4Frame.hpp"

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
        const std::size_t n = lz4DecodeBuffer(src, dst);
        if (n > capacity) std::abort();
        if (capacity == 4 * size + 64) fullSize = n;
    }
    // A truncated decode must be a prefix of the full one.
    if (fullSize > 1) {
        std::vector<std::uint8_t> full(fullSize), part(fullSize - 1);
        if (lz4DecodeBuffer(src, full) != fullSize) std::abort();
        if (lz4DecodeBuffer(src, part) != part.size()) std::abort();
        if (std::memcmp(full.data(), part.data(), part.size()) != 0) std::abort();
    }

    return 0;
}
