#include "VaelDiskCore/Flash/ImageFlashEngine.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include "VaelDiskCore/tests/DiskFakeTool.hpp"
#include "testsupport/TestSupport.hpp"

using namespace vael;

namespace {

PhysicalDiskInfo usbStick(std::string id = "sdb", std::int64_t size = 32000000000) {
    return PhysicalDiskInfo::make(std::move(id), "Ultra Fit", "Ultra Fit", size, false, true, true, false, false, false,
                                  DiskBusProtocol::usb, "dos", "", {});
}

FlashImageInfo image(std::int64_t size, DiskImageFormatKind format = DiskImageFormatKind::iso9660,
                     std::optional<std::string> sha = std::nullopt, std::optional<std::string> expected = std::nullopt) {
    return FlashImageInfo::make("/images/debian.iso", "debian.iso", size, format, sha, expected);
}

struct FlashTools {
    test::TempDir dir{"vael-flash"};
    test::DiskFakeTool lsblk{dir.path(), "lsblk"};
    test::DiskFakeTool pkexec{dir.path(), "pkexec"};
    test::DiskFakeTool sudo{dir.path(), "sudo"};
    FlashToolPaths paths(FlashPrivilege privilege) const {
        return {lsblk.path(), pkexec.path(), sudo.path(), "/bin/sh", privilege};
    }
};

}  // namespace

TEST(DiskImageFlashFormat, KindFromMagicThenExtension) {
    const std::uint8_t gzip[] = {0x1F, 0x8B, 0, 0}, xz[] = {0xFD, 0x37, 0x7A, 0x58}, shortGzip[] = {0x1F, 0x8B, 0};
    struct Case { const char* name; std::span<const std::uint8_t> header; DiskImageFormatKind kind; };
    const Case cases[] = {
        {"x.img", gzip, DiskImageFormatKind::compressedArchive}, {"x.iso", xz, DiskImageFormatKind::compressedArchive},
        {"x.iso", shortGzip, DiskImageFormatKind::iso9660},      {"x.IMG", {}, DiskImageFormatKind::rawImage},
        {"x.cdr", {}, DiskImageFormatKind::iso9660},             {"x.dmg", {}, DiskImageFormatKind::appleDMG},
        {"x.img.zst", {}, DiskImageFormatKind::compressedArchive}, {"x", {}, DiskImageFormatKind::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskImageFormatKinds::detect(c.name, c.header), c.kind) << c.name;
}

TEST(DiskImageFlashChecksum, StatusTable) {
    const std::string digest(64, 'a');
    struct Case { std::optional<std::string> computed, expected; ChecksumMatchStatus status; };
    const Case cases[] = {
        {std::nullopt, digest, ChecksumMatchStatus::notComputed}, {" \n", digest, ChecksumMatchStatus::notComputed},
        {digest, std::nullopt, ChecksumMatchStatus::computedOnly}, {digest, "  ", ChecksumMatchStatus::computedOnly},
        {digest, "  " + std::string(64, 'A') + " ", ChecksumMatchStatus::matched},
        {digest, std::string(64, 'b'), ChecksumMatchStatus::mismatch},
    };
    for (const auto& c : cases) EXPECT_EQ(image(1, DiskImageFormatKind::iso9660, c.computed, c.expected).checksumStatus(), c.status);
}

TEST(DiskImageFlashSafety, RulesInOrderWithBothLanguages) {
    auto internalBoot = PhysicalDiskInfo::make("nvme0n1", "Disk", "Disk", 512000000000, true, false, false, false, false,
                                               true, DiskBusProtocol::appleFabric, "gpt", "", {});
    auto a = ImageFlashEngine::validateFlashTarget(internalBoot, image(0));
    EXPECT_FALSE(a.isSafeToFlash);
    EXPECT_EQ(a.blockingReasonsEN,
              (std::vector<std::string>{"Internal disks are hard-blocked from raw flashing.",
                                        "Disk hosts the active macOS boot volume.",
                                        "Target is not detected as removable external media (USB / SD).",
                                        "Source image is empty (0 bytes)."}));
    EXPECT_EQ(a.localizedReasons(VaelLanguage::tr)[3], "Kaynak disk kalıbı boş (0 bayt).");
    EXPECT_EQ(a.localizedReasons(VaelLanguage::de), a.blockingReasonsEN);

    // A bad name, a disk image, a too-large image, a checksum mismatch and a compressed image.
    auto loop = PhysicalDiskInfo::make("../sda", "img", "img", 1000, false, false, false, true, false, false,
                                       DiskBusProtocol::diskImage, "", "", {});
    a = ImageFlashEngine::validateFlashTarget(
        loop, image(1001, DiskImageFormatKind::compressedArchive, std::string(64, 'a'), std::string(64, 'b')));
    EXPECT_EQ(a.blockingReasonsEN,
              (std::vector<std::string>{
                  "Primary internal controller (disk0) is permanently blocked.",
                  "Virtual APFS containers and disk images cannot be flashed.",
                  "Target is not detected as removable external media (USB / SD).",
                  "Image (1.0 KB) exceeds target capacity (1.0 KB).",
                  "SHA-256 checksum mismatch — do not flash a corrupted image.",
                  "Compressed images and DMG containers must be unpacked before flashing; written raw they would not boot."}));
    EXPECT_EQ(a.blockingReasonsTR[3], "Kalıp boyutu (1.0 KB) hedef disk kapasitesini (1.0 KB) aşıyor.");

    // Removable media on any bus passes; a fixed Thunderbolt disk does not; size 0 is never too small.
    EXPECT_TRUE(ImageFlashEngine::validateFlashTarget(usbStick("sdc", 0), image(1 << 20)).isSafeToFlash);
    auto fixedUsb = usbStick();
    fixedUsb.isRemovable = fixedUsb.isEjectable = false;
    EXPECT_TRUE(ImageFlashEngine::validateFlashTarget(fixedUsb, std::nullopt).isSafeToFlash);
    fixedUsb.busProtocol = DiskBusProtocol::thunderbolt;
    EXPECT_FALSE(ImageFlashEngine::validateFlashTarget(fixedUsb, std::nullopt).isSafeToFlash);

    // A disk holding a system mount is refused even when it reports nothing about it.
    auto withBoot = usbStick();
    withBoot.volumes.push_back(DiskVolumeInfo::make("sdb1", "sdb", "b", "/boot", "ext4", DiskFileSystemKind::linuxExt,
                                                    1, 0, true, false, false, true, true, false, false,
                                                    DiskBusProtocol::usb, std::nullopt, ""));
    EXPECT_EQ(ImageFlashEngine::validateFlashTarget(withBoot, std::nullopt).blockingReasonsEN,
              (std::vector<std::string>{"Disk hosts the active macOS boot volume."}));
}

TEST(DiskImageFlashCommand, ArgumentsQuotingAndDryRun) {
    EXPECT_EQ(ImageFlashEngine::shellQuote("it's"), "'it'\\''s'");
    const auto args = ImageFlashEngine::buildFlashCommand("/images/a'b $(x).iso", usbStick("/dev/sdb"), "32 Ultra\\x20Fit S1");
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "/bin/sh");
    EXPECT_EQ(args[1], "-c");
    EXPECT_EQ(args[4], "sdb");  // names travel as arguments, never inside the script
    EXPECT_EQ(args[5], "/images/a'b $(x).iso");
    EXPECT_EQ(args[6], "32 Ultra\\x20Fit S1");
    EXPECT_EQ(args[2].find("sdb"), std::string::npos);
    EXPECT_THROW(ImageFlashEngine::buildFlashCommand("/a.iso", usbStick("sda; reboot"), ""), DiskOperationError);

    FlashTools tools;
    tools.lsblk.answer("32000000000 Ultra\\x20Fit 4C53\n");
    const ImageFlashEngine engine(tools.paths(FlashPrivilege::pkexec));
    const auto dry = engine.flashImage(image(1000), usbStick(), true);
    EXPECT_TRUE(dry.starts_with("[DRY-RUN OK] '/bin/sh' '-c' '")) << dry;
    EXPECT_NE(dry.find("'vaelflash' 'sdb' '/images/debian.iso' '32000000000 Ultra\\x20Fit 4C53'"), std::string::npos);
    EXPECT_EQ(tools.lsblk.args(1), (std::vector<std::string>{"-dbnr", "-o", "SIZE,MODEL,SERIAL", "--", "/dev/sdb"}));
    EXPECT_EQ(tools.pkexec.callCount(), 0);

    // A dry run of an unsafe target throws like a real flash, before anything is read.
    auto internal = usbStick();
    internal.isInternal = true;
    EXPECT_THROW(engine.flashImage(image(1000), internal, true), DiskOperationError);
    EXPECT_EQ(tools.lsblk.callCount(), 1);
}

TEST(DiskImageFlashRun, PrivilegedStepAndItsRefusals) {
    FlashTools tools;
    tools.lsblk.answer("32000000000 Ultra\\x20Fit 4C53\n");
    tools.pkexec.answer("written\n");
    EXPECT_EQ(ImageFlashEngine(tools.paths(FlashPrivilege::pkexec)).flashImage(image(1000), usbStick(), false), "written");
    const auto args = tools.pkexec.args(1);
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "/bin/sh");
    EXPECT_EQ(args[4], "sdb");
    EXPECT_EQ(args[6], "32000000000 Ultra\\x20Fit 4C53");

    tools.sudo.answer("", "sudo: a password is required\n", 1);
    try {
        ImageFlashEngine(tools.paths(FlashPrivilege::sudo)).flashImage(image(1000), usbStick(), false);
        FAIL();
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.reason(), "sudo: a password is required");
    }
    EXPECT_EQ(tools.sudo.args(1)[0], "-n");
    tools.pkexec.answer("", "", 126);
    try {
        ImageFlashEngine(tools.paths(FlashPrivilege::pkexec)).flashImage(image(1000), usbStick(), false);
        FAIL();
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.reason(), "Flash failed with exit 126.");
    }
    EXPECT_THROW(ImageFlashEngine(tools.paths(FlashPrivilege::unavailable)).flashImage(image(1000), usbStick(), false),
                 DiskOperationError);

    // Another disk behind the same name (other size or model) is refused before the step runs.
    const int before = tools.pkexec.callCount();
    for (const char* identity : {"64000000000 Ultra\\x20Fit 4C53\n", "32000000000 Other 4C53\n"}) {
        tools.lsblk.answer(identity);
        EXPECT_THROW(ImageFlashEngine(tools.paths(FlashPrivilege::pkexec)).flashImage(image(1000), usbStick(), false),
                     DiskOperationError);
    }
    EXPECT_EQ(tools.pkexec.callCount(), before);
}

TEST(DiskImageFlashScript, RefusesAChangedDiskAsRoot) {
    // The step's own identity check, run for real against a fake lsblk on PATH: a changed
    // identity ends the script before anything is unmounted or written.
    test::TempDir dir("vael-flash-script");
    test::DiskFakeTool lsblk(dir.path(), "lsblk");
    lsblk.answer("1 Changed S\n");
    const auto args = ImageFlashEngine::buildFlashCommand("/nonexistent.iso", usbStick("sdz"), "32 Ultra S");
    // No real disk is touched: the script is entered at its identity check.
    const std::string script = args[2];
    const std::string patched = "PATH=" + dir.path().string() + ":$PATH\nnode=/dev/$1\n" +
                                script.substr(script.find("[ \"$(lsblk"));
    const auto result = VaelProcessRunner::run("/bin/sh", {"-c", patched, "vaelflash", "sdz", "/nonexistent.iso", "32 Ultra S"},
                                               std::nullopt, std::nullopt, true);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.stderrString().find("changed since it was chosen"), std::string::npos);
    EXPECT_EQ(lsblk.callCount(), 1);
}

TEST(DiskImageFlashImage, InspectAndHashWithCancellation) {
    test::TempDir dir("vael-flash-img");
    test::writeTextFile(dir / "tiny.iso", "abc");
    const ImageFlashEngine engine;
    const auto info = engine.inspectImage(dir / "tiny.iso", " ABC ");
    EXPECT_EQ(info, FlashImageInfo::make(dir / "tiny.iso", "tiny.iso", 3, DiskImageFormatKind::iso9660, std::nullopt, " ABC "));
    EXPECT_EQ(FlashImageInfo::fromJson(info.toJson()), info);
    EXPECT_FALSE(json::parse(info.toJson()).contains("sha256Hex"));

    std::vector<double> fractions;
    EXPECT_EQ(engine.computeSHA256(dir / "tiny.iso", nullptr, [&](double f) { fractions.push_back(f); }),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    test::writeTextFile(dir / "empty.img", "");
    fractions.clear();
    EXPECT_EQ(engine.computeSHA256(dir / "empty.img", nullptr, [&](double f) { fractions.push_back(f); }),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(fractions.empty());

    auto token = std::make_shared<VaelProcessCancellation>();
    token->cancel();
    EXPECT_THROW(engine.computeSHA256(dir / "tiny.iso", token), VaelProcessError);
    EXPECT_THROW(engine.inspectImage(dir / "missing.iso", std::nullopt), std::filesystem::filesystem_error);
}
