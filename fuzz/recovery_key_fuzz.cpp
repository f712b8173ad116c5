// Recovery keys are typed or pasted by people: any text must parse to exactly 32 bytes or be
// refused, and the canonical form of what was accepted must read back as the same secret.
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael::BackupVaultCrypto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto secret = parseRecoveryKey(text);
    if (!secret) return 0;
    if (secret->size() != 32) std::abort();
    const auto again = parseRecoveryKey(formatRecoveryKey(*secret));
    if (!again || *again != *secret) std::abort();
    return 0;
}
