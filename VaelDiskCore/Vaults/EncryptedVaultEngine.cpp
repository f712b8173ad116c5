/*
 * Creates, attaches, inspects, compacts and copies encrypted disk images by running command-line
 * tools and turning their failures into one error type. Creating and converting follow the same
 * path: find the tools, refuse an existing destination, build the file in a private work folder,
 * then rename it into place. A new vault is formatted through a temporary device-mapper mapping,
 * which is closed before the file is published. Attaching prefers udisksctl and otherwise falls
 * back to tools that need root. The engine holds just its tool paths and launcher, so calls pass
 * no state to each other.
 */
#include "VaelDiskCore/Vaults/EncryptedVaultEngine.hpp"

#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <utility>

namespace vael {
namespace {

constexpr std::int64_t GiB = 1073741824;

[[noreturn]] void fail(const std::string& message) { throw DiskOperationError::vaultOperationFailed(message); }

[[noreturn]] void failErrno(const std::filesystem::path& path, int err) {
    fail(path.string() + ": " + std::strerror(err));
}

// Returns the first capture group, not the whole match, so a pattern passed here needs a group
// around the wanted part.
std::optional<std::string> firstMatch(const std::string& text, const std::regex& pattern) {
    std::smatch m;
    if (std::regex_search(text, m, pattern)) return m[1].str();
    return std::nullopt;
}

// A folder only this process's user can enter, made beside a destination and held open. Tools
// reach what is inside through this process's descriptor ("/proc/<pid>/fd/<n>/name"), so
// renaming or replacing the folder by name changes nothing they touch. The finished file is
// renamed into place without replacing anything; whatever is left is removed on destruction.
class PrivateWorkFolder {
public:
    // The destructor does not run when a constructor throws, so the failure paths after the first
    // open close parentFd_ by hand. A destination without a folder part is built in the current
    // directory.
    explicit PrivateWorkFolder(const std::filesystem::path& destination)
        : parent_(destination.parent_path().empty() ? "." : destination.parent_path()),
          finalName_(destination.filename().string()) {
        parentFd_ = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFd_ < 0) failErrno(parent_, errno);
        // A name that is already taken leads to another random one, up to 16 attempts; other
        // mkdirat errors throw at once.
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            name_ = ".vaelvault-" + Uuid::random().string().substr(0, 8);
            if (::mkdirat(parentFd_, name_.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                // errno is saved first because close() may change it before the message is made.
                const int err = errno;
                ::close(parentFd_);
                failErrno(parent_, err);
            }
            // O_NOFOLLOW and O_DIRECTORY make this fail if the name has meanwhile become a symlink
            // or something other than a folder.
            fd_ = ::openat(parentFd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd_ < 0) {
            const int err = errno;
            ::close(parentFd_);
            failErrno(parent_ / name_, err);
        }
    }
    ~PrivateWorkFolder() {
        // Once placed, the file has left this folder and there is nothing to unlink. An unplaced
        // file must go before the folder does, since AT_REMOVEDIR removes only an empty one.
        if (!placed_) ::unlinkat(fd_, finalName_.c_str(), 0);
        ::close(fd_);
        ::unlinkat(parentFd_, name_.c_str(), AT_REMOVEDIR);
        ::close(parentFd_);
    }
    // A copy would close the same descriptors and remove the same folder a second time.
    PrivateWorkFolder(const PrivateWorkFolder&) = delete;
    PrivateWorkFolder& operator=(const PrivateWorkFolder&) = delete;

    // The work file as a tool names it.
    std::filesystem::path toolPath() const {
        // The path resolves only while this object is alive, because it goes through the open fd_.
        // The child needs no inherited descriptor, so fd_ can stay close-on-exec.
        return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_) + "/" + finalName_;
    }

    // Creates the empty work file of `bytes` (0600); never follows or reuses an existing name.
    void createFile(std::int64_t bytes, bool preallocate) const {
        const int fd = ::openat(fd_, finalName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) failErrno(parent_ / finalName_, errno);
        // posix_fallocate returns its error code, while ftruncate returns -1 and sets errno; both
        // are brought to one form, 0 or an error code. Preallocating reserves the blocks now,
        // whereas ftruncate only sets the length.
        int rc = preallocate ? ::posix_fallocate(fd, 0, bytes) : (::ftruncate(fd, bytes) == 0 ? 0 : errno);
        // Some file systems cannot preallocate; a file of the full length still holds the data.
        if (preallocate && rc == EOPNOTSUPP) rc = ::ftruncate(fd, bytes) == 0 ? 0 : errno;
        ::close(fd);
        if (rc != 0) failErrno(parent_ / finalName_, rc);
    }

    void placeFinished() {
        // RENAME_NOREPLACE joins the existence check and the rename in one step, so a file that
        // appeared after the caller's own check gives EEXIST and is not overwritten.
        if (::renameat2(fd_, finalName_.c_str(), parentFd_, finalName_.c_str(), RENAME_NOREPLACE) != 0)
            failErrno(parent_ / finalName_, errno);
        // Set only after success: if the rename fails, the destructor still deletes the work file.
        placed_ = true;
    }

private:
    std::filesystem::path parent_;
    std::string finalName_;
    std::string name_;
    int parentFd_ = -1;
    int fd_ = -1;
    bool placed_ = false;
};

}  // namespace

// launcher_ is built from the member tools_, not from the moved-from parameter, which relies on
// tools_ being declared before it in the class.
EncryptedVaultEngine::EncryptedVaultEngine(VaultToolPaths tools)
    : tools_(std::move(tools)), launcher_(VaelProcessLauncher::orSystem(tools_.launcher)) {}

bool EncryptedVaultEngine::asRoot() const { return tools_.asRoot.value_or(::geteuid() == 0); }

// Gives a path or throws. Where a tool is optional, as udisksctl is in attachImage, the caller
// uses resolve directly and tests the result.
std::filesystem::path EncryptedVaultEngine::tool(const std::optional<std::filesystem::path>& configured,
                                                 const char* name) const {
    if (auto p = DiskToolPaths::resolve(configured, name, launcher_)) return *p;
    fail(std::string(name) + " is not installed.");
}

// Returns any exit status without judging it, so that callers can clean up before they report. An
// empty input string still sets stdinBytes, to zero bytes, while nullopt leaves it unset.
VaelProcessResult EncryptedVaultEngine::run(const std::filesystem::path& tool, std::vector<std::string> args,
                                            std::optional<std::string> input) const {
    VaelProcessRequest request{.executable = tool, .arguments = std::move(args), .captureFullStdout = true};
    if (input) request.stdinBytes = Bytes(input->begin(), input->end());
    return launcher_->run(request);
}

// Status 0 gives the output. Otherwise standard error trimmed, else standard output: trimmed
// where a password went in, as printed elsewhere.
VaelProcessResult EncryptedVaultEngine::runOrFail(const std::filesystem::path& tool, std::vector<std::string> args,
                                                  std::optional<std::string> input) const {
    const bool withInput = input.has_value();
    auto r = run(tool, std::move(args), std::move(input));
    if (r.exitCode != 0) {
        std::string reason = trimWhitespace(r.stderrString());
        if (reason.empty()) reason = withInput ? trimWhitespace(r.stdoutString()) : r.stdoutString();
        fail(reason);
    }
    return r;
}

std::string EncryptedVaultEngine::volumeLabel(const std::string& volumeName) {
    std::string label = trimWhitespace(volumeName).empty() ? std::string("VaelVault") : volumeName;
    std::string cut;
    for (const auto& g : text::graphemes(label)) {
        // Stops at the first grapheme that does not fit: 15 ASCII letters and a two-byte "ş" would
        // make 17 bytes, so the label keeps the 15 letters. A first grapheme longer than 16 bytes
        // gives an empty label.
        if (cut.size() + g.size() > 16) break;
        cut += g;
    }
    return cut;
}

std::vector<std::string> EncryptedVaultEngine::luksFormatArguments(const DiskVaultSpec& vault,
                                                                   const std::filesystem::path& container) {
    // XTS splits its key in two: 512 bits give AES-256, 256 bits give AES-128.
    const std::string keyBits = vault.encryption == DiskVaultEncryption::aes256 ? "512" : "256";
    // The key file "-" makes cryptsetup read the password from standard input, and --batch-mode
    // drops the confirmation question, which nobody could answer here.
    return {"luksFormat", "--batch-mode", "--type", "luks2", "--cipher", "aes-xts-plain64", "--key-size",
            keyBits,      "--key-file",   "-",      container.string()};
}

void EncryptedVaultEngine::buildContainer(const DiskVaultSpec& vault, const std::string& password,
                                          const std::filesystem::path& container) const {
    // Both tools are looked up before the container is touched, so a missing mkfs cannot leave a
    // mapping open.
    const auto cryptsetup = tool(tools_.cryptsetup, "cryptsetup");
    const auto mkfs = tool(tools_.mkfs, "mkfs.ext4");
    runOrFail(cryptsetup, luksFormatArguments(vault, container), password);
    // The random part makes a clash with another open mapping unlikely.
    const std::string mapping = "vaelvault-" + Uuid::random().string().substr(0, 8);
    runOrFail(cryptsetup, {"open", "--type", "luks2", "--key-file", "-", container.string(), mapping}, password);
    // ext4 names are case-sensitive; the case-sensitivity choice has no other form here.
    const auto made = run(mkfs, {"-q", "-L", volumeLabel(vault.volumeName), "/dev/mapper/" + mapping}, "");
    // Closing comes before the mkfs status is examined; throwing on that status first would leave
    // the mapping open on a container that is about to be deleted.
    const auto closed = run(cryptsetup, {"close", mapping}, "");
    // mkfs is judged first, so its message is the one reported when both steps fail.
    for (const auto* r : {&made, &closed}) {
        if (r->exitCode == 0) continue;
        const std::string err = trimWhitespace(r->stderrString());
        fail(err.empty() ? trimWhitespace(r->stdoutString()) : err);
    }
}

std::filesystem::path EncryptedVaultEngine::createEncryptedVault(const DiskVaultSpec& vault,
                                                                 const std::string& password) const {
    // Counts graphemes, not bytes: "şifre1" has 6 and passes, though it takes 7 bytes in UTF-8.
    if (text::graphemeCount(password) < 6)
        fail(vaelText("Vault password must be at least 6 characters.", "Kasa parolası en az 6 karakter olmalıdır."));
    // The paths are discarded; these two calls make a missing tool fail before a folder or file is
    // created.
    tool(tools_.cryptsetup, "cryptsetup");
    tool(tools_.mkfs, "mkfs.ext4");
    // Opening the container to build its file system needs device-mapper, that is root.
    if (!asRoot()) fail("Creating the file system inside an encrypted image needs administrator rights.");

    const auto output = vault.outputURL();
    std::error_code ec;
    // Links are not followed, so a dangling symlink also counts as taken. A status that cannot be
    // determined refuses as well, since only not_found lets the work go on.
    if (std::filesystem::symlink_status(output, ec).type() != std::filesystem::file_type::not_found)
        failErrno(output, EEXIST);
    PrivateWorkFolder work(output);
    // Computed in 64 bits: a size of 2 gives 2147483648 bytes, one more than a 32-bit int can
    // hold. Only udifDMG asks for its blocks up front.
    work.createFile(std::int64_t(vault.sizeGB) * GiB, vault.vaultType == DiskVaultType::udifDMG);
    buildContainer(vault, password, work.toolPath());
    // If the build throws, this is not reached and the destructor of work removes the partial
    // file, so the final name appears only for a finished vault.
    work.placeFinished();
    return output;
}

std::string EncryptedVaultEngine::attachImage(const std::filesystem::path& url,
                                              const std::optional<std::string>& password) const {
    // An empty password counts as none: the image is attached but not unlocked.
    const bool withPassword = password && !password->empty();
    const auto udisksctl = DiskToolPaths::resolve(tools_.udisksctl, "udisksctl", launcher_);
    if (udisksctl) {
        std::string out = runOrFail(*udisksctl, {"loop-setup", "-f", url.string()}).stdoutString();
        if (!withPassword) return out;
        static const std::regex loopPattern(R"((/dev/loop[0-9]+))");
        const auto loop = firstMatch(out, loopPattern);
        if (!loop) fail("No loop device in: " + trimWhitespace(out));
        std::string unlockedOut;
        try {
            unlockedOut = runOrFail(*udisksctl, {"unlock", "-b", *loop, "--key-file", "/dev/stdin"}, *password)
                              .stdoutString();
        } catch (const DiskOperationError&) {
            // A refused password must not leave the image attached to a loop device.
            run(*udisksctl, {"loop-delete", "-b", *loop});
            // The unlock error goes on to the caller; loop-delete went through run, so its exit
            // status cannot replace it.
            throw;
        }
        out += unlockedOut;
        // The "as " skips the loop device named earlier in the message: "Unlocked /dev/loop3 as
        // /dev/dm-1." gives /dev/dm-1, without the full stop, which is not in the character set.
        static const std::regex clearPattern(R"(as (/dev/[A-Za-z0-9/_-]+))");
        if (const auto clear = firstMatch(unlockedOut, clearPattern))
            out += runOrFail(*udisksctl, {"mount", "-b", *clear}).stdoutString();
        return out;
    }
    if (!asRoot()) fail("Attaching an image needs udisks or administrator rights.");
    // --show makes losetup print the device it picked, and that output is the return value.
    if (!withPassword) return runOrFail(tool(tools_.losetup, "losetup"), {"-f", "--show", url.string()}).stdoutString();
    // cryptsetup sets up and, on a refused password, releases the loop device itself.
    const std::string mapping = "vaelvault-" + Uuid::random().string().substr(0, 8);
    auto r = runOrFail(tool(tools_.cryptsetup, "cryptsetup"),
                       {"open", "--type", "luks2", "--key-file", "-", url.string(), mapping}, *password);
    // The mapping name is random, so its path is appended for the caller to find the device.
    // Nothing is mounted on this route.
    return r.stdoutString() + "/dev/mapper/" + mapping + "\n";
}

// luksDump reads the header and needs no password; a file without a LUKS header makes it fail and
// so throws. The encrypted data itself is not checked.
std::string EncryptedVaultEngine::verifyImage(const std::filesystem::path& url) const {
    return trimWhitespace(runOrFail(tool(tools_.cryptsetup, "cryptsetup"), {"luksDump", url.string()}).stdoutString());
}

// Turns runs of zero bytes into holes in place and keeps the file's length. Encrypted data does
// not look like zeros, so the gain comes from ranges that were never written.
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
    if (std::filesystem::symlink_status(destinationURL, ec).type() != std::filesystem::file_type::not_found)
        fail(destinationURL.string() + " already exists.");
    const auto cp = tool(tools_.cp, "cp");
    // The format decides only how zeros are stored: UDSP makes holes of them, UDTO and UDRW write
    // them out. The bytes read back are the same, so the copy opens with the same password.
    const std::string sparse = format == "UDSP" ? "--sparse=always" : "--sparse=never";
    PrivateWorkFolder work(destinationURL);
    // After "--" a source name that begins with a dash is still taken as a file.
    const auto copied = runOrFail(cp, {sparse, "--", sourceURL.string(), work.toolPath().string()});
    work.placeFinished();
    return trimWhitespace(copied.stdoutString());
}

}  // namespace vael
