#pragma once
// Local vaults for the command tests, written the way a backup run writes them (sealed chunks and
// manifests through the vault store), with fixed snapshot ids and dates so output can be
// compared line by line.

#include "RestoreVaultSupport.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vael::test {

struct CLIVault {
    TestVault vault;
    std::string recoveryKey;  // empty for an unencrypted vault
};

// A new vault in `folder`; encrypted when a passphrase is given.
CLIVault createLocalVault(const std::filesystem::path& folder, const std::optional<std::string>& passphrase);

struct SnapshotFile {
    std::string relativePath;
    std::string content;
};

// A snapshot of plan "Docs" made at `createdAt` (id "20260301-100000-<suffix>"-style), its
// files stored and its manifest sealed into the vault; `localSnapshot` names the btrfs snapshot
// its run took.
BackupSnapshotManifest addSnapshot(CLIVault& vault, const std::string& createdAt, const std::string& idSuffix,
                                   std::vector<SnapshotFile> files, bool pinned = false, const std::string& note = "",
                                   const std::optional<std::string>& localSnapshot = std::nullopt);

}  // namespace vael::test
