#pragma once
// The demo vault: a small sample workspace in the configuration folder's "DemoSandbox", backed
// up twice into an encrypted vault beside it with a change in between, so that a first-time
// user has a vault with two snapshots that differ. The sandbox is rebuilt on every call.
//
// The vault's passphrase is new and random on every call. It is kept only in the secret store,
// like any plan's, and is never shown; the recovery key handed back opens the vault whether or
// not the secret store took the passphrase.

#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <stop_token>
#include <string>
#include <string_view>

namespace vael {

class BackupEngine;
class BackupConfigStore;

struct InstantDemoVault {
    BackupPlan plan;
    std::string passphrase;
    // Made when the first run created the vault; empty when that run reported none.
    std::string recoveryKey;
    // Whether the secret store took the passphrase and the recovery key. A refused write does
    // not fail the call: the vault and its recovery key are whole either way.
    bool passphraseStored = false;
    bool recoveryKeyStored = false;
};

namespace BackupDemoVault {

inline constexpr std::string_view planName = "Demo Encrypted Vault";
inline constexpr std::string_view sandboxFolderName = "DemoSandbox";
inline constexpr std::string_view workspaceFolderName = "SampleWorkspace";
inline constexpr std::string_view vaultFolderName = "EncryptedVault";
// The free space each run insists on, in bytes (10 MiB).
inline constexpr std::int64_t minimumFreeSpaceBytes = 10'485'760;

// Rebuilds the sandbox under `store`'s base folder, runs the two backups with `engine` and
// stores the passphrase and recovery key in `store`'s secret store under the new plan's
// identity. The plan is not saved. Folder or file failures, either run's failure and a stop
// during the wait between the runs (OperationCancelled) end the call; the sandbox then stays as
// far as it got and nothing reaches the secret store. `clock` times the wait between the runs
// and stamps the plan's creation. `onProgress` gets the two runs' records, the first run in the
// first half of the whole and the second in the second, as one operation's.
InstantDemoVault createInstantDemoPlan(const BackupEngine& engine, BackupConfigStore& store,
                                       const Clock& clock = Clock::system(), std::stop_token stop = {},
                                       const BackupProgressHandler& onProgress = {});

// A new passphrase from the system's secure random source: 64 lower-case hexadecimal digits.
std::string makeRandomPassphrase();

// The content of the sample file "Projects/App/src/dataset.bin" before the change: byte j is
// (31 j + j / 257) mod 256, 393,216 bytes.
std::string sampleDataset();

}  // namespace BackupDemoVault
}  // namespace vael
