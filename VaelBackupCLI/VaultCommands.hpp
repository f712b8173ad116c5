#pragma once
// The commands that open a plan's vault or set one up: browsing (snapshots, diff, search,
// versions), getting data out (restore, export-recovery-kit), integrity (verify, drill), the
// storage breakdown (analytics) and the vault setup commands (test-connection, import-vault,
// recover-key).

#include "VaelBackupCLI/CLIContext.hpp"

namespace vael::cli {

// SnapshotCommands.cpp
void runSnapshots(CLIContext& context);
void runDiff(CLIContext& context);
void runSearch(CLIContext& context);
void runVersions(CLIContext& context);

// RestoreCommands.cpp
void runRestore(CLIContext& context);
void runExportRecoveryKit(CLIContext& context);

// IntegrityCommands.cpp
void runVerify(CLIContext& context);
void runDrill(CLIContext& context);

// AnalyticsCommand.cpp
void runAnalytics(CLIContext& context);

// RunCommand.cpp
void runRun(CLIContext& context);

// MaintenanceCommands.cpp
void runPin(CLIContext& context);
void runReplicate(CLIContext& context);
void runHeal(CLIContext& context);
void runPrune(CLIContext& context);

// VaultSetupCommands.cpp
void runTestConnection(CLIContext& context);
void runImportVault(CLIContext& context);
void runRecoverKey(CLIContext& context);

// DemoCommand.cpp
void runDemo(CLIContext& context);

}  // namespace vael::cli
