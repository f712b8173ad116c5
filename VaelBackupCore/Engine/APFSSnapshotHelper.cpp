#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"

#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <unistd.h>

namespace vael::APFSSnapshotHelper {
namespace {

namespace btrfs = platform::BtrfsSnapshots;

std::optional<btrfs::ToolOutput> runTool(const std::vector<std::string>& arguments) {
    if (::access(btrfs::toolPath, X_OK) != 0) return std::nullopt;
    try {
        const auto result = VaelProcessRunner::run(btrfs::toolPath, arguments, std::nullopt, std::nullopt, true);
        return btrfs::ToolOutput{result.exitCode, result.stdoutString()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source) {
    return createLocalSnapshot(source, Clock::system());
}

std::optional<std::string> createLocalSnapshot(const std::filesystem::path& source, const Clock& clock) {
    return btrfs::create(source, clock.now(), runTool);
}

std::vector<std::string> listLocalSnapshots(const std::filesystem::path& source) { return btrfs::list(source); }

}  // namespace vael::APFSSnapshotHelper
