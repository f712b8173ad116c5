// Encode and decode throughput of the LZFSE and framed LZ4 coders, next to liblz4's bare block
// coder. Inputs: the files named after the benchmark flags; without any, the C headers under
// /usr/include joined into one buffer (at most 16 MiB).
#include "Platform/Compression/Lz4Frame.hpp"
#include "Platform/Compression/Lzfse.hpp"
#include "Platform/FileIO.hpp"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Coder = std::size_t (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>);

Bytes joinedHeaders(std::size_t limit) {
    Bytes all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
         it != std::filesystem::recursive_directory_iterator() && all.size() < limit; it.increment(ec)) {
        if (ec || !it->is_regular_file(ec) || it->path().extension() != ".h") continue;
        if (auto bytes = vael::platform::readFileBytes(it->path()))
            all.insert(all.end(), bytes->begin(), bytes->end());
    }
    if (all.size() > limit) all.resize(limit);
    return all;
}

void encodeBench(benchmark::State& state, Coder encode, const Bytes* input) {
    Bytes out(input->size() + input->size() / 8 + 4096);
    std::size_t n = 0;
    for (auto _ : state) {
        n = encode(*input, out);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * input->size()));
    state.counters["ratio"] = double(n) / double(input->size());
}

void decodeBench(benchmark::State& state, Coder encode, Coder decode, const Bytes* input) {
    Bytes stream(input->size() + input->size() / 8 + 4096);
    stream.resize(encode(*input, stream));
    Bytes out(input->size());
    for (auto _ : state) benchmark::DoNotOptimize(decode(stream, out));
    state.SetBytesProcessed(std::int64_t(state.iterations() * input->size()));
}

std::size_t lz4BlockEncode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    return std::size_t(LZ4_compress_default(reinterpret_cast<const char*>(src.data()),
                                            reinterpret_cast<char*>(dst.data()), int(src.size()),
                                            int(dst.size())));
}

std::size_t lz4BlockDecode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    return std::size_t(LZ4_decompress_safe(reinterpret_cast<const char*>(src.data()),
                                           reinterpret_cast<char*>(dst.data()), int(src.size()),
                                           int(dst.size())));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (int i = 1; i < argc; ++i) {
        if (auto bytes = vael::platform::readFileBytes(argv[i])) {
            inputs.emplace_back(std::filesystem::path(argv[i]).filename().string(), std::move(*bytes));
        }
    }
    if (inputs.empty()) inputs.emplace_back("usr-include-headers", joinedHeaders(16 << 20));

    struct Named {
        const char* name;
        Coder encode;
        Coder decode;
    };
    const Named coders[] = {{"lzfse", vael::platform::lzfseEncodeBuffer, vael::platform::lzfseDecodeBuffer},
                            {"lz4-framed", vael::platform::lz4EncodeBuffer, vael::platform::lz4DecodeBuffer},
                            {"lz4-block", lz4BlockEncode, lz4BlockDecode}};
    for (const auto& [name, bytes] : inputs) {
        for (const auto& c : coders) {
            benchmark::RegisterBenchmark((std::string(c.name) + "/encode/" + name).c_str(), encodeBench,
                                         c.encode, &bytes)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string(c.name) + "/decode/" + name).c_str(), decodeBench,
                                         c.encode, c.decode, &bytes)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
