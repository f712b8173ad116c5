// The payload of a sealed object is decoded with the algorithm and plain length its header
// claims, neither of which can be trusted: any payload must decode within the output ceiling or
// fail with BackupError::compressionFailed. The input also serves as plaintext, which must come
// back unchanged through compress and decompress for every compression kind.
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/BackupCompressionCodec.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    namespace Codec = BackupCompressionCodec;
    if (size < 5) return 0;
    const auto algorithm = Codec::wireAlgorithmFromRawValue(data[0] % 3);
    // Claimed sizes from a few bytes up to absurd values, negative ones included.
    std::int32_t claimed = 0;
    for (int i = 1; i < 5; ++i) claimed = std::int32_t(std::uint32_t(claimed) << 8 | data[i]);
    const std::int64_t expected = (data[0] & 0x80) ? std::int64_t(claimed) << 16 : claimed;
    const std::int64_t ceiling = (data[0] & 0x40) ? 4096 : std::int64_t{1} << 26;
    const ByteView payload(data + 5, size - 5);

    try {
        const Bytes out = Codec::decompress(payload, *algorithm, expected, ceiling);
        if (*algorithm == Codec::WireAlgorithm::raw) {
            if (out.size() != payload.size() || !std::equal(out.begin(), out.end(), payload.begin())) std::abort();
        } else if (std::int64_t(out.size()) > std::max<std::int64_t>(ceiling, 1024)) {
            std::abort();
        }
    } catch (const BackupError& e) {
        if (e.errorCase() != BackupError::Case::compressionFailed) std::abort();
    }

    for (const auto kind : {BackupCompressionKind::lzfse, BackupCompressionKind::lz4, BackupCompressionKind::none}) {
        const Codec::CompressedPayload packed = Codec::compress(payload, kind, "txt");
        const Bytes back = Codec::decompress(packed.payload, packed.algorithm, std::int64_t(payload.size()));
        if (back.size() != payload.size() || !std::equal(back.begin(), back.end(), payload.begin())) std::abort();
    }
    return 0;
}
