// Encoding, sealing and decoding the manifest of a run the size of the whole-backup benchmark's
// data set (18,643 entries), which every backup re-reads as its parent and writes anew.

#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestReader.hpp"
#include "VaelKit/Core/Json.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

namespace {

using namespace vael;

// Builds one synthetic manifest on the first call and hands out the same const object afterwards,
// so the benchmarks below all work on identical input. Each benchmark fetches it, or text encoded
// from it, before its timing loop, which keeps the construction cost out of the results. The
// generator has a fixed seed and its draws are consumed in sequence, so adding or reordering a
// gen() call changes the values that follow.
const BackupSnapshotManifest& sampleManifest() {
    static const BackupSnapshotManifest manifest = [] {
        std::mt19937_64 gen(7);
        const auto hex = [&] {
            // Four rounds write 16 digits each, and the terminator of one round is overwritten by
            // the next. The last one lands at index 64, hence 65 bytes for a 64-digit string.
            char digits[65];
            for (int i = 0; i < 64; i += 16) std::snprintf(digits + i, 17, "%016llx", (unsigned long long)gen());
            return std::string(digits, 64);
        };
        BackupSnapshotManifest m;
        m.id = "20261214-133000-abc123";
        m.planID = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
        m.planName = "Bench";
        m.sourcePaths = {"/tmp/bench/data"};
        m.sourceRootNames = {"data"};
        m.durationSeconds = 1.0734;
        // The nanosecond product below is computed in int: its largest value here is 18,642 *
        // 53,657 = 1,000,273,794, which fits. With a count that lets i reach 40,023 it would
        // overflow.
        for (int i = 0; i < 18643; ++i) {
            BackupFileRecord r;
            // Every 25th entry is a directory and the 24 after it are its files: i = 25 gives
            // data/dir1, i = 26 gives data/dir1/file-26.txt. A directory therefore precedes its
            // contents.
            const bool directory = i % 25 == 0;
            r.relativePath = "data/dir" + std::to_string(i / 25) + (directory ? "" : "/file-" + std::to_string(i) + ".txt");
            r.kind = directory ? BackupEntryKind::directory : BackupEntryKind::file;
            // As a scan reads them: to the nanosecond.
            r.modifiedAt =
                Date{std::chrono::seconds(1700000000 + i) + std::chrono::nanoseconds(i * 53'657 % 1'000'000'000)};
            r.inode = 1000000 + std::uint64_t(i);
            r.posixPermissions = directory ? 0755 : 0644;
            if (!directory) {
                r.sizeBytes = std::int64_t(gen() % 200000);
                r.sha256 = hex();
                // Yields one to three chunks, as each comparison adds 0 or 1.
                const int chunks = 1 + int(gen() % 3 == 0) + int(gen() % 9 == 0);
                // The chunk sizes are constants unrelated to sizeBytes, so these records suit
                // encoding and decoding only, not a restore.
                for (int c = 0; c < chunks; ++c) r.chunks.push_back({hex(), 65536, 40000});
            }
            m.files.push_back(std::move(r));
        }
        return m;
    }();
    return manifest;
}

// Times both steps, building the JSON tree and serialising it, as the counterpart of
// BM_EncodeDirect on the same manifest.
void BM_EncodeThroughJsonTree(benchmark::State& state) {
    const auto& m = sampleManifest();
    for (auto _ : state) benchmark::DoNotOptimize(json::encodeCompact(m.toJson()));
}
BENCHMARK(BM_EncodeThroughJsonTree)->Unit(benchmark::kMillisecond);

void BM_EncodeDirect(benchmark::State& state) {
    const auto& m = sampleManifest();
    for (auto _ : state) benchmark::DoNotOptimize(SnapshotManifestCodec::encode(m));
}
BENCHMARK(BM_EncodeDirect)->Unit(benchmark::kMillisecond);

void BM_SealEncoded(benchmark::State& state) {
    const std::string text = SnapshotManifestCodec::encode(sampleManifest());
    // Built from the pointer into text, which has to stay alive and unmodified while the loop
    // runs.
    const ByteView plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            BackupVaultCrypto::sealObject(plain, "snapshot:x", BackupCompressionKind::lzfse, "", nullptr, false));
    // Counts the bytes before compression, so the reported rate is throughput of encoded text, not
    // of sealed output.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_SealEncoded)->Unit(benchmark::kMillisecond);

// The text is encoded once up front; each iteration then pays for parsing into a tree and for
// converting that tree to a manifest.
void BM_Decode(benchmark::State& state) {
    const std::string text = SnapshotManifestCodec::encode(sampleManifest());
    for (auto _ : state) benchmark::DoNotOptimize(BackupSnapshotManifest::fromJson(json::parse(text)));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

// What a run and the history commands use: the hand-written reader.
void BM_DecodeHandReader(benchmark::State& state) {
    const std::string text = SnapshotManifestCodec::encode(sampleManifest());
    for (auto _ : state) benchmark::DoNotOptimize(SnapshotManifestReader::read(text));
}
BENCHMARK(BM_DecodeHandReader)->Unit(benchmark::kMillisecond);

// The snapshot list's reading of the same text.
void BM_SummaryHandReader(benchmark::State& state) {
    const std::string text = SnapshotManifestCodec::encode(sampleManifest());
    for (auto _ : state) benchmark::DoNotOptimize(SnapshotManifestReader::readSummary(text));
}
BENCHMARK(BM_SummaryHandReader)->Unit(benchmark::kMillisecond);

// The whole of what a run does with its parent's manifest and its own, in an encrypted vault:
// opening (decrypt, decompress, read) and sealing (encode, compress, encrypt).
const BackupVaultSessionKey& sessionKey() {
    // Sealing and opening have to use the same key, so a single static instance with fixed bytes
    // serves them all.
    static const BackupVaultSessionKey key(Bytes(32, 0x5A), *Uuid::parse("0b9c4b8e-1d2f-4c3a-9e7d-5f6a7b8c9d0e"));
    return key;
}

// Returns a modified copy, because the shared sample is const and the unencrypted benchmarks use
// it too.
BackupSnapshotManifest encryptedManifest() {
    BackupSnapshotManifest m = sampleManifest();
    m.encryptionEnabled = true;
    return m;
}

void BM_SealManifest(benchmark::State& state) {
    const BackupSnapshotManifest m = encryptedManifest();
    for (auto _ : state) benchmark::DoNotOptimize(SnapshotManifestCodec::seal(m, m.id, &sessionKey()));
}
// Wall-clock time drives the measurement here; the default, CPU time of the main thread, would
// miss work done on other threads.
BENCHMARK(BM_SealManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenManifest(benchmark::State& state) {
    const BackupSnapshotManifest m = encryptedManifest();
    const Bytes sealed = SnapshotManifestCodec::seal(m, m.id, &sessionKey());
    // Takes the same ID and key that sealed the bytes above.
    for (auto _ : state) benchmark::DoNotOptimize(SnapshotManifestCodec::open(sealed, m.id, &sessionKey()));
    state.counters["sealedBytes"] = double(sealed.size());
}
BENCHMARK(BM_OpenManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening without reading: decryption and decompression alone.
void BM_OpenManifestObject(benchmark::State& state) {
    const BackupSnapshotManifest m = encryptedManifest();
    const Bytes sealed = SnapshotManifestCodec::seal(m, m.id, &sessionKey());
    // openObject is given an object ID, so it is derived from the manifest's ID here, whereas open
    // takes the manifest's ID itself.
    const std::string objectID = BackupVaultCrypto::snapshotObjectID(m.id);
    // Subtracting this time from that of BM_OpenManifest gives roughly the cost of reading the
    // text into a manifest.
    for (auto _ : state) benchmark::DoNotOptimize(BackupVaultCrypto::openObject(sealed, objectID, &sessionKey()));
}
BENCHMARK(BM_OpenManifestObject)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Expands to a main that runs the benchmarks registered above and accepts the library's flags,
// such as --benchmark_filter.
BENCHMARK_MAIN();
