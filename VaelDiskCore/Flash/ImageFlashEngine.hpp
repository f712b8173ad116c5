#pragma once
// Writes a disk image byte for byte onto a removable disk. The safety rules are pure and run
// again right before the privileged step. That step is one fixed program installed with the
// system, vael-flash-helper, which pkexec runs under its own polkit action; it re-reads the
// target's size, model and serial as root immediately before writing and refuses on any change.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Models/FlashAndVaultModels.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

namespace vael {

// How the privileged step gains administrator rights.
enum class FlashPrivilege { alreadyRoot, pkexec, sudo, unavailable };

struct FlashToolPaths {
    std::optional<std::filesystem::path> lsblk;   // nullopt: located
    std::optional<std::filesystem::path> pkexec;  // nullopt: located
    std::optional<std::filesystem::path> sudo;    // nullopt: located
    // nullopt: where the system installed them.
    std::optional<std::filesystem::path> helper;
    std::optional<std::filesystem::path> policy;
    // nullopt: root when running as root, pkexec in a desktop session, sudo -n on a terminal.
    std::optional<FlashPrivilege> privilege;
    // Runs the tools; nullptr: the system runner.
    std::shared_ptr<VaelProcessLauncher> launcher{};
};

class ImageFlashEngine {
public:
    explicit ImageFlashEngine(FlashToolPaths tools = {});

    // Size, kind and name of an image; file-system errors propagate.
    FlashImageInfo inspectImage(const std::filesystem::path& url, std::optional<std::string> expectedSHA256) const;
    // 64 lower-case hex digits; throws VaelProcessError::cancelled or the read error.
    std::string computeSHA256(const std::filesystem::path& url,
                              std::shared_ptr<VaelProcessCancellation> cancellation = nullptr,
                              std::function<void(double)> onProgress = nullptr) const;

    static FlashSafetyAssessment validateFlashTarget(const PhysicalDiskInfo& disk,
                                                     const std::optional<FlashImageInfo>& image);

    // The privileged step's argument list (without the privilege prefix): the helper, the
    // target's device name, the image and `identityLine`, the target's "SIZE MODEL SERIAL" line
    // as lsblk prints it raw, which the helper compares again.
    // Throws DiskOperationError::unsafeFlashTarget when a disk rule blocks the target.
    static std::vector<std::string> buildFlashCommand(const std::filesystem::path& imageURL,
                                                      const PhysicalDiskInfo& targetDisk,
                                                      const std::string& identityLine,
                                                      const std::filesystem::path& helper = installedHelperPath());
    // The same command as one line for display, every argument quoted.
    static std::string buildFlashShellCommand(const std::filesystem::path& imageURL,
                                              const PhysicalDiskInfo& targetDisk, const std::string& identityLine,
                                              const std::filesystem::path& helper = installedHelperPath());
    static std::string shellQuote(const std::string& text);

    // With dryRun: "[DRY-RUN OK] " and the command, nothing written. Otherwise the tool's
    // trimmed output.
    std::string flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target, bool dryRun) const;

    // The target's identity line as read now; nullopt when lsblk cannot describe it.
    std::optional<std::string> readIdentityLine(const std::string& identifier) const;
    static FlashPrivilege choosePrivilege();

    // Where installing the system puts the helper and its polkit policy.
    static std::filesystem::path installedHelperPath();
    static std::filesystem::path installedPolicyPath();

private:
    std::filesystem::path helperPath() const;
    // The program and arguments that run `command` with administrator rights.
    std::pair<std::filesystem::path, std::vector<std::string>> privileged(const std::vector<std::string>& command) const;

    FlashToolPaths tools_;
    std::shared_ptr<VaelProcessLauncher> launcher_;
};

}  // namespace vael
