#include "VaelDiskCore/Vaults/EncryptedVaultEngine.hpp"

#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelDiskCore/Vaults/StdinProcess.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

namespace vael {
namespace {

constexpr std::int64_t GiB = 1073741824;

[[noreturn]] void fail(const std::string& message) { throw DiskOperationError::vaultOperationFailed(message); }

// Status 0 gives the output; otherwise standard error trimmed, else standard output as printed.
VaelProcessResult runOrFail(const std::filesystem::path& tool, const std::vector<std::string>& args) {
    auto r = VaelProcessRunner::run(tool, args, std::nullopt, std::nullopt, true);
    if (r.exitCode != 0) {
        std::string reason = trimWhitespace(r.stderrString());
        fail(reason.empty() ? r.stdoutString() : reason);
    }
    return r;
}

StdinProcessOutput runWithPasswordOrFail(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                         const std::string& password) {
    auto r = runWithStdin(tool, args, password);
    if (r.exitCode != 0) fail(r.combinedError());
    return r;
}

// Creates the container file exclusively, so an existing file is never overwritten.
void createContainerFile(const std::filesystem::path& path, std::int64_t bytes, bool preallocate) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(path.string() + ": " + std::strerror(errno));
    int rc = preallocate ? ::posix_fallocate(fd, 0, bytes) : (::ftruncate(fd, bytes) == 0 ? 0 : errno);
    // Some file systems cannot preallocate; a file of the full length still holds the data.
    if (preallocate && rc == EOPNOTSUPP) rc = ::ftruncate(fd, bytes) == 0 ? 0 : errno;
    ::close(fd);
    if (rc != 0) fail(path.string() + ": " + std::strerror(rc));
}

std::optional<std::string> firstMatch(const std::string& text, const std::regex& pattern) {
    std::smatch m;
    if (std::regex_search(text, m, pattern)) return m[1].str();
    return std::nullopt;
}

}  // namespace

EncryptedVaultEngine::EncryptedVaultEngine(VaultToolPaths tools) : tools_(std::move(tools)) {}

bool EncryptedVaultEngine::asRoot() const { return tools_.asRoot.value_or(::geteuid() == 0); }

std::filesystem::path EncryptedVaultEngine::tool(const std::optional<std::filesystem::path>& configured,
                                                 const char* name) const {
    if (auto p = DiskToolPaths::resolve(configured, name)) return *p;
    fail(std::string(name) + " is not installed.");
}

std::string EncryptedVaultEngine::volumeLabel(const std::string& volumeName) {
    std::string label = trimWhitespace(volumeName).empty() ? std::string("VaelVault") : volumeName;
    std::string cut;
    for (const auto& g : text::graphemes(label)) {
        if (cut.size() + g.size() > 16) break;
        cut += g;
    }
    return cut;
}

std::vector<std::string> EncryptedVaultEngine::luksFormatArguments(const DiskVaultSpec& vault) {
    // XTS splits its key in two: 512 bits give AES-256, 256 bits give AES-128.
    const std::string keyBits = vault.encryption == DiskVaultEncryption::aes256 ? "512" : "256";
    return {"luksFormat", "--batch-mode", "--type", "luks2", "--cipher", "aes-xts-plain64", "--key-size",
            keyBits,      "--key-file",   "-",      vault.outputURL().string()};
}

std::filesystem::path EncryptedVaultEngine::createEncryptedVault(const DiskVaultSpec& vault,
                                                                 const std::string& password) const {
    if (text::graphemeCount(password) < 6)
        fail(vaelText("Vault password must be at least 6 characters.", "Kasa parolası en az 6 karakter olmalıdır."));
    const auto cryptsetup = tool(tools_.cryptsetup, "cryptsetup");
    const auto mkfs = tool(tools_.mkfs, "mkfs.ext4");
    // Opening the container to build its file system needs device-mapper, that is root.
    if (!asRoot()) fail("Creating the file system inside an encrypted image needs administrator rights.");

    const auto output = vault.outputURL();
    createContainerFile(output, std::int64_t(vault.sizeGB) * GiB, vault.vaultType == DiskVaultType::udifDMG);
    runWithPasswordOrFail(cryptsetup, luksFormatArguments(vault), password);

    const std::string mapping = "vaelvault-" + Uuid::random().string().substr(0, 8);
    runWithPasswordOrFail(cryptsetup, {"open", "--type", "luks2", "--key-file", "-", output.string(), mapping}, password);
    // ext4 names are case-sensitive; the case-sensitivity choice has no other form here.
    const auto made = runWithStdin(mkfs, {"-q", "-L", volumeLabel(vault.volumeName), "/dev/mapper/" + mapping}, "");
    const auto closed = runWithStdin(cryptsetup, {"close", mapping}, "");
    if (made.exitCode != 0) fail(made.combinedError());
    if (closed.exitCode != 0) fail(closed.combinedError());
    return output;
}

std::string EncryptedVaultEngine::attachImage(const std::filesystem::path& url,
                                              const std::optional<std::string>& password) const {
    const bool withPassword = password && !password->empty();
    const auto udisksctl = DiskToolPaths::resolve(tools_.udisksctl, "udisksctl");
    if (udisksctl) {
        std::string out = runOrFail(*udisksctl, {"loop-setup", "-f", url.string()}).stdoutString();
        if (!withPassword) return out;
        static const std::regex loopPattern(R"((/dev/loop[0-9]+))");
        const auto loop = firstMatch(out, loopPattern);
        if (!loop) fail("No loop device in: " + trimWhitespace(out));
        const auto unlocked =
            runWithPasswordOrFail(*udisksctl, {"unlock", "-b", *loop, "--key-file", "/dev/stdin"}, *password);
        out += unlocked.stdout;
        static const std::regex clearPattern(R"(as (/dev/[A-Za-z0-9/_-]+))");
        if (const auto clear = firstMatch(unlocked.stdout, clearPattern))
            out += runOrFail(*udisksctl, {"mount", "-b", *clear}).stdoutString();
        return out;
    }
    if (!asRoot()) fail("Attaching an image needs udisks or administrator rights.");
    if (!withPassword) return runOrFail(tool(tools_.losetup, "losetup"), {"-f", "--show", url.string()}).stdoutString();
    const std::string mapping = "vaelvault-" + Uuid::random().string().substr(0, 8);
    auto r = runWithPasswordOrFail(tool(tools_.cryptsetup, "cryptsetup"),
                                   {"open", "--type", "luks2", "--key-file", "-", url.string(), mapping}, *password);
    return r.stdout + "/dev/mapper/" + mapping + "\n";
}

std::string EncryptedVaultEngine::verifyImage(const std::filesystem::path& url) const {
    return trimWhitespace(runOrFail(tool(tools_.cryptsetup, "cryptsetup"), {"luksDump", url.string()}).stdoutString());
}

std::string EncryptedVaultEngine::compactSparseImage(const std::filesystem::path& url) const {
    return trimWhitespace(
        runOrFail(tool(tools_.fallocate, "fallocate"), {"--dig-holes", url.string()}).stdoutString());
}

std::string EncryptedVaultEngine::convertImage(const std::filesystem::path& sourceURL,
                                               const std::filesystem::path& destinationURL,
                                               const std::string& format) const {
    if (format != "UDZO" && format != "UDTO" && format != "UDRW" && format != "UDSP")
        fail("Unsupported hdiutil format: " + format);
    // A compressed read-only image has no counterpart among the container files made here.
    if (format == "UDZO") fail("Compressed read-only images (UDZO) are not available on this system.");
    std::error_code ec;
    if (std::filesystem::exists(destinationURL, ec)) fail(destinationURL.string() + " already exists.");
    const std::string sparse = format == "UDSP" ? "--sparse=always" : "--sparse=never";
    return trimWhitespace(runOrFail(tool(tools_.cp, "cp"), {sparse, "--", sourceURL.string(), destinationURL.string()})
                              .stdoutString());
}

}  // namespace vael
