// Encode and decode throughput of the LZFSE and framed LZ4 coders, next to liblz4's bare block
// coder and, when the build found it, the LZFSE reference library's encoder and decoder.
//
// Inputs: the files named on the command line; without any, three kinds that restores meet:
// the C headers under /usr/include joined into one buffer, an executable (/usr/bin/cmake, or
// this program) and a generated JSON listing of file records.
//
// Every input is also encoded as 64 KiB slices, one stream each ("/64k" benchmarks): that is the
// size of the chunks a backup compresses, where per-call costs weigh more than on a whole file.
// "lzfse" is the default fast search, "lzfse-thorough" the exhaustive one (encode only).
//
// After the benchmark runs, comparison tables give our LZFSE encode and decode speeds against the
// reference library on each input: both code the same bytes into the same destination in this
// process, alternating in rounds so that load from other processes hits both alike; the best
// round of thread CPU time counts. The encode table also compares the packed sizes.
// --no-comparison leaves the tables out (for profiling the benchmarks alone).
#include "Platform/Compression/Lz4Frame.hpp"
#include "Platform/Compression/Lzfse.hpp"
#include "Platform/FileIO.hpp"

#include <benchmark/benchmark.h>
#include <lz4.h>
#if VAEL_HAVE_REFERENCE_LZFSE
#include <lzfse.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Coder = std::size_t (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>);

Bytes joinedHeaders(std::size_t limit) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && it->path().extension() == ".h") paths.push_back(it->path());
    }
    // Sorted, so that two runs on one machine see the same bytes.
    std::sort(paths.begin(), paths.end());
    Bytes all;
    for (const auto& path : paths) {
        if (all.size() >= limit) break;
        if (auto bytes = vael::platform::FileSystem::real().readFile(path))
            all.insert(all.end(), bytes->begin(), bytes->end());
    }
    if (all.size() > limit) all.resize(limit);
    return all;
}

Bytes executable() {
    for (const char* path : {"/usr/bin/cmake", "/proc/self/exe"}) {
        if (auto bytes = vael::platform::FileSystem::real().readFile(path); bytes && !bytes->empty())
            return std::move(*bytes);
    }
    return {};
}

// A listing of file records, the kind of JSON a manifest or an inventory holds: repeated keys,
// paths sharing folders, numbers, dates, and identifiers and hashes that do not compress.
Bytes jsonListing(std::size_t size) {
    std::mt19937_64 rng(42);
    static const char* folders[] = {"Documents", "Pictures/2024", "Pictures/2025", "src/vael/platform",
                                    "Music/albums", ".config/vael", "Downloads", "projects/site/assets"};
    static const char* words[] = {"report", "photo", "notes", "draft", "final", "scan", "invoice", "track",
                                  "clip", "budget", "letter", "plan", "summary", "backup", "image", "index"};
    static const char* kinds[] = {"file", "file", "file", "folder", "symlink"};
    static const char* extensions[] = {".txt", ".jpg", ".cpp", ".hpp", ".json", ".flac", ".pdf", ""};
    auto hexOf = [&](int digits) {
        static const char hex[] = "0123456789abcdef";
        std::string h;
        for (int i = 0; i < digits; ++i) h += hex[rng() % 16];
        return h;
    };
    std::string s = "{\"snapshot\": \"2026-12-14T08:00:00Z\", \"entries\": [\n";
    char line[768];
    for (unsigned id = 0; s.size() < size; ++id) {
        const std::string uuid = hexOf(8) + "-" + hexOf(4) + "-4" + hexOf(3) + "-a" + hexOf(3) + "-" + hexOf(12);
        const std::string name = std::string(words[rng() % 16]) + "-" + words[rng() % 16] + "_" +
                                 std::to_string(rng() % 100000) + extensions[rng() % 8];
        std::snprintf(line, sizeof line,
                      "  {\"id\": %u, \"uuid\": \"%s\", \"path\": \"/home/user/%s/%s\", \"kind\": \"%s\", "
                      "\"size\": %llu, \"mode\": \"0%o\", \"modified\": %llu, \"chunks\": %u, "
                      "\"sha256\": \"%s\", \"ratio\": 0.%06u, \"hidden\": %s},\n",
                      id, uuid.c_str(), folders[rng() % 8], name.c_str(), kinds[rng() % 5],
                      static_cast<unsigned long long>(rng() % 10000000000ull), rng() % 2 ? 0644u : 0755u,
                      static_cast<unsigned long long>(1500000000 + rng() % 300000000), unsigned(1 + rng() % 40),
                      hexOf(64).c_str(), unsigned(rng() % 1000000), rng() % 9 == 0 ? "true" : "false");
        s += line;
    }
    s += "]}\n";
    return {s.begin(), s.end()};
}

constexpr std::size_t sliceSize = 64 * 1024;

// Worst-case stream size of one input for every coder here, with room for a stream per slice.
std::size_t streamRoom(std::size_t n) { return n + n / 8 + 4096 + (n / sliceSize + 1) * 64; }

// Encodes src as consecutive slices of sliceSize bytes, each its own stream, back to back in dst;
// returns the total size, 0 if a slice failed.
std::size_t encodeSlices(Coder encode, std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    std::size_t written = 0;
    for (std::size_t at = 0; at < src.size(); at += sliceSize) {
        const std::size_t n = encode(src.subspan(at, std::min(sliceSize, src.size() - at)), dst.subspan(written));
        if (n == 0) return 0;
        written += n;
    }
    return written;
}

void encodeBench(benchmark::State& state, Coder encode, const Bytes* input) {
    Bytes out(streamRoom(input->size()));
    std::size_t n = 0;
    for (auto _ : state) {
        n = encode(*input, out);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * input->size()));
    state.counters["ratio"] = double(n) / double(input->size());
}

void encodeSlicesBench(benchmark::State& state, Coder encode, const Bytes* input) {
    Bytes out(streamRoom(input->size()));
    std::size_t n = 0;
    for (auto _ : state) {
        n = encodeSlices(encode, *input, out);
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

#if VAEL_HAVE_REFERENCE_LZFSE
std::size_t referenceLzfseDecode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    // Allocated once, as a caller that cares about speed does; the library would allocate per call.
    thread_local std::vector<std::uint8_t> scratch(lzfse_decode_scratch_size());
    return lzfse_decode_buffer(dst.data(), dst.size(), src.data(), src.size(), scratch.data());
}

std::size_t referenceLzfseEncode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    thread_local std::vector<std::uint8_t> scratch(lzfse_encode_scratch_size());
    return lzfse_encode_buffer(dst.data(), dst.size(), src.data(), src.size(), scratch.data());
}

std::size_t ourSlices(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    return encodeSlices(vael::platform::lzfseEncodeBuffer, src, dst);
}
std::size_t referenceSlices(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    return encodeSlices(referenceLzfseEncode, src, dst);
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds of thread CPU time per call, best of the rounds; each round runs enough calls to last
// about 40 ms.
struct Timing {
    double ours = 0;
    double reference = 0;
};

Timing compareCoders(const Bytes& src, std::size_t outputSize, Coder ours, Coder reference) {
    Bytes out(outputSize);
    auto timeBatch = [&](Coder code, int count) {
        const double start = threadSeconds();
        for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(code(src, out));
        return (threadSeconds() - start) / count;
    };
    const double first = std::max(timeBatch(ours, 1), 1e-6);
    const int count = std::max(1, int(0.04 / first));
    Timing best{1e9, 1e9};
    for (int round = 0; round < 15; ++round) {
        best.ours = std::min(best.ours, timeBatch(ours, count));
        best.reference = std::min(best.reference, timeBatch(reference, count));
    }
    return best;
}
#endif

void printEncodeComparison(const std::vector<std::pair<std::string, Bytes>>& inputs) {
#if VAEL_HAVE_REFERENCE_LZFSE
    std::printf("\nLZFSE encode, ours against the reference library (MB/s = 1e6 input bytes/s of CPU time)\n");
    std::printf("%-26s %10s %8s %8s %10s %10s %7s\n", "input", "bytes", "ours", "ref", "ours", "reference",
                "speed");
    for (const auto& [name, bytes] : inputs) {
        for (const bool sliced : {false, true}) {
            const Coder ours = sliced ? ourSlices : vael::platform::lzfseEncodeBuffer;
            const Coder reference = sliced ? referenceSlices : referenceLzfseEncode;
            const std::string label = name + (sliced ? "/64k" : "");
            Bytes oursStream(streamRoom(bytes.size()));
            Bytes referenceStream(streamRoom(bytes.size()));
            oursStream.resize(ours(bytes, oursStream));
            referenceStream.resize(reference(bytes, referenceStream));
            if (oursStream.empty() || referenceStream.empty()) {
                std::printf("%-26s encode failed (ours %zu, reference %zu bytes)\n", label.c_str(),
                            oursStream.size(), referenceStream.size());
                continue;
            }
            const Timing t = compareCoders(bytes, streamRoom(bytes.size()), ours, reference);
            const double oursSpeed = double(bytes.size()) / t.ours / 1e6;
            const double referenceSpeed = double(bytes.size()) / t.reference / 1e6;
            std::printf("%-26s %10zu %7.2f%% %7.2f%% %5.0f MB/s %5.0f MB/s %6.2fx\n", label.c_str(), bytes.size(),
                        100.0 * double(oursStream.size()) / double(bytes.size()),
                        100.0 * double(referenceStream.size()) / double(bytes.size()), oursSpeed,
                        referenceSpeed, oursSpeed / referenceSpeed);
        }
    }
#else
    (void)inputs;
    std::printf("\nLZFSE reference library not found at build time: no encode comparison.\n");
#endif
}

void printDecodeComparison(const std::vector<std::pair<std::string, Bytes>>& inputs) {
#if VAEL_HAVE_REFERENCE_LZFSE
    std::printf("\nLZFSE decode, ours against the reference library (GB/s = 1e9 output bytes/s of CPU time)\n");
    std::printf("%-22s %10s %8s %10s %10s %7s\n", "input", "bytes", "packed", "ours", "reference", "ratio");
    for (const auto& [name, bytes] : inputs) {
        Bytes stream(bytes.size() + bytes.size() / 8 + 4096);
        stream.resize(vael::platform::lzfseEncodeBuffer(bytes, stream));
        Bytes check(bytes.size());
        const bool oursOk = vael::platform::lzfseDecodeBuffer(stream, check) == bytes.size() && check == bytes;
        std::fill(check.begin(), check.end(), 0);
        const bool referenceOk = referenceLzfseDecode(stream, check) == bytes.size() && check == bytes;
        if (!oursOk || !referenceOk) {
            std::printf("%-22s decode mismatch (ours %s, reference %s)\n", name.c_str(), oursOk ? "ok" : "WRONG",
                        referenceOk ? "ok" : "WRONG");
            continue;
        }
        const Timing t =
            compareCoders(stream, bytes.size(), vael::platform::lzfseDecodeBuffer, referenceLzfseDecode);
        const double oursSpeed = double(bytes.size()) / t.ours / 1e9;
        const double referenceSpeed = double(bytes.size()) / t.reference / 1e9;
        std::printf("%-22s %10zu %7.1f%% %5.2f GB/s %5.2f GB/s %6.2fx\n", name.c_str(), bytes.size(),
                    100.0 * double(stream.size()) / double(bytes.size()), oursSpeed, referenceSpeed,
                    oursSpeed / referenceSpeed);
    }
#else
    (void)inputs;
    std::printf("\nLZFSE reference library not found at build time: no decode comparison.\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::pair<std::string, Bytes>> inputs;
    bool comparisons = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-comparison") {
            comparisons = false;
            continue;
        }
        if (auto bytes = vael::platform::FileSystem::real().readFile(argv[i])) {
            inputs.emplace_back(std::filesystem::path(argv[i]).filename().string(), std::move(*bytes));
        }
    }
    if (inputs.empty()) {
        inputs.emplace_back("c-headers", joinedHeaders(4 << 20));
        inputs.emplace_back("executable", executable());
        inputs.emplace_back("json-listing", jsonListing(4 << 20));
    }

    // A coder without a decoder of its own (decode null) has only encode benchmarks.
    struct Named {
        const char* name;
        Coder encode;
        Coder decode;
    };
    std::vector<Named> coders = {{"lzfse", vael::platform::lzfseEncodeBuffer, vael::platform::lzfseDecodeBuffer},
                                 {"lzfse-thorough", vael::platform::lzfseEncodeBufferThorough, nullptr},
                                 {"lz4-framed", vael::platform::lz4EncodeBuffer, vael::platform::lz4DecodeBuffer},
                                 {"lz4-block", lz4BlockEncode, lz4BlockDecode}};
#if VAEL_HAVE_REFERENCE_LZFSE
    // Encodes with the reference encoder; decodes our encoder's streams with the reference decoder.
    coders.push_back({"lzfse-reference", referenceLzfseEncode, referenceLzfseDecode});
#endif
    for (const auto& [name, bytes] : inputs) {
        for (const auto& c : coders) {
            benchmark::RegisterBenchmark((std::string(c.name) + "/encode/" + name).c_str(), encodeBench,
                                         c.encode, &bytes)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string(c.name) + "/encode/" + name + "/64k").c_str(),
                                         encodeSlicesBench, c.encode, &bytes)
                ->Unit(benchmark::kMillisecond);
            if (c.decode == nullptr) continue;
            if (std::string(c.name) == "lzfse-reference") {
                benchmark::RegisterBenchmark((std::string(c.name) + "/decode/" + name).c_str(), decodeBench,
                                             vael::platform::lzfseEncodeBuffer, c.decode, &bytes)
                    ->Unit(benchmark::kMillisecond);
                continue;
            }
            benchmark::RegisterBenchmark((std::string(c.name) + "/decode/" + name).c_str(), decodeBench,
                                         c.encode, c.decode, &bytes)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (comparisons) {
        printEncodeComparison(inputs);
        printDecodeComparison(inputs);
    }
    return 0;
}
