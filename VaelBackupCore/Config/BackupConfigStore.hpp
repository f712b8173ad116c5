#pragma once
// The per-user configuration shared by the desktop program and the command-line program: the
// plans, the run history and the settings as three JSON files in one folder, every secret of a
// plan in the secret store, and the login autostart entry.
//
// Both programs may write the folder at the same time. Every write of a file takes an advisory
// lock on a lock file in the folder, re-reads the file under it where the new content depends on
// the old, and replaces the file atomically, so no program loses the other's completed writes.
// A file that exists but does not decode reads as empty; before anything is written over it, it
// is kept beside as "<name>.corrupt-<UTC time>" so a single bad record never wipes the rest. The
// files are read as the suite's mailboxes are: without following a link or waiting on a pipe,
// and only as a regular file of at most maxFileBytes; anything else in their place counts as a
// file that does not decode.
//
// Files, secrets, the log and the time are reached through the seams given at construction, the
// real ones by default, so a program can pass secrets read from elsewhere and tests a fault-
// injecting file system or a manual clock.

#include "VaelBackupCore/Maintenance/KnownVaultDamage.hpp"
#include "VaelBackupCore/Plans/BackupAppSettings.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class Clock;
class SecretBackend;
class VaelAppLogger;
namespace platform {
class FileSystem;
}

// What the configuration store reaches the world through. Each seam left empty is the real one:
// the process's file system, its secret store (VaelKeychainStore), the shared "VaelBackup" logger
// and the system clock. Borrowed pointers must outlive the store.
struct BackupConfigStoreDependencies {
    platform::FileSystem* fileSystem = nullptr;
    std::shared_ptr<SecretBackend> secrets{};
    std::shared_ptr<VaelAppLogger> logger{};
    const Clock* clock = nullptr;
};

// The plans file as it was read: its plans, or why it could not be read.
struct PlansFileReading {
    std::vector<BackupPlan> plans;
    // Set when the file exists but does not decode; `plans` is empty then.
    std::optional<std::string> problem;
};

class BackupConfigStore {
public:
    using Dependencies = BackupConfigStoreDependencies;

    static constexpr std::string_view keychainService = "com.zantheron.vaelbackup.secrets";
    static constexpr std::string_view launchAgentLabel = "com.zantheron.vaelbackup.launcher";
    // The most a plans, history or settings file may hold, read or written: thousands of plans
    // and every record the history keeps fit many times over.
    static constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;
    // $XDG_CONFIG_HOME/autostart/com.zantheron.vaelbackup.launcher.desktop
    static std::filesystem::path launchAgentPlistURL();

    // With a folder, exactly that folder; without, $XDG_DATA_HOME/VaelBackup. Creates nothing.
    explicit BackupConfigStore(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                               Dependencies dependencies = {});
    BackupConfigStore(const BackupConfigStore&) = delete;
    BackupConfigStore& operator=(const BackupConfigStore&) = delete;

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }
    platform::FileSystem& fileSystem() const { return fileSystem_; }
    std::filesystem::path plansFileURL() const { return baseDirectory_ / "plans.json"; }
    std::filesystem::path historyFileURL() const { return baseDirectory_ / "history.json"; }
    std::filesystem::path settingsFileURL() const { return baseDirectory_ / "settings.json"; }
    // What audits found damaged in the plans' vaults (KnownVaultDamage.hpp).
    std::filesystem::path vaultDamageFileURL() const { return baseDirectory_ / "vault-damage.json"; }
    std::filesystem::path demoRootURL() const { return baseDirectory_ / "DemoSandbox"; }
    // One file a plan while a run of it goes on ("<plan id>.json"), so a program beside the one
    // that runs it sees the run where it cannot watch the vault (PlanRunner).
    std::filesystem::path runsFolderURL() const { return baseDirectory_ / "runs"; }
    // The notes of vault lock records left behind by their holders (RepositoryLockReleases.hpp).
    std::filesystem::path lockNotesFolderURL() const { return baseDirectory_ / "left-locks"; }
    // One empty file a plan ("<plan id>") whose new vault's recovery key nobody has been shown.
    std::filesystem::path unseenRecoveryKeysFolderURL() const { return baseDirectory_ / "unseen-recovery-keys"; }

    // Reads never fail: a missing or undecodable file gives no plans, no history or the default
    // settings.
    std::vector<BackupPlan> loadPlans() const;
    std::vector<BackupRunHistoryRecord> loadHistory() const;  // newest first
    BackupAppSettings loadSettings() const;
    std::vector<KnownVaultDamage> loadVaultDamage() const;
    // The plans, or why the file that holds them cannot be read: a damaged file is no list of
    // plans, and a program that says so must not show it as one.
    PlansFileReading readPlansFile() const;
    // Keeps the damaged plans file's bytes beside it as "plans.json.corrupt-<UTC time>", unless a
    // copy there already holds the same bytes; returns the copy. Throws BackupError::ioFailed
    // when the copy cannot be written. The file itself stays.
    std::filesystem::path keepDamagedPlansCopy();
    // The plans a damaged plans file still holds: each whole plan of its list, up to the damage,
    // that decodes on its own. None when the text is no list at all.
    static std::vector<BackupPlan> readablePlans(std::string_view text, const Clock& clock);
    // readablePlans of the plans file as it is now; none when it cannot be read at all.
    std::vector<BackupPlan> readablePlansInDamagedFile() const;

    // Writes log a failure under "storage" and throw BackupError::ioFailed; the old file stays.
    //
    // Every write holds the folder lock. A write started from inside an update's `change` (on
    // this store or another store of the same folder) would wait for itself: it fails at once
    // with std::logic_error instead, and the update writes nothing.
    //
    // Replaces all plans with `plans`, whatever another program wrote since they were loaded
    // (under the lock; a damaged file is kept aside first). A change to some plans belongs in
    // updatePlans, which cannot lose another program's edit.
    void savePlans(const std::vector<BackupPlan>& plans);
    // Re-reads the plans under the lock, lets `change` edit them and writes the result; returns it.
    std::vector<BackupPlan> updatePlans(const std::function<void(std::vector<BackupPlan>&)>& change);
    // Puts the record first and keeps at most `maxRecords` (a negative limit counts as 0).
    std::vector<BackupRunHistoryRecord> appendHistory(const BackupRunHistoryRecord& record, std::int64_t maxRecords);
    void clearHistory();
    // Re-reads the damage records under the lock, lets `change` edit them and writes the result;
    // returns it.
    std::vector<KnownVaultDamage> updateVaultDamage(const std::function<void(std::vector<KnownVaultDamage>&)>& change);
    void saveSettings(const BackupAppSettings& settings);
    BackupAppSettings updateSettings(const std::function<void(BackupAppSettings&)>& change);

    // Saves pass the secret store's failure on unchanged; loads give nothing on any failure.
    void saveVaultPassphrase(std::string_view secret, const Uuid& planID);
    void saveRemoteSecret(std::string_view secret, const Uuid& planID);
    void saveSecondaryRemoteSecret(std::string_view secret, const Uuid& planID);
    void saveRecoveryKey(std::string_view secret, const Uuid& planID);
    std::optional<std::string> loadVaultPassphrase(const Uuid& planID) const;
    std::optional<std::string> loadRemoteSecret(const Uuid& planID) const;
    std::optional<std::string> loadSecondaryRemoteSecret(const Uuid& planID) const;
    std::optional<std::string> loadRecoveryKey(const Uuid& planID) const;
    // Presence only: reads no secret, shows no prompt, unlocks nothing.
    bool hasStoredKeychainItem(std::string_view account) const;
    // Removes the plan's four items and its unseen-key mark; never fails.
    void deleteAllSecrets(const Uuid& planID);

    // A new vault's recovery key stays marked as not yet shown from the moment its run has it
    // until a program has shown it to the user (or written it into a recovery kit), whatever ends
    // the run, the program or the computer meanwhile; both programs read the marks. Marking
    // throws BackupError::ioFailed when the folder cannot be written; the rest never fail.
    void markRecoveryKeyUnseen(const Uuid& planID);
    void markRecoveryKeySeen(const Uuid& planID);
    bool isRecoveryKeyUnseen(const Uuid& planID) const;
    std::set<Uuid> unseenRecoveryKeys() const;

    static std::string vaultPassphraseAccount(const Uuid& planID);
    static std::string remoteSecretAccount(const Uuid& planID);
    static std::string secondaryRemoteSecretAccount(const Uuid& planID);
    static std::string recoveryKeyAccount(const Uuid& planID);

    // Installs or removes the autostart entry that starts the desktop program at login. The
    // entry runs `desktopProgram` when given, else the installed desktop program ("VaelBackup"
    // beside the running program, then on the search path). Failures are logged, not thrown.
    static void setLaunchAtLogin(bool enabled, std::optional<std::filesystem::path> desktopProgram = std::nullopt);

private:
    // Under the in-process mutex and the folder lock: `produce` (which may re-read the file)
    // gives the new content, which then replaces the file atomically.
    void writeFile(const std::filesystem::path& file, const std::function<std::string()>& produce);

    template <class T, class Decode>
    T readForUpdate(const std::filesystem::path& file, Decode decode, T fallback);
    template <class Decode>
    void preserveIfDamaged(const std::filesystem::path& file, Decode decode);
    void setAside(const std::filesystem::path& file, const std::string& problem);
    // The copy of `file` set aside earlier that holds exactly `bytes`, if any.
    std::optional<std::filesystem::path> copyAsideHolding(const std::filesystem::path& file,
                                                          const std::vector<std::uint8_t>& bytes) const;
    std::filesystem::path freeAsideName(const std::filesystem::path& file) const;
    void logError(const std::string& message) const;
    void saveSecret(std::string_view secret, const std::string& account);
    std::optional<std::string> loadSecret(const std::string& account) const;

    std::filesystem::path baseDirectory_;
    platform::FileSystem& fileSystem_;
    std::shared_ptr<SecretBackend> secrets_;
    std::shared_ptr<VaelAppLogger> logger_;
    const Clock& clock_;
    mutable std::mutex ioMutex_;
};

}  // namespace vael
