/*
 * Covers writing an image to a removable disk, from recognising the image format and comparing
 * checksums to judging the target, building the helper's command and running the helper itself. A
 * flash first applies the safety rules, then reads the disk's size, model and serial through
 * lsblk, and then starts the helper through the chosen privilege with that identity line as its
 * last argument. The helper compares the line with the disk once more before it writes. Engine
 * tests replace the tools with recording scripts; tests of the built helper use loop devices and
 * skip that part without root or the tools it needs.
 */
#include "VaelDiskCore/Flash/ImageFlashEngine.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "VaelDiskCore/tests/DiskFakeTool.hpp"
#include "testsupport/TestSupport.hpp"

using namespace vael;

namespace {

// A target that passes the safety rules as it stands, so each test changes just what it wants
// refused. The default size equals the first column of the canned lsblk line; a flash is refused
// when the two differ.
PhysicalDiskInfo usbStick(std::string id = "sdb", std::int64_t size = 32000000000) {
    return PhysicalDiskInfo::make(std::move(id), "Ultra Fit", "Ultra Fit", size, false, true, true, false, false, false,
                                  DiskBusProtocol::usb, "dos", "", {});
}

// A record with no file behind it, which is enough where a script takes the helper's place. sha is
// the computed digest and expected the one it is compared with; with neither set the checksum
// blocks nothing.
FlashImageInfo image(std::int64_t size, DiskImageFormatKind format = DiskImageFormatKind::iso9660,
                     std::optional<std::string> sha = std::nullopt, std::optional<std::string> expected = std::nullopt) {
    return FlashImageInfo::make("/images/debian.iso", "debian.iso", size, format, sha, expected);
}

// The constructor body runs after all members are initialised, so dir is ready when the policy is
// written. The pkexec route wants that file to exist. As in the vault tests, dir has to be
// declared ahead of the scripts that are written into it.
struct FlashTools {
    FlashTools() { test::writeTextFile(dir / "flash.policy", "<policyconfig/>"); }
    test::TempDir dir{"vael-flash"};
    test::DiskFakeTool lsblk{dir.path(), "lsblk"};
    test::DiskFakeTool pkexec{dir.path(), "pkexec"};
    test::DiskFakeTool sudo{dir.path(), "sudo"};
    test::DiskFakeTool helper{dir.path(), "vael-flash-helper"};
    // The privilege decides how the helper is started: through pkexec, through sudo, directly as
    // root, or not at all.
    FlashToolPaths paths(FlashPrivilege privilege) const {
        return {lsblk.path(), pkexec.path(), sudo.path(), helper.path(), dir / "flash.policy", privilege, nullptr};
    }
};

}  // namespace

TEST(DiskImageFlashFormat, KindFromMagicThenExtension) {
    const std::uint8_t gzip[] = {0x1F, 0x8B, 0, 0}, xz[] = {0xFD, 0x37, 0x7A, 0x58}, shortGzip[] = {0x1F, 0x8B, 0};
    struct Case { const char* name; std::span<const std::uint8_t> header; DiskImageFormatKind kind; };
    // Bytes win over the name: gzip bytes make x.img an archive, and xz bytes do the same to
    // x.iso. Three bytes are too few to judge even when they begin like gzip, so that x.iso is
    // decided by its extension. Extensions are compared without regard to case, and in x.img.zst
    // the last one counts.
    const Case cases[] = {
        {"x.img", gzip, DiskImageFormatKind::compressedArchive}, {"x.iso", xz, DiskImageFormatKind::compressedArchive},
        {"x.iso", shortGzip, DiskImageFormatKind::iso9660},      {"x.IMG", {}, DiskImageFormatKind::rawImage},
        {"x.cdr", {}, DiskImageFormatKind::iso9660},             {"x.dmg", {}, DiskImageFormatKind::appleDMG},
        {"x.img.zst", {}, DiskImageFormatKind::compressedArchive}, {"x", {}, DiskImageFormatKind::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(DiskImageFormatKinds::detect(c.name, c.header), c.kind) << c.name;
    // Every kind reads back from the name it is written under; a DMG also from its older name.
    for (const auto kind : {DiskImageFormatKind::iso9660, DiskImageFormatKind::rawImage, DiskImageFormatKind::appleDMG,
                            DiskImageFormatKind::compressedArchive, DiskImageFormatKind::unknown})
        EXPECT_EQ(DiskImageFormatKinds::fromRawValue(DiskImageFormatKinds::rawValue(kind)), kind);
    EXPECT_EQ(DiskImageFormatKinds::fromRawValue("macOS DMG"), DiskImageFormatKind::appleDMG);
}

TEST(DiskImageFlashFormat, RenamedArchivesAndContainersAreKnownByTheirBytes) {
    // Every file is named like a raw image; only its bytes tell what it is.
    using namespace std::string_literals;
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // A VDI signature sits at offset 0x40 instead of at the start. The header is 0x44 = 68 bytes
    // long, just enough to hold the four signature bytes at 64 to 67.
    std::string vdi(0x44, '\0');
    vdi.replace(0x40, 4, "\x7F\x10\xDA\xBE");
    struct Case { const char* what; std::string header; DiskImageFormatKind kind; };
    // The s suffix keeps zero bytes that would end a plain literal. The xz literal is split so
    // that the 7 is not read as another hex digit after FD, and its length of 6 is given to keep
    // the final zero. Virtual disk containers share the kind of compressed archives, so the same
    // refusal covers them.
    const Case cases[] = {
        {"gzip", "\x1F\x8B\x08\x00"s, DiskImageFormatKind::compressedArchive},
        {"xz", std::string("\xFD" "7zXZ\x00", 6), DiskImageFormatKind::compressedArchive},
        {"bzip2", "BZh91AY&SY"s, DiskImageFormatKind::compressedArchive},
        {"zstd", "\x28\xB5\x2F\xFD\x00"s, DiskImageFormatKind::compressedArchive},
        {"zip", "PK\x03\x04\x14\x00"s, DiskImageFormatKind::compressedArchive},
        {"qcow2", "QFI\xFB\x00\x00\x00\x03"s, DiskImageFormatKind::compressedArchive},
        {"vmdk", "KDMV\x01\x00\x00\x00"s, DiskImageFormatKind::compressedArchive},
        {"vhdx", "vhdxfile"s, DiskImageFormatKind::compressedArchive},
        {"vhd", "conectix"s, DiskImageFormatKind::compressedArchive},
        {"vdi", vdi, DiskImageFormatKind::compressedArchive},
        // Near misses stay raw images.
        {"BZh without a block size", "BZhx----"s, DiskImageFormatKind::rawImage},
        {"MBR boot code", std::string("\xEB\x63\x90\x10\x8E\xD0", 6), DiskImageFormatKind::rawImage},
        {"zip magic cut short", "PK\x03"s, DiskImageFormatKind::rawImage},
    };
    for (const auto& c : cases) {
        const auto header = bytes(c.header);
        EXPECT_EQ(DiskImageFormatKinds::detect("renamed.img", header), c.kind) << c.what;
    }
    // A DMG is known by a trailer, passed as the third argument. It has to be a full 512-byte
    // block that starts with koly; with 511 bytes it does not count and the .img extension
    // decides.
    std::string koly(512, '\0');
    koly.replace(0, 4, "koly");
    EXPECT_EQ(DiskImageFormatKinds::detect("renamed.img", {}, bytes(koly)), DiskImageFormatKind::appleDMG);
    EXPECT_EQ(DiskImageFormatKinds::detect("renamed.img", {}, bytes(koly.substr(0, 511))), DiskImageFormatKind::rawImage);

    // Inspection reads both ends, so a renamed image container is refused for flashing.
    test::TempDir dir("vael-flash-magic");
    // The trailer comes after 4096 bytes of filler, so reading just the front of this file would
    // not find it.
    test::writeTextFile(dir / "installer.img", std::string(4096, 'x') + koly);
    test::writeTextFile(dir / "backup.iso", std::string("\x1F\x8B\x08\x00", 4) + std::string(2000, 'z'));
    const ImageFlashEngine engine;
    for (const char* name : {"installer.img", "backup.iso"}) {
        const auto info = engine.inspectImage(dir / name, std::nullopt);
        // By extension alone the two files would be rawImage and iso9660. Ruling out both shows
        // that the bytes decided.
        EXPECT_NE(info.format, DiskImageFormatKind::rawImage) << name;
        EXPECT_NE(info.format, DiskImageFormatKind::iso9660) << name;
        EXPECT_FALSE(ImageFlashEngine::validateFlashTarget(usbStick(), info).isSafeToFlash) << name;
    }
}

TEST(DiskImageFlashChecksum, StatusTable) {
    const std::string digest(64, 'a');
    struct Case { std::optional<std::string> computed, expected; ChecksumMatchStatus status; };
    // A blank digest counts as a missing one on either side, and a missing computed digest gives
    // notComputed whatever is expected. The expected text is trimmed and compared without regard
    // to case, so 64 capital A between blanks match 64 small ones.
    const Case cases[] = {
        {std::nullopt, digest, ChecksumMatchStatus::notComputed}, {" \n", digest, ChecksumMatchStatus::notComputed},
        {digest, std::nullopt, ChecksumMatchStatus::computedOnly}, {digest, "  ", ChecksumMatchStatus::computedOnly},
        {digest, "  " + std::string(64, 'A') + " ", ChecksumMatchStatus::matched},
        {digest, std::string(64, 'b'), ChecksumMatchStatus::mismatch},
    };
    for (const auto& c : cases) EXPECT_EQ(image(1, DiskImageFormatKind::iso9660, c.computed, c.expected).checksumStatus(), c.status);
}

TEST(DiskImageFlashSafety, RulesInOrderWithBothLanguages) {
    // An internal, fixed boot disk and an empty image break four rules at once. The list has to
    // name all four in a fixed order, so checking does not stop at the first.
    auto internalBoot = PhysicalDiskInfo::make("nvme0n1", "Disk", "Disk", 512000000000, true, false, false, false, false,
                                               true, DiskBusProtocol::appleFabric, "gpt", "", {});
    auto a = ImageFlashEngine::validateFlashTarget(internalBoot, image(0));
    EXPECT_FALSE(a.isSafeToFlash);
    EXPECT_EQ(a.blockingReasonsEN,
              (std::vector<std::string>{"Internal disks are hard-blocked from raw flashing.",
                                        "Disk hosts the running Linux system's root or boot volume.",
                                        "Target is not detected as removable external media (USB / SD).",
                                        "Source image is empty (0 bytes)."}));
    // The Turkish list runs parallel to the English one, so index 3 is the empty-image rule in
    // both. German has no texts of its own here and gets the English ones.
    EXPECT_EQ(a.localizedReasons(VaelLanguage::tr)[3], "Kaynak disk kalıbı boş (0 bayt).");
    EXPECT_EQ(a.localizedReasons(VaelLanguage::de), a.blockingReasonsEN);

    // A bad name, a disk image, a too-large image, a checksum mismatch and a compressed image.
    auto loop = PhysicalDiskInfo::make("../sda", "img", "img", 1000, false, false, false, true, false, false,
                                       DiskBusProtocol::diskImage, "", "", {});
    // The image is one byte larger than the disk, 1001 against 1000. The comparison uses the exact
    // byte counts, while the message rounds both to 1.0 KB. The malformed name ../sda falls under
    // the first rule, whose text speaks of disk0.
    a = ImageFlashEngine::validateFlashTarget(
        loop, image(1001, DiskImageFormatKind::compressedArchive, std::string(64, 'a'), std::string(64, 'b')));
    EXPECT_EQ(a.blockingReasonsEN,
              (std::vector<std::string>{
                  "Primary internal controller (disk0) is permanently blocked.",
                  "Virtual devices (LVM, RAID, device-mapper) and disk images cannot be flashed.",
                  "Target is not detected as removable external media (USB / SD).",
                  "Image (1.0 KB) exceeds target capacity (1.0 KB).",
                  "SHA-256 checksum mismatch — do not flash a corrupted image.",
                  "Compressed images and DMG containers must be unpacked before flashing; written raw they would not boot."}));
    EXPECT_EQ(a.blockingReasonsTR[3], "Kalıp boyutu (1.0 KB) hedef disk kapasitesini (1.0 KB) aşıyor.");

    // Removable media on any bus passes; a fixed Thunderbolt disk does not; size 0 is never too small.
    EXPECT_TRUE(ImageFlashEngine::validateFlashTarget(usbStick("sdc", 0), image(1 << 20)).isSafeToFlash);
    auto fixedUsb = usbStick();
    // With both flags cleared, the bus alone has to qualify the disk: USB does, Thunderbolt does
    // not. Passing no image leaves the image rules out, so the result depends on the disk.
    fixedUsb.isRemovable = fixedUsb.isEjectable = false;
    EXPECT_TRUE(ImageFlashEngine::validateFlashTarget(fixedUsb, std::nullopt).isSafeToFlash);
    fixedUsb.busProtocol = DiskBusProtocol::thunderbolt;
    EXPECT_FALSE(ImageFlashEngine::validateFlashTarget(fixedUsb, std::nullopt).isSafeToFlash);

    // A disk holding a system mount is refused even when it reports nothing about it.
    auto withBoot = usbStick();
    // The disk's own flags stay as usbStick sets them, so the refusal has to come from the volume
    // mounted at /boot.
    withBoot.volumes.push_back(DiskVolumeInfo::make("sdb1", "sdb", "b", "/boot", "ext4", DiskFileSystemKind::linuxExt,
                                                    1, 0, true, false, false, true, true, false, false,
                                                    DiskBusProtocol::usb, std::nullopt, ""));
    EXPECT_EQ(ImageFlashEngine::validateFlashTarget(withBoot, std::nullopt).blockingReasonsEN,
              (std::vector<std::string>{"Disk hosts the running Linux system's root or boot volume."}));
}

TEST(DiskImageFlashCommand, ArgumentsQuotingAndDryRun) {
    // A single quote cannot be escaped inside single quotes. The quoted part is closed, an escaped
    // quote follows, and a new quoted part is opened.
    EXPECT_EQ(ImageFlashEngine::shellQuote("it's"), "'it'\\''s'");
    // The quote, the blank and the $(x) in the path stay untouched, because each argument is an
    // element of its own and is not parsed by a shell. The /dev/ prefix is dropped, as the helper
    // takes a bare disk name.
    const auto args = ImageFlashEngine::buildFlashCommand("/images/a'b $(x).iso", usbStick("/dev/sdb"),
                                                          "32 Ultra\\x20Fit S1", "/opt/vael/vael-flash-helper");
    EXPECT_EQ(args, (std::vector<std::string>{"/opt/vael/vael-flash-helper", "sdb", "/images/a'b $(x).iso",
                                              "32 Ultra\\x20Fit S1"}));
    // With no helper path given, the installed one is used.
    EXPECT_EQ(ImageFlashEngine::buildFlashCommand("/a.iso", usbStick(), "x").front(),
              ImageFlashEngine::installedHelperPath().string());
    // A disk name that is not a plain device name throws, so no command is ever built from it.
    EXPECT_THROW(ImageFlashEngine::buildFlashCommand("/a.iso", usbStick("sda; reboot"), ""), DiskOperationError);

    FlashTools tools;
    // lsblk's raw mode writes the blank in the model as \x20, which keeps the blanks between
    // columns unambiguous. The line is handed on in this escaped form, without its newline.
    tools.lsblk.answer("32000000000 Ultra\\x20Fit 4C53\n");
    const ImageFlashEngine engine(tools.paths(FlashPrivilege::pkexec));
    const auto dry = engine.flashImage(image(1000), usbStick(), true);
    // A dry run goes as far as reading the identity, then returns the quoted helper command in
    // place of starting it. pkexec is not shown, although the privilege asks for it.
    EXPECT_EQ(dry, "[DRY-RUN OK] '" + tools.helper.path().string() +
                       "' 'sdb' '/images/debian.iso' '32000000000 Ultra\\x20Fit 4C53'");
    // -b gives the size in bytes, so it can be compared with the disk's recorded size. -d leaves
    // partitions out and -n the heading, which makes the answer a single line.
    EXPECT_EQ(tools.lsblk.args(1), (std::vector<std::string>{"-dbnr", "-o", "SIZE,MODEL,SERIAL", "--", "/dev/sdb"}));
    EXPECT_EQ(tools.pkexec.callCount(), 0);
    EXPECT_EQ(tools.helper.callCount(), 0);

    // A dry run of an unsafe target throws like a real flash, before anything is read.
    auto internal = usbStick();
    internal.isInternal = true;
    EXPECT_THROW(engine.flashImage(image(1000), internal, true), DiskOperationError);
    // Still the one call from the dry run above, so the safety rules come before lsblk.
    EXPECT_EQ(tools.lsblk.callCount(), 1);
}

TEST(DiskImageFlashRun, PrivilegedStepAsksForTheHelperAndReportsRefusals) {
    FlashTools tools;
    tools.lsblk.answer("32000000000 Ultra\\x20Fit 4C53\n");
    tools.pkexec.answer("written\n");
    EXPECT_EQ(ImageFlashEngine(tools.paths(FlashPrivilege::pkexec)).flashImage(image(1000), usbStick(), false), "written");
    // pkexec is asked to run the named helper, never a shell.
    EXPECT_EQ(tools.pkexec.args(1), (std::vector<std::string>{tools.helper.path().string(), "sdb", "/images/debian.iso",
                                                              "32000000000 Ultra\\x20Fit 4C53"}));
    tools.helper.answer("done\n");
    EXPECT_EQ(ImageFlashEngine(tools.paths(FlashPrivilege::alreadyRoot)).flashImage(image(1000), usbStick(), false),
              "done");
    // As root the helper is started directly, so the disk name is its first argument; under pkexec
    // and sudo the helper's own path comes before it.
    EXPECT_EQ(tools.helper.args(1)[0], "sdb");

    tools.sudo.answer("", "sudo: a password is required\n", 1);
    try {
        ImageFlashEngine(tools.paths(FlashPrivilege::sudo)).flashImage(image(1000), usbStick(), false);
        // FAIL returns from the test and throws nothing, so the catch below sees just what
        // flashImage throws.
        FAIL();
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.reason(), "sudo: a password is required");
    }
    // -n makes sudo fail at once when it would need a password; without it the flash could hang at
    // a prompt nobody sees.
    EXPECT_EQ(tools.sudo.args(1), (std::vector<std::string>{"-n", "--", tools.helper.path().string(), "sdb",
                                                            "/images/debian.iso", "32000000000 Ultra\\x20Fit 4C53"}));
    // With no text on either stream the reason is built from the exit status. pkexec exits with
    // 126 when the user dismisses the authentication dialog.
    tools.pkexec.answer("", "", 126);
    try {
        ImageFlashEngine(tools.paths(FlashPrivilege::pkexec)).flashImage(image(1000), usbStick(), false);
        FAIL();
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.reason(), "Flash failed with exit 126.");
    }
    // With no way to gain the rights the flash throws; it does not try the helper without them.
    EXPECT_THROW(ImageFlashEngine(tools.paths(FlashPrivilege::unavailable)).flashImage(image(1000), usbStick(), false),
                 DiskOperationError);

    // Another disk behind the same name (other size or model) is refused before the step runs.
    const int before = tools.pkexec.callCount();
    // The first line differs from the stick in size, 64000000000 against 32000000000, and the
    // second just in its model, so each of the two columns is enough for a refusal.
    for (const char* identity : {"64000000000 Ultra\\x20Fit 4C53\n", "32000000000 Other 4C53\n"}) {
        tools.lsblk.answer(identity);
        EXPECT_THROW(ImageFlashEngine(tools.paths(FlashPrivilege::pkexec)).flashImage(image(1000), usbStick(), false),
                     DiskOperationError);
    }
    EXPECT_EQ(tools.pkexec.callCount(), before);
}

TEST(DiskImageFlashRun, AMissingHelperOrPolicyIsNamedInTheError) {
    FlashTools tools;
    tools.lsblk.answer("32000000000 Ultra\\x20Fit 4C53\n");
    struct Case {
        const char* name;
        std::function<void(FlashToolPaths&)> change;
        FlashPrivilege privilege;
        const char* expected;
    };
    // Each case points one path at a file that does not exist. The helper is looked for on the
    // root route as well, where pkexec plays no part; the policy case uses pkexec because polkit
    // is what reads that file.
    const Case cases[] = {
        {"no helper", [&](FlashToolPaths& p) { p.helper = tools.dir / "absent-helper"; }, FlashPrivilege::pkexec,
         "The flashing helper is not installed ("},
        {"no helper as root", [&](FlashToolPaths& p) { p.helper = tools.dir / "absent-helper"; },
         FlashPrivilege::alreadyRoot, "The flashing helper is not installed ("},
        {"no policy", [&](FlashToolPaths& p) { p.policy = tools.dir / "absent.policy"; }, FlashPrivilege::pkexec,
         "The polkit policy of the flashing helper is not installed ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, so a path changed by one case does not reach the next.
        auto paths = tools.paths(c.privilege);
        c.change(paths);
        try {
            ImageFlashEngine(paths).flashImage(image(1000), usbStick(), false);
            ADD_FAILURE() << "flashed";
        } catch (const DiskOperationError& e) {
            EXPECT_TRUE(e.reason().starts_with(c.expected)) << e.reason();
            // The expected prefix ends at the opening bracket. Both missing files have "absent" in
            // their names, so finding it shows that the message gives the path.
            EXPECT_NE(e.reason().find("absent"), std::string::npos) << e.reason();
        }
    }
    // Without its policy pkexec would fall back to the general action for running programs, so the
    // check has to come before it is started.
    EXPECT_EQ(tools.pkexec.callCount(), 0);
    EXPECT_EQ(tools.helper.callCount(), 0);
}

// polkit picks the action by comparing the annotated path with the program pkexec is asked to run.
// The built policy and installedHelperPath() therefore have to name the same file; moving one
// alone detaches the action from the helper. auth_admin asks for an administrator each time, where
// the _keep variant would remember the answer for a while.
TEST(DiskImageFlashHelper, PolicyNamesTheInstalledHelper) {
    const std::string policy = test::readTextFile(VAEL_FLASH_POLICY_BUILT);
    EXPECT_NE(policy.find("<action id=\"com.zantheron.vaeldisk.flash\">"), std::string::npos);
    EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" +
                          ImageFlashEngine::installedHelperPath().string() + "</annotate>"),
              std::string::npos);
    EXPECT_NE(policy.find("<allow_active>auth_admin</allow_active>"), std::string::npos);
}

TEST(DiskImageFlashHelper, RefusesWhatItMustAndWritesALoopDevice) {
    const std::filesystem::path helper = VAEL_FLASH_HELPER_BUILT;
    auto runHelper = [&](std::vector<std::string> args) {
        return VaelProcessRunner::run({.executable = helper, .arguments = std::move(args), .captureFullStdout = true});
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 2 stands for a request refused as such, by its argument count or its disk name; 3
    // stands for a disk that is gone or has changed. sdzz is well formed, so it gets past the name
    // check and relies on the machine having no such disk. These cases come before the root check
    // and run for any user.
    const Case cases[] = {
        {{"sdb"}, 2, "usage"},
        {{"sdb; reboot", "/x.iso", "1"}, 2, "Refused target name"},
        {{"../sda", "/x.iso", "1"}, 2, "Refused target name"},
        {{"sdzz", "/x.iso", "1"}, 3, "The target disk is gone; nothing was written."},
    };
    for (const auto& c : cases) {
        const auto r = runHelper(c.args);
        EXPECT_EQ(r.exitCode, c.status) << c.message;
        EXPECT_NE(r.stderrString().find(c.message), std::string::npos) << r.stderrString();
    }

    // Writing for real needs a loop device, that is root.
    const auto losetup = VaelBinaryLocator::locate("losetup", VaelBundle::main(), {"/usr/sbin", "/sbin"});
    if (::geteuid() != 0 || !losetup) GTEST_SKIP() << "loop devices need root and losetup";
    test::TempDir dir("vael-flash-loop");
    test::writeTextFile(dir / "disk.raw", std::string(4 * 1048576, '\0'));
    std::string payload;
    // The letters repeat every 26 bytes, which does not divide 512, so a block written one sector
    // off would not compare equal. 300000 is 585 sectors and 480 bytes, so the end of the image
    // falls inside a sector and the tail is tested too.
    for (int i = 0; i < 300000; ++i) payload += char('a' + i % 26);
    test::writeTextFile(dir / "image.img", payload);
    // -f takes the first free loop device and --show prints its node, which is how the test learns
    // the name to use.
    const auto attached = VaelProcessRunner::run(*losetup, {"-f", "--show", (dir / "disk.raw").string()});
    if (attached.exitCode != 0) GTEST_SKIP() << "no loop device: " << attached.stderrString();
    const std::string node = trimWhitespace(attached.stdoutString());
    const std::string name = std::filesystem::path(node).filename().string();
    // Read through the engine itself, so the helper is given the same form of line as in a real
    // flash.
    const auto identity = ImageFlashEngine().readIdentityLine(name);
    ASSERT_TRUE(identity);

    // The identity line does not fit the device, so the helper has to stop with 3 although the
    // name is valid and the disk is there.
    const auto changed = runHelper({name, (dir / "image.img").string(), "1 Other S"});
    EXPECT_EQ(changed.exitCode, 3);
    EXPECT_NE(changed.stderrString().find("changed since it was chosen"), std::string::npos);
    const auto written = runHelper({name, (dir / "image.img").string(), *identity});
    // Detached before the result is judged, so the device is released whatever the write returned.
    VaelProcessRunner::run(*losetup, {"-d", node});
    EXPECT_EQ(written.exitCode, 0) << written.stderrString();
    const std::string disk = test::readTextFile(dir / "disk.raw");
    EXPECT_EQ(disk.substr(0, payload.size()), payload);
    EXPECT_EQ(disk.size(), 4u * 1048576);
}

// A stick with a mounted file system is unmounted and written; one that another block device is
// built on (here a device-mapper table, as LVM or an encrypted volume make) is refused by the
// helper itself, before anything is unmounted (where the kernel has the device mapper).
TEST(DiskImageFlashHelper, UnmountsAMountedStickAndRefusesOneWithHolders) {
    const std::filesystem::path helper = VAEL_FLASH_HELPER_BUILT;
    const std::vector<std::string> system = {"/usr/sbin", "/sbin"};
    const auto losetup = VaelBinaryLocator::locate("losetup", VaelBundle::main(), system);
    const auto mkfs = VaelBinaryLocator::locate("mkfs.ext4", VaelBundle::main(), system);
    const auto dmsetup = VaelBinaryLocator::locate("dmsetup", VaelBundle::main(), system);
    if (::geteuid() != 0 || !losetup || !mkfs || !dmsetup) GTEST_SKIP() << "needs root, losetup, mkfs.ext4 and dmsetup";
    test::TempDir dir("vael-flash-mounted");
    test::writeTextFile(dir / "disk.raw", std::string(8 * 1048576, '\0'));
    const std::string payload(300000, 'z');
    test::writeTextFile(dir / "image.img", payload);
    const auto attached = VaelProcessRunner::run(*losetup, {"-f", "--show", (dir / "disk.raw").string()});
    if (attached.exitCode != 0) GTEST_SKIP() << "no loop device: " << attached.stderrString();
    const std::string node = trimWhitespace(attached.stdoutString());
    const std::string name = std::filesystem::path(node).filename().string();
    // The pid keeps test processes that run side by side from asking for the same mapping name.
    const std::string mapping = "vael-flash-test-" + std::to_string(::getpid());
    // Runs on each way out of the test, including a failed ASSERT, which returns early. It is
    // declared after dir and so destroyed before it, while the mount points and the backing file
    // still exist. Mounts and mapping go first because they keep the loop device in use; a step
    // with nothing to undo fails and its result is ignored.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        VaelProcessRunner::run("/usr/bin/umount", {"--all-targets", "--", node});
        VaelProcessRunner::run(*dmsetup, {"remove", mapping});
        VaelProcessRunner::run(*losetup, {"-d", node});
    }};
    const auto identity = ImageFlashEngine().readIdentityLine(name);
    ASSERT_TRUE(identity);
    auto runHelper = [&] {
        return VaelProcessRunner::run({.executable = helper,
                                       .arguments = {name, (dir / "image.img").string(), *identity},
                                       .captureFullStdout = true});
    };

    // Built on by a device-mapper table: refused, nothing written. A kernel without the
    // device mapper cannot build on it; the mounted case below still runs.
    const auto mapped =
        VaelProcessRunner::run(*dmsetup, {"create", mapping, "--table", "0 16384 linear " + node + " 0"});
    // The table covers 16384 sectors of 512 bytes, 8388608 in all, which is the whole 8 MiB
    // device. Status 4 sets a disk in use apart from a refused request, 2, and a changed disk, 3.
    if (mapped.exitCode == 0) {
        const auto refused = runHelper();
        EXPECT_EQ(refused.exitCode, 4) << refused.stderrString();
        EXPECT_NE(refused.stderrString().find("is used by another device"), std::string::npos) << refused.stderrString();
        // ASSERT, because a mapping left in place would make the helper refuse the mounted case
        // below as well.
        ASSERT_EQ(VaelProcessRunner::run(*dmsetup, {"remove", mapping}).exitCode, 0);
        // The payload starts with z, so zeros at the front show that nothing was written there.
        EXPECT_EQ(test::readTextFile(dir / "disk.raw").substr(0, 4), std::string(4, '\0'));
    } else {
        std::cerr << "no device mapper here, the holder case is not run: " << mapped.stderrString() << "\n";
    }

    // Mounted twice: both mounts go, then the image is written.
    ASSERT_EQ(VaelProcessRunner::run(*mkfs, {"-q", "-F", node}).exitCode, 0);
    // One file system may be mounted in several places, and the device stays in use until the last
    // mount is gone. Two mount points catch a helper that unmounts just once.
    for (const char* at : {"one", "two"}) {
        std::filesystem::create_directories(dir / at);
        ASSERT_EQ(VaelProcessRunner::run("/usr/bin/mount", {node, (dir / at).string()}).exitCode, 0);
    }
    const auto r = runHelper();
    EXPECT_EQ(r.exitCode, 0) << r.stderrString();
    const auto mounts = test::readTextFile("/proc/self/mounts");
    // The blank after the node ends the name, so /dev/loop1 is not found in a line for
    // /dev/loop10.
    EXPECT_EQ(mounts.find(node + " "), std::string::npos) << "still mounted";
    EXPECT_EQ(test::readTextFile(dir / "disk.raw").substr(0, payload.size()), payload);
}

TEST(DiskImageFlashImage, InspectAndHashWithCancellation) {
    test::TempDir dir("vael-flash-img");
    test::writeTextFile(dir / "tiny.iso", "abc");
    const ImageFlashEngine engine;
    const auto info = engine.inspectImage(dir / "tiny.iso", " ABC ");
    // Inspection does not hash the file, so the computed digest stays unset. The expected digest
    // is kept as typed, blanks included; it is trimmed when the two are compared.
    EXPECT_EQ(info, FlashImageInfo::make(dir / "tiny.iso", "tiny.iso", 3, DiskImageFormatKind::iso9660, std::nullopt, " ABC "));
    EXPECT_EQ(FlashImageInfo::decode(info.encode()), info);
    // An unset digest is left out of the JSON altogether.
    EXPECT_FALSE(json::parse(info.encode()).contains("sha256Hex"));

    std::vector<double> fractions;
    EXPECT_EQ(engine.computeSHA256(dir / "tiny.iso", nullptr, [&](double f) { fractions.push_back(f); }),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Three bytes are read in one piece, so there is a single report of 1.0. The empty file
    // further down reports nothing at all, so a caller cannot wait for 1.0 as the sign that
    // hashing is done.
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    test::writeTextFile(dir / "empty.img", "");
    fractions.clear();
    EXPECT_EQ(engine.computeSHA256(dir / "empty.img", nullptr, [&](double f) { fractions.push_back(f); }),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(fractions.empty());

    auto token = std::make_shared<VaelProcessCancellation>();
    // Cancelled before the call, so hashing has to look at the token even for a file this small.
    token->cancel();
    EXPECT_THROW(engine.computeSHA256(dir / "tiny.iso", token), VaelProcessError);
    // A missing file surfaces as a filesystem_error and a cancelled hash as a VaelProcessError, so
    // catching DiskOperationError alone does not cover these two methods.
    EXPECT_THROW(engine.inspectImage(dir / "missing.iso", std::nullopt), std::filesystem::filesystem_error);
}
