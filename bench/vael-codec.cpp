// Encodes or decodes one file with the LZFSE or framed LZ4 buffer coder, so that streams can be
// exchanged with other implementations:  vael-codec lzfse|lz4 encode|decode IN OUT
#include "Platform/Compression/Lz4Frame.hpp"
#include "Platform/Compression/Lzfse.hpp"
#include "Platform/FileIO.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

using Coder = std::size_t (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>);

struct Codec {
    Coder encode;
    Coder decode;
};

std::optional<Codec> codecNamed(std::string_view name) {
    if (name == "lzfse") return Codec{vael::platform::lzfseEncodeBuffer, vael::platform::lzfseDecodeBuffer};
    if (name == "lz4") return Codec{vael::platform::lz4EncodeBuffer, vael::platform::lz4DecodeBuffer};
    return std::nullopt;
}

// Room for the stored form of any input, which every encoder falls back to.
std::vector<std::uint8_t> encodeAll(Coder encode, const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out(in.size() + in.size() / 8 + 4096);
    out.resize(encode(in, out));
    return out;
}

// The decoders cannot tell an exact fit from a cut, so a full destination is retried larger.
std::optional<std::vector<std::uint8_t>> decodeAll(Coder decode, const std::vector<std::uint8_t>& in) {
    constexpr std::size_t limit = std::size_t(1) << 36;
    std::size_t capacity = std::max<std::size_t>(4 * in.size(), 4096);
    while (capacity <= limit) {
        std::vector<std::uint8_t> out(capacity);
        const std::size_t n = decode(in, out);
        if (n == 0) return std::nullopt;
        if (n < capacity) {
            out.resize(n);
            return out;
        }
        capacity *= 2;
    }
    return std::nullopt;
}

int usage() {
    fmt::print(stderr, "usage: vael-codec lzfse|lz4 encode|decode IN OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    const auto codec = codecNamed(argv[1]);
    const std::string_view mode = argv[2];
    if (!codec || (mode != "encode" && mode != "decode")) return usage();
    try {
        const auto input = vael::platform::FileSystem::real().readFile(argv[3]);
        if (!input) {
            fmt::print(stderr, "vael-codec: {}: no such file\n", argv[3]);
            return 1;
        }
        std::vector<std::uint8_t> output;
        if (mode == "encode") {
            output = encodeAll(codec->encode, *input);
            if (output.empty()) {
                fmt::print(stderr, "vael-codec: encoding failed\n");
                return 1;
            }
        } else {
            auto decoded = decodeAll(codec->decode, *input);
            if (!decoded) {
                fmt::print(stderr, "vael-codec: {}: not a valid stream, or one with no content\n", argv[3]);
                return 1;
            }
            output = std::move(*decoded);
        }
        vael::platform::writeFileAtomically(vael::platform::FileSystem::real(), argv[4], output, 0644);
        fmt::print(stderr, "{} -> {} bytes\n", input->size(), output.size());
    } catch (const std::exception& e) {
        fmt::print(stderr, "vael-codec: {}\n", e.what());
        return 1;
    }
    return 0;
}
