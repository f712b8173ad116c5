#pragma once
// Opens a plan's vault the way the engine resolves a destination, with external drives looked up
// among a list of mounted volumes the caller already holds (a program's last disk scan), so that
// opening a vault never waits for a fresh scan of the disks.

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"

#include <vector>

namespace vael {

class MountedVolumesRepositoryOpener final : public RepositoryOpener {
public:
    MountedVolumesRepositoryOpener(std::vector<DiskVolumeInfo> mountedVolumes, BackupEngineServices services = {});

    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override;

private:
    std::vector<DiskVolumeInfo> mountedVolumes_;
    BackupEngine engine_;
};

}  // namespace vael
