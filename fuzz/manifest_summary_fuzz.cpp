// The snapshot list reads each manifest's text quickly, skipping the file records. Manifests of
// a vault without encryption are plain text anyone with access to the store can change. Any
// bytes must be read or handed to the full decode, never crash. A manifest the quick reading
// takes must be well-formed JSON whose own fields the full decode reads the same; where the full
// decode takes its file records too, the chunk figures must agree.
#include "VaelBackupCore/Vault/SnapshotManifestSummary.hpp"
#include "VaelKit/Core/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto summary = readManifestSummary(text);
    if (!summary) return 0;
    Json document;
    try {
        document = json::parse(text);
    } catch (const JsonDecodeError&) {
        std::abort();  // taken quickly, yet not JSON
    }
    Json header = document;
    header.erase("files");
    Json quick = summary->toJson();
    quick.erase("files");
    try {
        Json whole = BackupSnapshotManifest::fromJson(header).toJson();
        whole.erase("files");
        if (quick != whole) std::abort();
    } catch (const JsonDecodeError&) {
        std::abort();  // taken quickly, yet its own fields are refused
    }
    std::optional<BackupSnapshotManifest> full;
    try {
        full = BackupSnapshotManifest::fromJson(document);
    } catch (const JsonDecodeError&) {
        return 0;  // a file record the list does not read is damaged: the commands that read it fail
    }
    if (summary->totalStoredUniqueBytes() != full->totalStoredUniqueBytes()) std::abort();
    if (summary->totalUniqueChunks() != full->totalUniqueChunks()) std::abort();
    return 0;
}
