// Throughput of the vault's hot paths on one core: FastCDC cut search, SHA-256 per chunk, sealing
// and opening objects with raw, LZ4 and LZFSE payloads, and the bare AES-256-GCM they build on.

#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace vael;

// Each benchmark builds its input before the timed loop from generators with fixed seeds, so runs
// see the same bytes and the building is not measured. The loop then repeats one vault operation,
// and the bytes it covered go to the state, which turns them into a rate. The chunking benchmarks
// share one chunker, and sealing and opening share one session key; both are created on first use
// and kept for the life of the process. Sealing and opening also share their payload cases, picked
// by the registered argument, so their rates can be compared case by case.
Bytes randomBytes(std::size_t size) {
    Bytes out(size);
    std::mt19937_64 gen(42);
    // Only whole 8-byte words are filled, so a size that is not a multiple of 8 would leave its
    // last bytes without random data; the sizes used here are all multiples.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// Word soup: compresses to roughly a third, like source code or documents.
Bytes textBytes(std::size_t size) {
    // The table must keep 16 entries, because the pick below is taken modulo 16.
    static const char* words[] = {"backup ", "vault ", "chunk ", "seal ", "the ", "of ", "snapshot ", "manifest\n",
                                  "int ", "return ", "0x", "{ ", "} ", "error ", "file ", "path/"};
    std::mt19937 gen(7);
    Bytes out;
    // The last round can start at size - 1 and add a 9-byte word and a digit, ending at size + 9,
    // so the 16 spare bytes rule out a reallocation; the final resize cuts the excess.
    out.reserve(size + 16);
    while (out.size() < size) {
        const char* w = words[gen() % 16];
        out.insert(out.end(), w, w + std::strlen(w));
        if (gen() % 5 == 0) out.push_back(std::uint8_t('0' + gen() % 10));
    }
    out.resize(size);
    return out;
}

const FastCDCChunker& defaultChunker() {
    static const FastCDCChunker chunker(65536, 262144, 1048576);
    return chunker;
}

const BackupVaultSessionKey& sessionKey() {
    // The secrets are static because the returned reference points into them.
    static const auto secrets = BackupVaultCrypto::initializeRepository(true, "bench", 10000);
    return *secrets.sessionKey;
}

void BM_FastCDCCutSearch(benchmark::State& state) {
    const Bytes data = randomBytes(64 << 20);
    const auto& chunker = defaultChunker();
    std::int64_t chunks = 0;
    for (auto _ : state) {
        for (std::int64_t position = 0; position < std::int64_t(data.size());) {
            // The search resumes where the last cut ended, so the loop ends only if every cut
            // length is positive.
            position += chunker.nextCutLength(data, position, std::int64_t(data.size()));
            ++chunks;
        }
        benchmark::DoNotOptimize(chunks);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_FastCDCCutSearch)->Unit(benchmark::kMillisecond);

void BM_ChunkSHA256(benchmark::State& state) {
    const Bytes data = randomBytes(std::size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Sha256Hasher::hex(data));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
// The two sizes equal the second and third sizes given to the shared chunker.
BENCHMARK(BM_ChunkSHA256)->Arg(262144)->Arg(1 << 20);

// Whole-buffer chunking as the engine sees it: cut search, copy and digest of every chunk.
void BM_FastCDCChunkAndHash(benchmark::State& state) {
    const Bytes data = randomBytes(32 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(defaultChunker().chunk(data));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_FastCDCChunkAndHash)->Unit(benchmark::kMillisecond);

// Streaming a large file: throughput and the process's peak memory, which must stay near the
// chunker's buffer whatever the file size.
void BM_StreamFile(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "vael-bench-stream.bin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const Bytes block = randomBytes(1 << 20);
        // 256 blocks of 1 MiB make a 256 MiB file, while only one block is held in memory.
        for (int i = 0; i < 256; ++i) out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    }
    std::int64_t total = 0;
    for (auto _ : state) {
        // The callback keeps no slice, so chunks do not pile up and distort the memory figure.
        const auto digest = defaultChunker().streamFile(path, [](ChunkSlice&& s) { benchmark::DoNotOptimize(s); });
        total += digest.totalBytes;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, hence the division by 1024. It is the peak since the process
    // started, so buffers of benchmarks run earlier count too.
    state.counters["peakRSS_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(total);
    std::filesystem::remove(path);
}
BENCHMARK(BM_StreamFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// The enumerators double as the benchmark arguments, so state.range(0) is cast straight back to
// them.
enum Payload { rawPayload, lz4Payload, lzfsePayload };

struct SealCase {
    Bytes plain;
    BackupCompressionKind kind;
};

SealCase sealCase(std::int64_t payload) {
    switch (Payload(payload)) {
        // Random bytes stand for data that does not compress; the two compressed cases use text so
        // that the codecs have real work.
        case rawPayload: return {randomBytes(1 << 20), BackupCompressionKind::none};
        case lz4Payload: return {textBytes(1 << 20), BackupCompressionKind::lz4};
        case lzfsePayload: return {textBytes(1 << 20), BackupCompressionKind::lzfse};
    }
    return {};
}

const char* payloadName(std::int64_t payload) {
    return payload == rawPayload ? "raw" : payload == lz4Payload ? "lz4" : "lzfse";
}

void BM_SealChunk(benchmark::State& state) {
    const SealCase c = sealCase(state.range(0));
    state.SetLabel(payloadName(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(BackupVaultCrypto::sealObject(c.plain, "chunk:x", c.kind, "", &sessionKey(), true));
    // Plain bytes are counted, not sealed ones, so the rates stay comparable whatever the
    // compression saves.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.plain.size()));
}
BENCHMARK(BM_SealChunk)->Arg(rawPayload)->Arg(lz4Payload)->Arg(lzfsePayload);

void BM_OpenChunk(benchmark::State& state) {
    const SealCase c = sealCase(state.range(0));
    state.SetLabel(payloadName(state.range(0)));
    // Sealing happens once, outside the timing. Opening passes the same "chunk:x" and key but no
    // compression kind.
    const Bytes sealed = BackupVaultCrypto::sealObject(c.plain, "chunk:x", c.kind, "", &sessionKey(), true);
    for (auto _ : state) benchmark::DoNotOptimize(BackupVaultCrypto::openObject(sealed, "chunk:x", &sessionKey()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.plain.size()));
}
BENCHMARK(BM_OpenChunk)->Arg(rawPayload)->Arg(lz4Payload)->Arg(lzfsePayload);

// The bare library: one AES-256-GCM encryption of a 1 MiB buffer into a preallocated output.
void BM_OpenSSLAes256GcmBaseline(benchmark::State& state) {
    const Bytes plain = randomBytes(1 << 20);
    // The extra 16 bytes hold the GCM tag.
    Bytes out(plain.size() + 16);
    std::uint8_t key[32], iv[12];
    RAND_bytes(key, 32);
    RAND_bytes(iv, 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int length = 0;
        // Each message needs a new initialisation after the final call, so key setup is part of
        // the measured time.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
        EVP_EncryptUpdate(ctx, out.data(), &length, plain.data(), int(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + length, &length);
        // The tag exists only after the final call. GCM output is as long as its input, so the tag
        // starts right at plain.size().
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(plain.size()));
}
BENCHMARK(BM_OpenSSLAes256GcmBaseline);

}  // namespace

BENCHMARK_MAIN();
