#pragma once
// Inputs shared by the codec tests: text, JSON, binary records, random and repetitive bytes,
// reproducible from a seed; and a decode helper that watches for writes past the destination.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vael::test::codec {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readVector(const std::string& name) {
    const auto path = std::filesystem::path(VAEL_TEST_DATA_DIR) / "lzfse" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), {}};
}

inline Bytes randomBytes(std::size_t n, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

inline Bytes textBytes(std::size_t n, std::uint32_t seed = 2) {
    static const char* words[] = {"backup", "vault", "chunk",  "the",    "snapshot", "of",       "a",
                                  "file",   "is",    "sealed", "stored", "and",      "restored", "when",
                                  "needed", "every", "night",  "with",   "keys",     "folder"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % 20];
        s += rng() % 11 == 0 ? ".\n" : " ";
    }
    s.resize(n);
    return {s.begin(), s.end()};
}

inline Bytes jsonBytes(std::size_t n, std::uint32_t seed = 3) {
    std::mt19937 rng(seed);
    std::string s = "[";
    for (int i = 0; s.size() < n; ++i) {
        s += "{\"path\" : \"/home/user/Documents/file-" + std::to_string(rng() % 5000) +
             ".txt\", \"size\" : " + std::to_string(rng() % 10000000) + ", \"chunks\" : [\"" +
             std::to_string(rng()) + "\"], \"id\" : " + std::to_string(i) + "},\n";
    }
    s.resize(n);
    return {s.begin(), s.end()};
}

// Fixed-size records with slowly changing fields, as in an index or a table file.
inline Bytes binaryBytes(std::size_t n, std::uint32_t seed = 4) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 32);
    std::uint64_t t = 1700000000;
    while (b.size() < n) {
        t += rng() % 60;
        const std::uint32_t kind = rng() % 4;
        const std::uint32_t value = rng() % 1000;
        for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(t >> (8 * i)));
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(kind >> (8 * i)));
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(value >> (8 * i)));
    }
    b.resize(n);
    return b;
}

inline Bytes repetitiveBytes(std::size_t n) {
    const std::string unit = "0123456789abcdef-repeat-";
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(unit[i % unit.size()]);
    return b;
}

using Coder = std::function<std::size_t(std::span<const std::uint8_t>, std::span<std::uint8_t>)>;

// Encodes into a destination of src.size() + extra bytes; returns the stream (empty on failure).
inline Bytes encodeWith(const Coder& encode, const Bytes& src, std::size_t extra = 4096) {
    Bytes dst(src.size() + extra);
    dst.resize(encode(src, dst));
    return dst;
}

struct Decoded {
    std::size_t result;
    Bytes bytes;  // the first `result` bytes of the destination
};

// Decodes into a destination of `capacity` bytes followed by guard bytes that must stay untouched.
inline Decoded decodeWith(const Coder& decode, const Bytes& stream, std::size_t capacity) {
    constexpr std::size_t guard = 64;
    Bytes dst(capacity + guard, 0xA5);
    const std::size_t result = decode(stream, std::span(dst).first(capacity));
    for (std::size_t i = capacity; i < dst.size(); ++i) {
        if (dst[i] != 0xA5) {
            ADD_FAILURE() << "decoder wrote past the destination at offset " << i;
            break;
        }
    }
    EXPECT_LE(result, capacity);
    dst.resize(std::min(result, capacity));
    return {result, std::move(dst)};
}

inline Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n)); }

}  // namespace vael::test::codec
