/*
 * Builds a sample workspace, backs it up into a new encrypted vault, changes the workspace and
 * backs it up again. Both runs use the same plan, backend and passphrase, so the second adds a
 * snapshot to the vault the first one made. The order matters: the old sandbox goes first, a pause
 * separates the two runs, and the secrets are stored once both have succeeded. The returned plan
 * carries the second run's results, and flags tell which secrets were stored.
 */
#include "VaelBackupCore/Operations/BackupDemoVault.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "Platform/FileIO.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <system_error>

namespace vael::BackupDemoVault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view readmeText =
    "# Zantheron Demo Workspace\n"
    "\n"
    "Encrypted with AES-256-GCM & FastCDC deduplication.\n";
constexpr std::string_view budgetText =
    "Date,Category,AmountTRY\n"
    "2026-11-01,Cloud,1450\n"
    "2026-11-12,Hardware,8900\n"
    "2026-11-23,Domain,420\n";
constexpr std::string_view budgetAddition = "2026-11-23,SSD Backup,3200\n";
constexpr std::string_view indexScriptText = "console.log('ignored dev artifact');\n";
constexpr std::string_view launchNotesText = "v1.0.0 Launch Checklist \u2014 All green!\n";
constexpr std::size_t datasetSize = 393'216;
constexpr std::size_t datasetPrefixSize = 512;
constexpr unsigned char datasetPrefixByte = 0x5A;

// Ordinary documents of the user's workspace, not private product data.
constexpr unsigned sampleFileMode = 0644;

// Replaces the file when it exists, which the second round of writes relies on.
void writeSample(platform::FileSystem& fileSystem, const fs::path& file, std::string_view content) {
    platform::writeFileAtomically(fileSystem, file, std::string(content), sampleFileMode);
}

}  // namespace

std::string sampleDataset() {
    std::string bytes(datasetSize, '\0');
    // The j / 257 term keeps the pattern from simply repeating after 256 bytes: byte 0 is 0, while
    // byte 257 is (7967 + 1) mod 256 = 32.
    for (std::size_t j = 0; j < datasetSize; ++j) bytes[j] = char((31 * j + j / 257) % 256);
    return bytes;
}

std::string makeRandomPassphrase() {
    std::array<unsigned char, 32> random{};
    // RAND_bytes reports success with 1 alone. Going on after a failure could turn the zero-filled
    // array into a predictable passphrase.
    if (RAND_bytes(random.data(), int(random.size())) != 1)
        throw BackupError::ioFailed("The system's random source gave no passphrase");
    std::string text;
    text.reserve(random.size() * 2);
    // The padding matters: byte 0x0a must give "0a", not "a", for the text to have its fixed 64
    // digits.
    for (const unsigned char byte : random) text += fmt::format("{:02x}", byte);
    return text;
}

InstantDemoVault createInstantDemoPlan(const BackupEngine& engine, BackupConfigStore& store, const Clock& clock,
                                       std::stop_token stop, const BackupProgressHandler& onProgress) {
    const fs::path sandbox = store.baseDirectory() / std::string(sandboxFolderName);
    const fs::path workspace = sandbox / std::string(workspaceFolderName);
    const fs::path vaultFolder = sandbox / std::string(vaultFolderName);

    // A leftover demo vault would be continued rather than made anew, with a passphrase that is
    // no longer known; it belongs to an earlier demo plan whose folder this call takes over.
    std::error_code ignored;
    fs::remove_all(sandbox, ignored);

    fs::create_directories(workspace / "Documents");
    fs::create_directories(workspace / "Projects/App/src");
    fs::create_directories(workspace / "Projects/App/node_modules/fake-pkg");
    platform::FileSystem& fileSystem = store.fileSystem();
    writeSample(fileSystem, workspace / "Documents/README.md", readmeText);
    writeSample(fileSystem, workspace / "Documents/budget-2026.csv", budgetText);
    const std::string dataset = sampleDataset();
    writeSample(fileSystem, workspace / "Projects/App/src/dataset.bin", dataset);
    writeSample(fileSystem, workspace / "Projects/App/node_modules/fake-pkg/index.js", indexScriptText);

    BackupPlan fields;
    fields.id = Uuid::random();
    fields.name = std::string(planName);
    fields.sourcePaths = {workspace.string()};
    fields.destination = BackupDestinationConfig::defaultDestination();
    fields.destination.kind = BackupDestinationKind::localFolder;
    fields.destination.localPath = vaultFolder.string();
    fields.schedule = BackupScheduleKind::manual;
    fields.exclusionPresets = {SmartExclusionPreset::developerBuildArtifacts, SmartExclusionPreset::macOSSystemNoise,
                               SmartExclusionPreset::browserAndAppCaches};
    fields.createdAt = clock.now();
    BackupPlan plan = BackupPlan::make(std::move(fields));

    InstantDemoVault demo;
    demo.passphrase = makeRandomPassphrase();
    // One backend serves both runs; its folder was removed with the sandbox, so the first run
    // starts without a vault.
    LocalRepositoryBackend backend(vaultFolder, fileSystem);

    const BackupExecutionResult first = engine.runBackup(plan, backend, demo.passphrase, minimumFreeSpaceBytes,
                                                         nullptr, progressStage(onProgress, 0, 0.5), stop);

    // The second snapshot's time must differ from the first's in its identifier, which counts
    // whole seconds.
    if (!clock.sleepFor(1100ms, stop)) throw OperationCancelled();

    // The change between the snapshots has three parts: one more row in the budget, a new notes
    // file, and a dataset with bytes put in front. The other samples stay as they were.
    std::string budget(budgetText);
    budget += budgetAddition;
    writeSample(fileSystem, workspace / "Documents/budget-2026.csv", budget);
    writeSample(fileSystem, workspace / "Documents/launch-notes.txt", launchNotesText);
    // The old 393,216 bytes follow unchanged but 512 bytes later, making 393,728 in all. Blocks
    // cut at fixed offsets of, say, 4096 bytes would no longer match; chunks cut by content can.
    std::string changedDataset(datasetPrefixSize, char(datasetPrefixByte));
    changedDataset += dataset;
    writeSample(fileSystem, workspace / "Projects/App/src/dataset.bin", changedDataset);

    const BackupExecutionResult second = engine.runBackup(plan, backend, demo.passphrase, minimumFreeSpaceBytes,
                                                          nullptr, progressStage(onProgress, 0.5, 1), stop);

    // The plan describes the latest run, so its time, identity and sizes come from the second
    // manifest.
    const BackupSnapshotManifest& manifest = second.manifest;
    plan.lastRunAt = manifest.createdAt;
    plan.lastRunStatus = BackupRunStatus::succeeded;
    plan.lastStoredAt = manifest.createdAt;
    plan.lastSnapshotID = manifest.id;
    plan.lastBackupBytes = manifest.totalLogicalBytes;
    plan.lastStoredBytes = manifest.totalStoredUniqueBytes();

    // The key comes from the first result, since that run created the vault; the second one found
    // it already there.
    demo.recoveryKey = first.recoveryKeyIfNewlyInitialized.value_or("");
    // Each secret has its own try block, so a refused passphrase does not keep the recovery key
    // from being stored. A flag is set after its save has returned, so it stays false when the
    // save throws.
    try {
        store.saveVaultPassphrase(demo.passphrase, plan.id);
        demo.passphraseStored = true;
    } catch (const std::exception&) {
    }
    if (!demo.recoveryKey.empty()) {
        try {
            store.saveRecoveryKey(demo.recoveryKey, plan.id);
            demo.recoveryKeyStored = true;
        } catch (const std::exception&) {
        }
    }
    // Moved last, because both saves above still need `plan.id`.
    demo.plan = std::move(plan);
    return demo;
}

}  // namespace vael::BackupDemoVault
