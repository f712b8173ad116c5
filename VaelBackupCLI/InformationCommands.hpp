#pragma once
// The commands that report or export without opening a vault: version, help, status, plans,
// export-history and btrfs-snapshots. None of them reads a secret.

#include "VaelBackupCLI/CLIContext.hpp"

namespace vael::cli {

void runVersion(CLIContext& context);
void runHelp(CLIContext& context);
void runStatus(CLIContext& context);
void runPlans(CLIContext& context);
void runExportHistory(CLIContext& context);
void runBtrfsSnapshots(CLIContext& context);

}  // namespace vael::cli
