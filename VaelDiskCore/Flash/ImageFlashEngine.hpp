#pragma once
// Writes a disk image byte for byte onto a removable disk. The safety rules are pure and run
// again right before the privileged step; the step itself re-reads the target's size, model and
// serial as root immediately before writing and refuses on any change.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Records/FlashAndVaultModels.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

namespace vael {

// How the privileged step gains administrator rights.
enum class FlashPrivilege { alreadyRoot, pkexec, sudo, unavailable };

struct FlashToolPaths {
    std::optional<std::filesystem::path> lsblk;   // nullopt: located
    std::optional<std::filesystem::path> pkexec;  // nullopt: located
    std::optional<std::filesystem::path> sudo;    // nullopt: located
    std::filesystem::path shell = "/bin/sh";
    // nullopt: root when running as root, pkexec in a desktop session, sudo -n on a terminal.
    std::optional<FlashPrivilege> privilege;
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

    // The privileged step's argument list (without the privilege prefix). `identityLine` is the
    // target's "SIZE MODEL SERIAL" line as lsblk prints it raw; the step compares it again.
    // Throws DiskOperationError::unsafeFlashTarget when a disk rule blocks the target.
    static std::vector<std::string> buildFlashCommand(const std::filesystem::path& imageURL,
                                                      const PhysicalDiskInfo& targetDisk,
                                                      const std::string& identityLine,
                                                      const std::filesystem::path& shell = "/bin/sh");
    // The same command as one line for display, every argument quoted.
    static std::string buildFlashShellCommand(const std::filesystem::path& imageURL,
                                              const PhysicalDiskInfo& targetDisk, const std::string& identityLine);
    static std::string shellQuote(const std::string& text);

    // With dryRun: "[DRY-RUN OK] " and the command, nothing written. Otherwise the tool's
    // trimmed output.
    std::string flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target, bool dryRun) const;

    // The target's identity line as read now; nullopt when lsblk cannot describe it.
    std::optional<std::string> readIdentityLine(const std::string& identifier) const;
    static FlashPrivilege choosePrivilege();

private:
    FlashToolPaths tools_;
};

}  // namespace vael
