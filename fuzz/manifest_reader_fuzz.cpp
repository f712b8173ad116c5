// Manifests are read by a hand-written reader before the JSON library sees them, and manifests of
// a vault without encryption are plain text anyone with access to the store can change. Any bytes
// must be read or refused, never crash; whatever is read, whole, record by record or summed up,
// must be what the full decode (or the list's other quick reading) gives.
#include "VaelBackupCore/Vault/SnapshotManifestReader.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestSummary.hpp"
#include "VaelKit/Core/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

std::optional<vael::Json> fullDecode(std::string_view text) {
    try {
        return vael::BackupSnapshotManifest::fromJson(vael::json::parse(text)).toJson();
    } catch (const vael::JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto whole = SnapshotManifestReader::read(text);
    BackupSnapshotManifest header;
    std::vector<BackupFileRecord> records;
    const bool streamed =
        SnapshotManifestReader::stream(text, header, [&](BackupFileRecord& r) { records.push_back(std::move(r)); });
    if (streamed != whole.has_value()) std::abort();  // both take exactly the plain texts
    if (whole) {
        const auto full = fullDecode(text);
        if (!full || whole->toJson() != *full) std::abort();
        header.files = std::move(records);
        if (header.toJson() != *full) std::abort();
    }
    if (const auto summary = SnapshotManifestReader::readSummary(text)) {
        const auto quick = readManifestSummary(text);
        if (!quick || summary->toJson() != quick->toJson()) std::abort();
    }
    return 0;
}
