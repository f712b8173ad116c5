// A vault's configuration and snapshot manifests are read back from the destination. Any bytes
// must decode to a record or fail with JsonDecodeError (or a BackupError), never crash, and a
// decoded record must survive its own encoding unchanged. A configuration's key envelope must
// open or be refused with a BackupError.
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"
#include "VaelKit/Core/Json.hpp"
#include "fuzz/FuzzDateRange.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Record>
Record decodeAndRoundTrip(std::string_view text) {
    const vael::Json parsed = vael::json::parse(text);
    const Record record = Record::fromJson(parsed);
    if (vael::fuzzsupport::holdsDateOutsideClockRange(parsed)) return record;
    const Record again = Record::fromJson(vael::json::parse(vael::json::encodePretty(record.toJson())));
    if (!(again == record)) std::abort();
    return record;
}

// The key envelope of a decoded configuration is opened as an unlock would, so the salt and
// wrapped-key fields reach the base64 and AES-GCM readers. A passphrase unlock runs the KDF only
// at the lowest iteration count, to keep runs fast.
void unlockEnvelope(const vael::RepositoryConfig& config) {
    using namespace vael::BackupVaultCrypto;
    try {
        unlockWithRecoveryKey(config, "VAEL-0123-4567-89AB-CDEF-0123-4567-89AB-CDEF-0123-4567-89AB-CDEF-0123-4567-89AB-CDEF");
    } catch (const vael::BackupError&) {
    }
    if (config.kdfIterations > minimumPBKDF2Iterations) return;
    try {
        unlock(config, "correct horse");
    } catch (const vael::BackupError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] & 1)
            decodeAndRoundTrip<vael::BackupSnapshotManifest>(text);
        else
            unlockEnvelope(decodeAndRoundTrip<vael::RepositoryConfig>(text));
    } catch (const vael::JsonDecodeError&) {
    } catch (const vael::BackupError&) {
    }
    return 0;
}
