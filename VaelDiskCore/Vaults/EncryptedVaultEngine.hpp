#pragma once
// Password-protected disk images as LUKS2 container files with an ext4 file system inside,
// through cryptsetup and udisksctl. Passwords reach the tools only on their standard input.
// Files are built in a private folder beside their destination and renamed into place without
// replacing anything, so a tool run as root never writes to a name someone else could swap, and
// a failed create or convert leaves nothing behind.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VaelDiskCore/Models/DiskVaultSpec.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

namespace vael {

// nullopt: found through the binary locator; an empty path: not installed.
struct VaultToolPaths {
    std::optional<std::filesystem::path> cryptsetup;
    std::optional<std::filesystem::path> udisksctl;
    std::optional<std::filesystem::path> losetup;
    std::optional<std::filesystem::path> mkfs;       // mkfs.ext4
    std::optional<std::filesystem::path> fallocate;
    std::optional<std::filesystem::path> cp;
    // nullopt: whether this process runs as root.
    std::optional<bool> asRoot;
    // Runs the tools; nullptr: the system runner.
    std::shared_ptr<VaelProcessLauncher> launcher{};
};

class EncryptedVaultEngine {
public:
    explicit EncryptedVaultEngine(VaultToolPaths tools = {});

    // Every failure the engine detects is DiskOperationError::vaultOperationFailed with the
    // tool's own words; a tool that cannot be started throws the launch error unchanged.
    std::filesystem::path createEncryptedVault(const DiskVaultSpec& vault, const std::string& password) const;
    std::string attachImage(const std::filesystem::path& url, const std::optional<std::string>& password) const;
    std::string verifyImage(const std::filesystem::path& url) const;
    std::string compactSparseImage(const std::filesystem::path& url) const;
    std::string convertImage(const std::filesystem::path& sourceURL, const std::filesystem::path& destinationURL,
                             const std::string& format) const;

    // The argument list that formats `container` as `vault` describes.
    static std::vector<std::string> luksFormatArguments(const DiskVaultSpec& vault,
                                                        const std::filesystem::path& container);
    // The "-volname" counterpart: the name as typed unless it is blank, then "VaelVault"; cut to
    // the 16 bytes an ext4 label holds, on a character boundary.
    static std::string volumeLabel(const std::string& volumeName);

private:
    bool asRoot() const;
    std::filesystem::path tool(const std::optional<std::filesystem::path>& configured, const char* name) const;
    VaelProcessResult run(const std::filesystem::path& tool, std::vector<std::string> args,
                          std::optional<std::string> input = std::nullopt) const;
    VaelProcessResult runOrFail(const std::filesystem::path& tool, std::vector<std::string> args,
                                std::optional<std::string> input = std::nullopt) const;
    void buildContainer(const DiskVaultSpec& vault, const std::string& password,
                        const std::filesystem::path& container) const;

    VaultToolPaths tools_;
    std::shared_ptr<VaelProcessLauncher> launcher_;
};

}  // namespace vael
