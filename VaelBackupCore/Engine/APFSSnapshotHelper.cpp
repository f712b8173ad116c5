#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"

#include "Platform/Mounts.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Time/Clock.hpp"

namespace vael::APFSSnapshotHelper {
namespace {

namespace btrfs = platform::BtrfsSnapshots;

std::optional<btrfs::ToolOutput> runTool(VaelProcessLauncher& launcher, const std::vector<std::string>& arguments) {
    if (!launcher.isExecutable(btrfs::toolPath)) return std::nullopt;
    try {
        const auto result =
            launcher.run({.executable = btrfs::toolPath, .arguments = arguments, .captureFullStdout = true});
        return btrfs::ToolOutput{result.exitCode, result.stdoutString()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source) {
    return createLocalSnapshot(source, Clock::system());
}

std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source, const Clock& clock,
                                               std::shared_ptr<VaelProcessLauncher> launcher) {
    const auto tools = VaelProcessLauncher::orSystem(std::move(launcher));
    return btrfs::create(source, clock.now(),
                         [&](const std::vector<std::string>& arguments) { return runTool(*tools, arguments); });
}

std::vector<std::string> listLocalSnapshots(const std::filesystem::path& source) { return btrfs::list(source); }

LocalSnapshotSupport localSnapshotSupport(const std::filesystem::path& source,
                                          std::shared_ptr<VaelProcessLauncher> launcher) {
    LocalSnapshotSupport support;
    support.onBtrfs = btrfs::subvolumeRootOf(source).has_value();
    support.fileSystemType = platform::fileSystemType(source).value_or(support.onBtrfs ? "btrfs" : "");
    support.toolInstalled = VaelProcessLauncher::orSystem(std::move(launcher))->isExecutable(btrfs::toolPath);
    return support;
}

}  // namespace vael::APFSSnapshotHelper
