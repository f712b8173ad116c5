#pragma once
// What a command runs with: the arguments, the output, the one configuration store of the run,
// and the parts of the world the commands reach, each replaceable so that tests can pin them.

#include "VaelBackupCLI/CLIArguments.hpp"
#include "VaelBackupCLI/CLIOutput.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"
#include "VaelDiskCore/Models/SmartAndBenchmarkModels.hpp"

#include <filesystem>
#include <memory>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace vael {
class Clock;
class RepositoryOpener;
}

namespace vael::cli {

struct CLIServices {
    // The configuration folder; absent is the desktop program's default folder.
    std::optional<std::filesystem::path> configFolder;
    BackupConfigStoreDependencies storeDependencies;
    std::function<std::vector<NVMeSmartReport>()> readSmartReports;
    std::function<bool()> hasFullDiskAccess;
    // Local snapshots of the btrfs subvolumes holding the folders, for the snapshot command and
    // for runs; and the paths of our snapshots there.
    std::function<APFSSnapshotHelper::LocalSnapshotOutcome(const std::vector<std::string>& folders)>
        createLocalSnapshot;
    std::function<std::vector<std::string>(const std::vector<std::string>& folders)> listLocalSnapshots;
    std::function<std::string()> version;
    // Opens a plan's vault store (the standard vault preparation).
    std::shared_ptr<const RepositoryOpener> repositoryOpener;
    const Clock* clock = nullptr;
    std::istream* input = nullptr;
    // Whether the secret store answers and is unlocked; absent counts as yes.
    std::function<bool()> secretStoreUsable;

    // The real machine: the system clock, standard input, the NVMe devices, the start-up volume,
    // vaults in local folders, on mounted drives found by their identity, or on remote stores.
    static CLIServices system();
};

struct CLIContext {
    const Arguments& arguments;
    bool jsonMode;
    CLIOutput& output;
    BackupConfigStore& store;
    const CLIServices& services;
};

}  // namespace vael::cli
