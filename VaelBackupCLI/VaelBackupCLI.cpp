#include "VaelBackupCLI/VaelBackupCLI.hpp"

#include "VaelBackupCLI/CLIUsage.hpp"
#include "VaelBackupCLI/InformationCommands.hpp"
#include "VaelBackupCLI/VaultCommands.hpp"
#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelDiskCore/Smart/NVMeSmartEngine.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <algorithm>
#include <iostream>

namespace vael::cli {

CLIServices CLIServices::system() {
    CLIServices services;
    services.readSmartReports = [] { return NVMeSmartEngine().readAllNVMeReports(); };
    services.hasFullDiskAccess = [] { return BackupSystemAndExport::hasFullDiskAccess(); };
    services.createLocalSnapshot = [] { return APFSSnapshotHelper::createLocalSnapshot(); };
    services.listLocalSnapshots = [] { return APFSSnapshotHelper::listLocalSnapshots(); };
    services.version = [] { return resolveCLIVersion(); };
    services.repositoryOpener = std::make_shared<StandardRepositoryOpener>();
    services.clock = &Clock::system();
    services.input = &std::cin;
    return services;
}

const std::vector<CLICommand>& dispatchTable() {
    static const std::vector<CLICommand> table = {
        {{"--version", "-v", "version"}, runVersion},
        {{"--help", "-h", "help"}, runHelp},
        {{"status"}, runStatus},
        {{"plans"}, runPlans},
        {{"demo"}, runDemo},
        {{"test-connection"}, runTestConnection},
        {{"import-vault"}, runImportVault},
        {{"recover-key"}, runRecoverKey},
        {{"pin", "unpin"}, runPin},
        {{"run"}, runRun},
        {{"snapshots"}, runSnapshots},
        {{"diff"}, runDiff},
        {{"restore"}, runRestore},
        {{"verify"}, runVerify},
        {{"replicate"}, runReplicate},
        {{"heal"}, runHeal},
        {{"prune"}, runPrune},
        {{"search"}, runSearch},
        {{"versions"}, runVersions},
        {{"analytics"}, runAnalytics},
        {{"export-history"}, runExportHistory},
        {{"drill"}, runDrill},
        {{"export-recovery-kit"}, runExportRecoveryKit},
        {{"apfs-snapshots"}, runAPFSSnapshots},
    };
    return table;
}

namespace {

int runCommand(const Arguments& arguments, const CLIServices& services, CLIOutput& output) {
    if (arguments.empty()) {
        output.line(usageText.substr(0, usageText.size() - 1));
        return 0;
    }
    BackupConfigStore store(services.configFolder, services.storeDependencies);
    CLIContext context{arguments, isJSONMode(arguments), output, store, services};

    const std::string& word = arguments.front();
    const auto& table = dispatchTable();
    const auto command = std::find_if(table.begin(), table.end(), [&](const CLICommand& c) {
        return std::find(c.words.begin(), c.words.end(), word) != c.words.end();
    });
    if (command == table.end()) {
        output.error("Unknown command: " + word + "\n");
        output.line(usageText.substr(0, usageText.size() - 1));
        return 2;
    }

    try {
        command->handler(context);
        return 0;
    } catch (const CLIExit& exit) {
        return exit.status;
    } catch (const CLIUsageError& usage) {
        output.error(usage.what());
        return 2;
    } catch (const std::exception& error) {
        output.error("ERROR: " + localizedDescription(error) + "\n");
        return 1;
    }
}

}  // namespace

int runVaelBackupCLI(const Arguments& arguments, const CLIServices& services, std::ostream& out, std::ostream& err) {
    CLIOutput output(out, err);
    const int status = runCommand(arguments, services, output);
    if (!output.finish()) {
        output.error("ERROR: Could not write to standard output.\n");
        return 1;
    }
    return status;
}

}  // namespace vael::cli
