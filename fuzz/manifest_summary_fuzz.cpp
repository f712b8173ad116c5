// The snapshot list reads each manifest's text quickly, skipping the file records. Manifests of
// a vault without encryption are plain text anyone with access to the store can change. Any
// bytes must be read or handed to the full decode, never crash, and a manifest the quick reading
// takes must be one the full decode takes too, with the same listed figures.
#include "VaelBackupCLI/CLIManifestSummary.hpp"
#include "VaelKit/Core/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto summary = cli::readManifestSummary(text);
    if (!summary) return 0;
    BackupSnapshotManifest full;
    try {
        full = BackupSnapshotManifest::fromJson(json::parse(text));
    } catch (const JsonDecodeError&) {
        std::abort();  // taken quickly but refused in full
    }
    Json quick = summary->toJson(), whole = full.toJson();
    quick.erase("files");
    whole.erase("files");
    if (quick != whole) std::abort();
    if (summary->totalStoredUniqueBytes() != full.totalStoredUniqueBytes()) std::abort();
    if (summary->totalUniqueChunks() != full.totalUniqueChunks()) std::abort();
    return 0;
}
