/*
 * Turns a backup plan's destination into an open store and sums up its state in one report. The
 * resolver supplies the store and, for a mounted volume, its folder; the probe then runs on those
 * two alone, so it also serves a caller that already holds a backend. A failure before the
 * snapshot listing leaves as an exception, so a returned report keeps its default of reachable.
 */
#include "VaelBackupCore/Repository/BackupDestinationTest.hpp"

#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <sys/statvfs.h>

#include <system_error>

namespace vael::BackupDestinationTest {

BackupDestinationTestReport testDestinationConnection(const BackupPlan& plan,
                                                      const std::optional<std::string>& remoteSecret,
                                                      const std::optional<std::vector<DiskVolumeInfo>>& mountedVolumes,
                                                      const BackendResolver& resolveBackend) {
    auto resolved = resolveBackend(plan.destination, plan.id, plan.name, remoteSecret, mountedVolumes);
    return testBackend(*resolved.backend, resolved.localVaultFolder);
}

BackupDestinationTestReport testBackend(BackupRepositoryBackend& backend,
                                        const std::optional<std::filesystem::path>& localVaultFolder) {
    backend.checkAvailableSpace(minimumRequiredBytes);
    BackupDestinationTestReport report;
    // Asked after the space check because a store has this note only once it has connected.
    report.acceptedHostKey = backend.acceptedHostKeyNote();
    if (localVaultFolder) report.availableSpaceBytes = availableSpace(*localVaultFolder);
    const auto withHostKey = [&](std::string summary) {
        if (report.acceptedHostKey) summary += " \u00B7 " + *report.acceptedHostKey;
        return summary;
    };

    // Leaves encryptionEnabled unset, as there is no configuration to read it from.
    if (!backend.isInitialized()) {
        report.summary = "Connected & writable (ready to initialize new vault)";
        if (report.availableSpaceBytes)
            report.summary += " \u00B7 " + VaelByteFormatter::format(*report.availableSpaceBytes) + " free";
        report.summary = withHostKey(report.summary);
        return report;
    }
    const RepositoryConfig config = backend.readConfig();
    // A failed listing does not fail the test; the count is then 0, as for a vault without
    // snapshots.
    try {
        report.snapshotCount = int(backend.listSnapshotIDs().size());
    } catch (const std::exception&) {
        report.snapshotCount = 0;
    }
    report.isInitializedRepository = true;
    report.encryptionEnabled = config.encryptionEnabled;
    report.summary = withHostKey("Connected \u00B7 Existing " +
                                 std::string(config.encryptionEnabled ? "AES-256" : "Unencrypted") + " vault (" +
                                 std::to_string(report.snapshotCount) + " snapshots)");
    return report;
}

std::optional<std::int64_t> availableSpace(const std::filesystem::path& vaultFolder) {
    std::error_code ec;
    // Goes up one level only: for a missing /mnt/disk/vault it measures /mnt/disk. A bare relative
    // name has an empty parent, which gives nullopt below.
    const std::filesystem::path measured =
        std::filesystem::exists(vaultFolder, ec) ? vaultFolder : vaultFolder.parent_path();
    struct statvfs info {};
    if (measured.empty() || ::statvfs(measured.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4,096,000. Widening both
    // first keeps the product in 64 bits.
    return std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
}

}  // namespace vael::BackupDestinationTest
