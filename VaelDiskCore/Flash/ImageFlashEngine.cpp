/*
 * Decides whether a disk image may be written to a disk and hands the writing to a separate helper
 * program with administrator rights. The image and disk records go through the safety rules first;
 * then lsblk reads the disk's identity anew and it must match the record. The command built from
 * that identity is either returned as text for a dry run or started directly, as root, or through
 * pkexec or sudo. Hashing is a separate call: the flash itself looks at the checksum status the
 * image record already carries.
 */
#include "VaelDiskCore/Flash/ImageFlashEngine.hpp"

#include "Platform/FileSystem.hpp"

#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>
#include <system_error>

namespace vael {
namespace {

// 4 MiB per read. Cancellation is tested once per chunk, so a larger value delays the answer to a
// cancel and makes progress coarser.
constexpr std::size_t hashChunk = 4194304;

// One blocking reason in both languages. Keeping the pair together lets the two reason lists grow
// in step, so the same index means the same reason in each.
struct Rule {
    const char* en;
    const char* tr;
};

constexpr Rule ruleInvalidId{"Primary internal controller (disk0) is permanently blocked.",
                             "Birincil dahili disk denetleyicisi (disk0) kalıcı olarak korumalıdır."};
constexpr Rule ruleInternal{"Internal disks are hard-blocked from raw flashing.",
                            "Dahili diskler ham yazdırmaya karşı donanımsal olarak kilitlidir."};
constexpr Rule ruleBoot{"Disk hosts the running Linux system's root or boot volume.",
                        "Disk çalışan Linux sisteminin kök veya başlangıç birimini barındırıyor."};
constexpr Rule ruleVirtual{"Virtual devices (LVM, RAID, device-mapper) and disk images cannot be flashed.",
                           "Sanal aygıtlara (LVM, RAID, device-mapper) veya disk kalıplarına yazdırma yapılamaz."};
constexpr Rule ruleNotRemovable{"Target is not detected as removable external media (USB / SD).",
                                "Hedef çıkarılabilir harici medya (USB / SD) olarak algılanmadı."};
constexpr Rule ruleEmpty{"Source image is empty (0 bytes).", "Kaynak disk kalıbı boş (0 bayt)."};
constexpr Rule ruleMismatch{"SHA-256 checksum mismatch — do not flash a corrupted image.",
                            "SHA-256 sağlama toplamı uyuşmuyor — bozuk kalıp yazdırılmamalı."};
constexpr Rule ruleWrapped{"Compressed images and DMG containers must be unpacked before flashing; "
                           "written raw they would not boot.",
                           "Sıkıştırılmış kalıplar ve DMG kapsayıcıları yazdırılmadan önce açılmalıdır; "
                           "ham yazılırsa önyüklenemez."};

// Mount points that make a disk the running system's, whatever it reports about itself.
bool holdsSystemMount(const PhysicalDiskInfo& disk) {
    // One matching volume is enough. Mount points are compared as exact text, and a volume without
    // a mount point counts only through its boot flag.
    for (const auto& v : disk.volumes)
        if (v.isBootVolume || (v.mountPoint && (*v.mountPoint == "/" || *v.mountPoint == "/boot" ||
                                                *v.mountPoint == "/boot/efi" || *v.mountPoint == "/usr")))
            return true;
    return false;
}

// Turns the \xHH escapes of lsblk's raw output back into bytes: "Flash\x20Disk" becomes "Flash
// Disk". A backslash sequence cut off before its second digit is copied as it stands.
std::string lsblkUnescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x') {
            out += char(std::stoi(std::string(field.substr(i + 2, 2)), nullptr, 16));
            // Skips three of the four escape characters; the loop's own step takes the fourth.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

// The launcher is taken from tools_, not from the parameter, which has been moved from by then.
// This needs tools_ to stay declared before launcher_, since members are initialised in
// declaration order.
ImageFlashEngine::ImageFlashEngine(FlashToolPaths tools)
    : tools_(std::move(tools)), launcher_(VaelProcessLauncher::orSystem(tools_.launcher)) {}

// Both paths are fixed when the program is built; FlashToolPaths can replace them for one engine.
std::filesystem::path ImageFlashEngine::installedHelperPath() { return VAEL_FLASH_HELPER_PATH; }
std::filesystem::path ImageFlashEngine::installedPolicyPath() { return VAEL_FLASH_POLICY_PATH; }

std::filesystem::path ImageFlashEngine::helperPath() const { return tools_.helper.value_or(installedHelperPath()); }

FlashImageInfo ImageFlashEngine::inspectImage(const std::filesystem::path& url,
                                              std::optional<std::string> expectedSHA256) const {
    // Comes before the open, so a missing file is reported as filesystem_error and not as the
    // error of the reader.
    const auto size = std::filesystem::file_size(url);  // throws filesystem_error when unreadable
    const auto file = platform::FileSystem::real().openForReading(url);
    // A read that fails shows as a signature that is not there.
    const auto readAt = [&](std::int64_t offset, std::span<std::uint8_t> buffer) -> std::size_t {
        try {
            file->seek(offset);
            return file->read(buffer);
        } catch (const std::system_error&) {
            return 0;
        }
    };
    std::array<std::uint8_t, 512> header{};
    const std::size_t got = readAt(0, header);
    // Disk-image containers that keep their signature at the end (UDIF "koly") are seen there.
    std::array<std::uint8_t, 512> trailer{};
    std::size_t trailerGot = 0;
    // From 1024 bytes up, the 512-byte header and the 512-byte trailer cannot overlap; for 2048
    // bytes the trailer starts at 1536. A smaller image is judged by its header and path, with an
    // empty trailer.
    if (size >= 1024) trailerGot = readAt(std::int64_t(size - trailer.size()), trailer);
    const auto format =
        DiskImageFormatKinds::detect(url, std::span(header.data(), got), std::span(trailer.data(), trailerGot));
    // No hash is computed here; the expected one is only stored with the record.
    return FlashImageInfo::make(url, url.filename().string(),
                                size > std::uintmax_t(INT64_MAX) ? INT64_MAX : std::int64_t(size), format,
                                std::nullopt, std::move(expectedSHA256));
}

std::string ImageFlashEngine::computeSHA256(const std::filesystem::path& url,
                                            std::shared_ptr<VaelProcessCancellation> cancellation,
                                            std::function<void(double)> onProgress) const {
    const auto size = std::filesystem::file_size(url);
    // An image reported as 0 bytes counts as 1, which keeps the progress division defined if bytes
    // arrive after all.
    const double total = size < 1 ? 1.0 : double(size);
    const auto file = platform::FileSystem::real().openForReading(url);
    // The smart pointer frees the digest context on every way out, including the throws for a
    // cancel or a failed read.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
    std::vector<std::uint8_t> buffer(hashChunk);
    std::uint64_t done = 0;
    while (true) {
        if (cancellation && cancellation->isCancelled()) throw VaelProcessError::cancelled();
        const std::size_t n = file->read(buffer);
        EVP_DigestUpdate(ctx.get(), buffer.data(), n);
        done += std::uint64_t(n);
        // A file that grows while it is hashed would push the fraction above 1, hence the cap. A
        // read of 0 bytes reports nothing.
        if (onProgress && n > 0) onProgress(std::min(double(done) / total, 1.0));
        // A read that does not fill the buffer is taken as the end. A 10 MiB file gives reads of
        // 4, 4 and 2 MiB with progress 0.4, 0.8 and 1.0; an 8 MiB file needs a third read of 0
        // bytes to stop.
        if (n < buffer.size()) break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        // High half first, then low half: the byte 0xAF becomes "af", and the 32 digest bytes
        // become 64 digits.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Runs through all rules instead of stopping at the first hit, so the user sees every reason at
// once. Without an image just the disk rules apply. The verdict is derived from the reason list at
// the end, so a new rule needs no more than a call to block.
FlashSafetyAssessment ImageFlashEngine::validateFlashTarget(const PhysicalDiskInfo& disk,
                                                            const std::optional<FlashImageInfo>& image) {
    FlashSafetyAssessment a;
    auto block = [&](const Rule& r) {
        a.blockingReasonsEN.emplace_back(r.en);
        a.blockingReasonsTR.emplace_back(r.tr);
    };
    // The name is later passed to the privileged helper, so one that the allow list refuses blocks
    // the target here.
    const std::string id = DiskDiscoveryEngine::sanitizeDiskIdentifier(disk.id);
    if (id.empty()) block(ruleInvalidId);
    if (disk.isInternal) block(ruleInternal);
    // The disk's own flag and its volumes' mount points are both asked; either one blocks.
    if (disk.containsBootVolume || holdsSystemMount(disk)) block(ruleBoot);
    if (disk.isDiskImage || disk.isVirtualAPFSContainer) block(ruleVirtual);
    // One of the four signs is enough: a USB disk that reports itself neither removable nor
    // ejectable passes this rule.
    if (!disk.isRemovable && !disk.isEjectable && disk.busProtocol != DiskBusProtocol::usb &&
        disk.busProtocol != DiskBusProtocol::sdCard)
        block(ruleNotRemovable);
    if (image) {
        if (image->sizeBytes < 1) {
            block(ruleEmpty);
        } else if (disk.sizeBytes >= 1 && disk.sizeBytes < image->sizeBytes) {
            const std::string imageSize = VaelByteFormatter::format(image->sizeBytes);
            const std::string diskSize = VaelByteFormatter::format(disk.sizeBytes);
            a.blockingReasonsEN.push_back("Image (" + imageSize + ") exceeds target capacity (" + diskSize + ").");
            a.blockingReasonsTR.push_back("Kalıp boyutu (" + imageSize + ") hedef disk kapasitesini (" + diskSize +
                                          ") aşıyor.");
        }
        if (image->checksumStatus() == ChecksumMatchStatus::mismatch) block(ruleMismatch);
        if (image->format == DiskImageFormatKind::compressedArchive || image->format == DiskImageFormatKind::appleDMG)
            block(ruleWrapped);
    }
    a.isSafeToFlash = a.blockingReasonsEN.empty();
    return a;
}

// Inside single quotes a POSIX shell gives no character but the quote itself a meaning. Each quote
// therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ImageFlashEngine::shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::vector<std::string> ImageFlashEngine::buildFlashCommand(const std::filesystem::path& imageURL,
                                                             const PhysicalDiskInfo& targetDisk,
                                                             const std::string& identityLine,
                                                             const std::filesystem::path& helper) {
    // Stands in for the image so that the disk rules run without inspecting the file: size 1
    // passes the empty and capacity rules, and the ISO kind passes the one on packed images. The
    // real image must be checked by the caller, as flashImage does.
    const auto placeholder = FlashImageInfo::make(imageURL, imageURL.filename().string(), 1,
                                                  DiskImageFormatKind::iso9660, std::nullopt, std::nullopt);
    const auto assessment = validateFlashTarget(targetDisk, placeholder);
    if (!assessment.isSafeToFlash) throw DiskOperationError::unsafeFlashTarget(assessment.blockingReasonsEN);
    const std::string id = DiskDiscoveryEngine::sanitizeDiskIdentifier(targetDisk.id);
    // The image path is made absolute because the helper may run in another working directory;
    // pkexec, for one, changes it. The order of the four arguments is what the helper receives.
    return {helper.string(), id, std::filesystem::absolute(imageURL).string(), identityLine};
}

// For reading only: the launcher gets the argument list itself, so no shell parses this line when
// flashing.
std::string ImageFlashEngine::buildFlashShellCommand(const std::filesystem::path& imageURL,
                                                     const PhysicalDiskInfo& targetDisk,
                                                     const std::string& identityLine,
                                                     const std::filesystem::path& helper) {
    std::string line;
    for (const auto& arg : buildFlashCommand(imageURL, targetDisk, identityLine, helper)) {
        if (!line.empty()) line += ' ';
        line += shellQuote(arg);
    }
    return line;
}

// The order matters: root needs no prefix, and a terminal inside a desktop session gets pkexec,
// not sudo. A display variable that is set but empty counts as not set.
FlashPrivilege ImageFlashEngine::choosePrivilege() {
    if (::geteuid() == 0) return FlashPrivilege::alreadyRoot;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland)) return FlashPrivilege::pkexec;
    if (::isatty(STDIN_FILENO)) return FlashPrivilege::sudo;
    return FlashPrivilege::unavailable;
}

std::optional<std::string> ImageFlashEngine::readIdentityLine(const std::string& identifier) const {
    const std::string id = DiskDiscoveryEngine::sanitizeDiskIdentifier(identifier);
    if (id.empty()) return std::nullopt;
    const auto lsblk = DiskToolPaths::resolve(tools_.lsblk, "lsblk", launcher_);
    if (!lsblk) return std::nullopt;
    // -d leaves out the partitions, -b gives the size as plain bytes, -n drops the heading and -r
    // escapes blanks inside a field, so a single space separates the columns.
    const auto r = launcher_->run({.executable = *lsblk,
                                   .arguments = {"-dbnr", "-o", "SIZE,MODEL,SERIAL", "--", "/dev/" + id},
                                   .captureFullStdout = true});
    if (r.exitCode != 0) return std::nullopt;
    std::string line = r.stdoutString();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // One device must give exactly one line. Trailing blanks are kept, since an empty serial
    // leaves one and the helper compares the whole line.
    if (line.empty() || line.find('\n') != std::string::npos) return std::nullopt;
    return line;
}

std::string ImageFlashEngine::flashImage(const FlashImageInfo& image, const PhysicalDiskInfo& target,
                                         bool dryRun) const {
    // The full check with the real image; buildFlashCommand below repeats the disk part alone.
    const auto assessment = validateFlashTarget(target, image);
    if (!assessment.isSafeToFlash) throw DiskOperationError::unsafeFlashTarget(assessment.blockingReasonsEN);

    // The record the user chose must still describe the disk behind the name.
    const auto identity = readIdentityLine(target.id);
    if (!identity) throw DiskOperationError::vaultOperationFailed("The target disk " + target.id + " cannot be read.");
    // For "31914983424 Flash\x20Disk AB12" the size is "31914983424" and the model "Flash Disk".
    // The line is split before unescaping, or the blank in the model would end it early.
    const auto firstSpace = identity->find(' ');
    const std::string sizeText = identity->substr(0, firstSpace);
    const std::string rest = firstSpace == std::string::npos ? "" : identity->substr(firstSpace + 1);
    const std::string model = lsblkUnescape(rest.substr(0, rest.find(' ')));
    const bool sameSize = sizeText == std::to_string(target.sizeBytes);
    // A disk without a model prints two spaces in a row, so the model comes out empty; the record
    // must then carry the device name as its model.
    const bool sameModel = trimWhitespace(model).empty() ? target.deviceModel == target.id
                                                         : trimWhitespace(model) == target.deviceModel;
    if (!sameSize || !sameModel)
        throw DiskOperationError::vaultOperationFailed("The target disk " + target.id +
                                                       " changed since it was chosen; nothing was written.");

    const auto command = buildFlashCommand(image.url, target, *identity, helperPath());
    // Returned after the identity check but before the helper is looked for: a dry run needs a
    // readable, unchanged disk, yet no installed helper.
    if (dryRun) return "[DRY-RUN OK] " + buildFlashShellCommand(image.url, target, *identity, helperPath());

    const auto [program, args] = privileged(command);
    const auto result = launcher_->run({.executable = program, .arguments = args, .captureFullStdout = true});
    if (result.exitCode == 0) return trimWhitespace(result.stdoutString());
    std::string reason = trimWhitespace(result.stderrString());
    if (reason.empty()) reason = "Flash failed with exit " + std::to_string(result.exitCode) + ".";
    throw DiskOperationError::vaultOperationFailed(reason);
}

// Expects a command with the helper in front, as buildFlashCommand returns it. A chosen way whose
// tool is not installed leaves the switch and ends in the common error at the bottom; no other way
// is tried.
std::pair<std::filesystem::path, std::vector<std::string>> ImageFlashEngine::privileged(
    const std::vector<std::string>& command) const {
    const auto helper = helperPath();
    if (!launcher_->isExecutable(helper))
        throw DiskOperationError::vaultOperationFailed(
            "The flashing helper is not installed (" + helper.string() +
            "). Install VaelBackup with its flashing helper and polkit policy to write images to disks.");
    std::vector<std::string> args;
    switch (tools_.privilege.value_or(choosePrivilege())) {
        case FlashPrivilege::alreadyRoot:
            // As root the helper is itself the program, so it leaves the argument list.
            return {command.front(), std::vector<std::string>(command.begin() + 1, command.end())};
        case FlashPrivilege::pkexec: {
            // Checked before pkexec is looked up, so that a missing policy gets its own message.
            const auto policy = tools_.policy.value_or(installedPolicyPath());
            std::error_code ec;
            if (!std::filesystem::is_regular_file(policy, ec))
                throw DiskOperationError::vaultOperationFailed(
                    "The polkit policy of the flashing helper is not installed (" + policy.string() +
                    "). Install VaelBackup with its flashing helper and polkit policy to write images to disks.");
            if (auto p = DiskToolPaths::resolve(tools_.pkexec, "pkexec", launcher_)) return {*p, command};
            break;
        }
        case FlashPrivilege::sudo:
            if (auto p = DiskToolPaths::resolve(tools_.sudo, "sudo", launcher_)) {
                // -n makes sudo fail instead of asking for a password, and -- ends its own options
                // before the helper's path.
                args = {"-n", "--"};
                args.insert(args.end(), command.begin(), command.end());
                return {*p, args};
            }
            break;
        case FlashPrivilege::unavailable:
            break;
    }
    throw DiskOperationError::vaultOperationFailed(
        "Administrator rights are not available here (no pkexec in a desktop session, no sudo on a terminal).");
}

}  // namespace vael
