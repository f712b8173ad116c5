/*
 * Forwards each opening to an engine built once from the given services, together with the volume
 * list kept since construction; without a list, nullopt reaches the engine.
 */
#include "VaelBackupCore/Engine/MountedVolumesRepositoryOpener.hpp"

namespace vael {

MountedVolumesRepositoryOpener::MountedVolumesRepositoryOpener(
    std::optional<std::vector<DiskVolumeInfo>> mountedVolumes, BackupEngineServices services)
    : mountedVolumes_(std::move(mountedVolumes)), engine_(std::move(services)) {}

std::unique_ptr<BackupRepositoryBackend> MountedVolumesRepositoryOpener::open(
    const BackupPlan& plan, const std::optional<std::string>& secret) const {
    return engine_.resolveBackend(plan, secret, mountedVolumes_);
}

}  // namespace vael
