#pragma once
// Opens a plan's vault the way the engine resolves a destination: an external drive is found by
// its volume UUID, then by its name, among mounted volumes only, and a drive found by name alone
// never receives a new vault. The volumes are a list the caller already holds (a program's last
// disk scan, so opening never waits for a scan), or, without one, a fresh scan of the disks at
// each opening. Both programs open vaults through this one opener.

#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"

#include <optional>
#include <vector>

namespace vael {

class MountedVolumesRepositoryOpener final : public RepositoryOpener {
public:
    explicit MountedVolumesRepositoryOpener(std::optional<std::vector<DiskVolumeInfo>> mountedVolumes = std::nullopt,
                                            BackupEngineServices services = {});

    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override;

private:
    std::optional<std::vector<DiskVolumeInfo>> mountedVolumes_;
    BackupEngine engine_;
};

}  // namespace vael
