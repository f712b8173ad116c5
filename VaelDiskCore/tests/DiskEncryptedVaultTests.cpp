/*
 * Checks how EncryptedVaultEngine names, creates, attaches, inspects, compacts and copies
 * encrypted containers. Most cases hand the engine the paths of recording scripts, run one
 * operation, then read back arguments and standard input by call number, so the order of calls
 * made on one VaultTools matters to every later check. Expected failures pass through one helper
 * that catches the DiskOperationError and returns its English text. The convert tests use a fake
 * launcher and the real cp, and the last two tests run real cryptsetup, skipping themselves where
 * the machine lacks what they need.
 */
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelDiskCore/Models/DiskOperationError.hpp"
#include "VaelDiskCore/Vaults/EncryptedVaultEngine.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "VaelDiskCore/tests/DiskFakeTool.hpp"
#include "testsupport/FakeProcessLauncher.hpp"
#include "testsupport/TestSupport.hpp"

using namespace vael;

namespace {

// One temporary folder with a recording script per tool. Members are initialised in declaration
// order and each script is written into dir.path(), so dir has to stay first.
struct VaultTools {
    test::TempDir dir{"vael-vault-tools"};
    test::DiskFakeTool cryptsetup{dir.path(), "cryptsetup"};
    test::DiskFakeTool udisksctl{dir.path(), "udisksctl"};
    test::DiskFakeTool losetup{dir.path(), "losetup"};
    test::DiskFakeTool mkfs{dir.path(), "mkfs.ext4"};
    test::DiskFakeTool fallocate{dir.path(), "fallocate"};
    test::DiskFakeTool cp{dir.path(), "cp"};
    // The result is filled by position, so this order has to follow the fields of VaultToolPaths.
    // Without udisks the path is left empty, which sends an attach down the losetup and cryptsetup
    // route.
    VaultToolPaths paths(bool withUdisks, bool root) const {
        return {cryptsetup.path(), withUdisks ? udisksctl.path() : std::filesystem::path(), losetup.path(), mkfs.path(),
                fallocate.path(), cp.path(), root};
    }
    // Sums all the scripts' counters, so zero proves that no tool was started, not just that
    // cryptsetup was left alone.
    int calls() const {
        return cryptsetup.callCount() + udisksctl.callCount() + losetup.callCount() + mkfs.callCount() +
               fallocate.callCount() + cp.callCount();
    }
};

// Returns the English error text for the caller to compare. A DiskOperationError of another kind
// marks the test failed but still returns its text; a call that throws nothing marks it failed and
// returns an empty string. Other exception types pass straight through.
std::string expectVaultFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const DiskOperationError& e) {
        EXPECT_EQ(e.kind(), DiskOperationError::Kind::vaultOperationFailed);
        return e.localizedDescription(VaelLanguage::en);
    }
    ADD_FAILURE() << "no DiskOperationError";
    return "";
}

}  // namespace

TEST(DiskEncryptedVaultLayout, OutputLocationsAndLabels) {
    struct Case { const char* name; DiskVaultType type; const char* file; const char* label; };
    // The file name is trimmed and has slash and colon turned into dashes, while the label keeps
    // both as typed. A blank name becomes VaelVault in either place. Labels are cut to the 16
    // bytes ext4 allows without splitting a letter: "A very long volu" is 16 ASCII bytes, and
    // ÇĞİÖŞÜçğ is eight letters of two UTF-8 bytes each.
    const Case cases[] = {
        {" Photos ", DiskVaultType::udifDMG, "Photos.dmg", " Photos "},
        {"a/b:c", DiskVaultType::sparseBundle, "a-b-c.sparsebundle", "a/b:c"},
        {"  \n", DiskVaultType::sparseBundle, "VaelVault.sparsebundle", "VaelVault"},
        {"A very long volume name", DiskVaultType::udifDMG, "A very long volume name.dmg", "A very long volu"},
        {"ÇĞİÖŞÜçğıöşü", DiskVaultType::udifDMG, "ÇĞİÖŞÜçğıöşü.dmg", "ÇĞİÖŞÜçğ"},
    };
    for (const auto& c : cases) {
        const auto vault = DiskVaultSpec::make(c.name, "/vaults", 20, c.type, DiskVaultEncryption::aes256, false);
        EXPECT_EQ(vault.outputURL(), std::filesystem::path("/vaults") / c.file);
        EXPECT_EQ(EncryptedVaultEngine::volumeLabel(c.name), c.label);
    }
    // The size is clamped to 1 through 4096 when the spec is made, so 0 turns into 1 and 5000 into
    // 4096.
    EXPECT_EQ(DiskVaultSpec::make("x", "/v", 0, DiskVaultType::udifDMG, DiskVaultEncryption::aes128, true).sizeGB, 1);
    EXPECT_EQ(DiskVaultSpec::make("x", "/v", 5000, DiskVaultType::udifDMG, DiskVaultEncryption::aes128, true).sizeGB, 4096);
    // Raw values are matched by exact case: UDRW is known, udrw gives no value.
    EXPECT_EQ(DiskVaultTypes::fromRawValue("UDRW"), DiskVaultType::udifDMG);
    EXPECT_FALSE(DiskVaultTypes::fromRawValue("udrw"));
    EXPECT_EQ(DiskVaultEncryptions::fromRawValue("AES-128"), DiskVaultEncryption::aes128);
}

TEST(DiskEncryptedVaultCreate, PasswordOnlyOnStandardInput) {
    VaultTools tools;
    test::TempDir out("vael-vaults");
    const EncryptedVaultEngine engine(tools.paths(true, true));
    const auto vault = DiskVaultSpec::make("Photos", out.path(), 1, DiskVaultType::sparseBundle,
                                          DiskVaultEncryption::aes128, true);
    // The non-ASCII letters and the blank show that the bytes arrive unaltered and with no newline
    // added. With a key file of "-" cryptsetup takes a trailing newline as part of the key, so one
    // added here would lock the user out elsewhere.
    const std::string password = "päss w0rd";
    EXPECT_EQ(engine.createEncryptedVault(vault, password), out / "Photos.sparsebundle");

    struct stat st {};
    ASSERT_EQ(::stat((out / "Photos.sparsebundle").c_str(), &st), 0);
    // The length is the full 1 GB, 1024 * 1024 * 1024 = 1073741824 bytes, whatever is allocated.
    // st_blocks below counts units of 512 bytes, so the last check asks for less than 1 MiB really
    // in use.
    EXPECT_EQ(st.st_size, 1073741824);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_LT(st.st_blocks * 512, 1048576);  // the sparse kind allocates nothing up front

    // ASSERT, because the lines below read the records of calls 1 to 3 and a call that was not
    // made has no record.
    ASSERT_EQ(tools.cryptsetup.callCount(), 3);
    // The tools reach the container through this process's descriptor of a private folder, never
    // by a name someone else could swap.
    const auto format = tools.cryptsetup.args(1);
    const std::string container = format.back();
    // The last argument is left out here because its descriptor number can differ between runs. A
    // key size of 256 is right for AES-128: XTS splits the key into two halves of 128 bits.
    EXPECT_EQ(std::vector<std::string>(format.begin(), format.end() - 1),
              (std::vector<std::string>{"luksFormat", "--batch-mode", "--type", "luks2", "--cipher", "aes-xts-plain64",
                                        "--key-size", "256", "--key-file", "-"}));
    // The path carries this process's pid, since /proc/self would resolve to the tool's own
    // descriptors once the child opens it.
    EXPECT_TRUE(container.starts_with("/proc/" + std::to_string(::getpid()) + "/fd/")) << container;
    EXPECT_TRUE(container.ends_with("/Photos.sparsebundle")) << container;
    EXPECT_EQ(tools.cryptsetup.stdinOf(1), password);
    const auto open = tools.cryptsetup.args(2);
    EXPECT_EQ(open[0], "open");
    EXPECT_EQ(open[5], container);
    EXPECT_EQ(tools.cryptsetup.stdinOf(2), password);
    // The mapping name picked for open has to come back in mkfs and in close; a different name
    // would format or close something else.
    EXPECT_EQ(tools.mkfs.args(1), (std::vector<std::string>{"-q", "-L", "Photos", "/dev/mapper/" + open.back()}));
    EXPECT_EQ(tools.cryptsetup.args(3), (std::vector<std::string>{"close", open.back()}));
    // Command lines can be read by other users through the process list, so the password may not
    // appear in any recorded argument.
    for (int i = 1; i <= 3; ++i)
        for (const auto& arg : tools.cryptsetup.args(i)) EXPECT_EQ(arg.find(password), std::string::npos);

    // An existing image is never overwritten; only the image is left in the folder.
    const auto again = expectVaultFailure([&] { engine.createEncryptedVault(vault, password); });
    EXPECT_NE(again.find("exists"), std::string::npos);
    // Still 3, so the refusal comes before cryptsetup is started.
    EXPECT_EQ(tools.cryptsetup.callCount(), 3);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

TEST(DiskEncryptedVaultCreate, AFailedCreateLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void(VaultTools&)> breakIt;
        int cryptsetupCalls;
    };
    // The number tells how far the sequence got. A refused luksFormat stops it at 1 and a refused
    // open at 2; a failing mkfs still reaches 3, because the mapping opened before it has to be
    // closed again.
    const Case cases[] = {
        {"format refused", [](VaultTools& t) { t.cryptsetup.answer("", "format failed", 1, "luksFormat"); }, 1},
        {"open refused", [](VaultTools& t) { t.cryptsetup.answer("", "open failed", 1, "open"); }, 2},
        {"mkfs failed", [](VaultTools& t) { t.mkfs.answer("", "mkfs failed", 1); }, 3},
        {"close failed", [](VaultTools& t) { t.cryptsetup.answer("", "close failed", 5, "close"); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaultTools tools;
        test::TempDir out("vael-vaults");
        c.breakIt(tools);
        const EncryptedVaultEngine engine(tools.paths(true, true));
        const auto vault = DiskVaultSpec::make("V", out.path(), 1, DiskVaultType::udifDMG, DiskVaultEncryption::aes256, false);
        // Each canned error contains the word "failed", which has to turn up in the text of the
        // exception.
        EXPECT_NE(expectVaultFailure([&] { engine.createEncryptedVault(vault, "secret!"); }).find("failed"),
                  std::string::npos);
        EXPECT_EQ(tools.cryptsetup.callCount(), c.cryptsetupCalls);
        // Nothing in the folder: neither the image nor the private work folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 0);
        // A retry is not refused by what the failure left.
        tools.cryptsetup.answer("");
        tools.mkfs.answer("");
        // The script prefers an answer set for a verb over the tool-wide one, so each verb is
        // reset by itself. Clearing the general answer alone would leave the broken verb failing
        // on the retry.
        for (const char* verb : {"luksFormat", "open", "close"}) tools.cryptsetup.answer("", "", 0, verb);
        EXPECT_EQ(engine.createEncryptedVault(vault, "secret!"), out / "V.dmg");
    }

    // Preallocation failing part-way (the file-size limit stands in for a full disk).
    VaultTools tools;
    test::TempDir out("vael-vaults");
    const auto vault = DiskVaultSpec::make("Big", out.path(), 1, DiskVaultType::udifDMG, DiskVaultEncryption::aes256, false);
    {
        // 1048576 bytes is 1 MiB, far below the 1 GB this kind reserves, so the reservation cannot
        // finish. The block ends the limit object's life before the folder is checked.
        test::FileSizeLimit limit(1048576);
        expectVaultFailure([&] { EncryptedVaultEngine(tools.paths(true, true)).createEncryptedVault(vault, "secret!"); });
    }
    // Space is reserved before anything is formatted, so a full disk shows up without a single
    // cryptsetup call.
    EXPECT_EQ(tools.cryptsetup.callCount(), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 0);
}

TEST(DiskEncryptedVaultCreate, RefusalsBeforeAnyTool) {
    VaultTools tools;
    test::TempDir out("vael-vaults");
    const auto vault = DiskVaultSpec::make("V", out.path(), 1, DiskVaultType::udifDMG, DiskVaultEncryption::aes256, false);
    // "çççç5" is nine bytes in UTF-8 but five characters, so the minimum of six is counted in
    // characters.
    EXPECT_EQ(expectVaultFailure([&] { EncryptedVaultEngine(tools.paths(true, true)).createEncryptedVault(vault, "çççç5"); }),
              "Vault password must be at least 6 characters.");
    // Without the root flag a create is refused even though udisksctl is at hand.
    expectVaultFailure([&] { EncryptedVaultEngine(tools.paths(true, false)).createEncryptedVault(vault, "secret!"); });
    EXPECT_EQ(tools.calls(), 0);
    EXPECT_FALSE(std::filesystem::exists(out / "V.dmg"));

    // Six blanks are a valid password: they pass the length check and reach cryptsetup untrimmed.
    // The canned standard error is blank, so the message falls back to standard output with its
    // outer whitespace removed.
    tools.cryptsetup.answer("  out text \n", "   ", 1);
    EXPECT_EQ(expectVaultFailure([&] { EncryptedVaultEngine(tools.paths(true, true)).createEncryptedVault(vault, "      "); }),
              "out text");
    EXPECT_EQ(tools.cryptsetup.stdinOf(1), "      ");
}

// With udisksctl each step's output names the device for the next one: loop-setup reports
// /dev/loop7, unlock takes it and reports /dev/dm-3, and mount takes that. A change in how these
// lines are parsed breaks the chain.
TEST(DiskEncryptedVaultAttach, UdisksChainAndRootFallback) {
    VaultTools tools;
    tools.udisksctl.answer("Mapped file /v/a.dmg as /dev/loop7.\n", "", 0, "loop-setup");
    tools.udisksctl.answer("Unlocked /dev/loop7 as /dev/dm-3.\n", "", 0, "unlock");
    tools.udisksctl.answer("Mounted /dev/dm-3 at /media/ann/V\n", "", 0, "mount");
    const EncryptedVaultEngine engine(tools.paths(true, false));
    EXPECT_EQ(engine.attachImage("/v/a.dmg", std::string("secret!")),
              "Mapped file /v/a.dmg as /dev/loop7.\nUnlocked /dev/loop7 as /dev/dm-3.\nMounted /dev/dm-3 at /media/ann/V\n");
    // udisksctl reads the key from the file it is given, so /dev/stdin keeps the password off the
    // command line.
    EXPECT_EQ(tools.udisksctl.args(2), (std::vector<std::string>{"unlock", "-b", "/dev/loop7", "--key-file", "/dev/stdin"}));
    EXPECT_EQ(tools.udisksctl.stdinOf(2), "secret!");
    EXPECT_EQ(tools.udisksctl.args(3), (std::vector<std::string>{"mount", "-b", "/dev/dm-3"}));

    // An empty password counts as none, so the attach ends after loop-setup and the counter goes
    // from 3 to 4.
    EXPECT_EQ(engine.attachImage("/v/a.dmg", std::string()), "Mapped file /v/a.dmg as /dev/loop7.\n");
    EXPECT_EQ(tools.udisksctl.callCount(), 4);

    // A wrong password releases the loop device the attach set up.
    tools.udisksctl.answer("", "Error unlocking /dev/loop7: Failed to activate device: Operation not permitted\n", 1,
                           "unlock");
    EXPECT_EQ(expectVaultFailure([&] { engine.attachImage("/v/a.dmg", std::string("wrong!")); }),
              "Error unlocking /dev/loop7: Failed to activate device: Operation not permitted");
    // Four earlier calls plus loop-setup, the refused unlock and loop-delete make 7. Without the
    // last one, each wrong password would leave another loop device occupied.
    ASSERT_EQ(tools.udisksctl.callCount(), 7);
    EXPECT_EQ(tools.udisksctl.args(7), (std::vector<std::string>{"loop-delete", "-b", "/dev/loop7"}));

    tools.losetup.answer("/dev/loop9\n");
    // As root without udisksctl, losetup alone serves an attach without a password and its output
    // is returned as it is. With a password the result is the mapper node that cryptsetup opened.
    const EncryptedVaultEngine root(tools.paths(false, true));
    EXPECT_EQ(root.attachImage("/v/b.dmg", std::nullopt), "/dev/loop9\n");
    EXPECT_EQ(tools.losetup.args(1), (std::vector<std::string>{"-f", "--show", "/v/b.dmg"}));
    const auto mapped = root.attachImage("/v/b.dmg", std::string("secret!"));
    EXPECT_TRUE(mapped.starts_with("/dev/mapper/vaelvault-")) << mapped;
    EXPECT_EQ(tools.cryptsetup.stdinOf(1), "secret!");
    // With neither udisksctl nor root there is no way to attach, which is reported as a vault
    // failure too.
    expectVaultFailure([&] { EncryptedVaultEngine(tools.paths(false, false)).attachImage("/v/b.dmg", std::nullopt); });
}

TEST(DiskEncryptedVaultMaintenance, VerifyCompactConvert) {
    VaultTools tools;
    test::TempDir dir("vael-vault-files");
    const EncryptedVaultEngine engine(tools.paths(true, false));
    tools.cryptsetup.answer("LUKS header information\nVersion: 2\n\n");
    EXPECT_EQ(engine.verifyImage("/v/a.dmg"), "LUKS header information\nVersion: 2");
    EXPECT_EQ(tools.cryptsetup.args(1), (std::vector<std::string>{"luksDump", "/v/a.dmg"}));
    // A successful dump is trimmed at its end, but a failed one is passed on with its blanks and
    // newline. Standard error is empty here, so standard output becomes the message.
    tools.cryptsetup.answer(" not LUKS \n", "", 1);
    EXPECT_EQ(expectVaultFailure([&] { engine.verifyImage("/v/a.dmg"); }), " not LUKS \n");
    engine.compactSparseImage("/v/a.sparsebundle");
    EXPECT_EQ(tools.fallocate.args(1), (std::vector<std::string>{"--dig-holes", "/v/a.sparsebundle"}));

    // An unknown format, UDZO in either case and a destination that exists are all refused before
    // cp is started, as the count of 0 below shows.
    EXPECT_EQ(expectVaultFailure([&] { engine.convertImage("/a", dir / "b", "udzo"); }), "Unsupported hdiutil format: udzo");
    expectVaultFailure([&] { engine.convertImage("/a", dir / "b", "UDZO"); });
    test::writeTextFile(dir / "taken", "keep");
    expectVaultFailure([&] { engine.convertImage("/a", dir / "taken", "UDRW"); });
    EXPECT_EQ(tools.cp.callCount(), 0);

    // What cp is asked, through a launcher that copies nothing but makes the file cp would.
    auto launcher = std::make_shared<test::FakeProcessLauncher>();
    // The effect has to create the file named by the last argument, because the engine moves that
    // file to the destination afterwards and would otherwise have nothing to move.
    launcher->answer("cp", {.effect = [](const VaelProcessRequest& r) { test::writeTextFile(r.arguments.back(), "c"); }});
    VaultToolPaths paths;
    paths.cp = "/usr/bin/cp";
    paths.launcher = launcher;
    // UDSP lets cp turn runs of zeros into holes, UDRW has it write them all out.
    for (const auto& [format, sparse] : {std::pair{"UDSP", "--sparse=always"}, std::pair{"UDRW", "--sparse=never"}}) {
        const auto destination = dir / (std::string(format) + ".img");
        EncryptedVaultEngine(paths).convertImage("/a", destination, format);
        const auto copyArgs = launcher->requestsOf("cp").back().arguments;
        ASSERT_EQ(copyArgs.size(), 4u);
        EXPECT_EQ(copyArgs[0], sparse);
        // The double dash ends the options, so a source path that begins with a dash cannot be
        // taken for one.
        EXPECT_EQ(copyArgs[1], "--");
        EXPECT_EQ(copyArgs[2], "/a");
        // cp is pointed at a path under /proc, yet the content is then found at the destination,
        // so the file is moved there after cp is done.
        EXPECT_TRUE(copyArgs[3].starts_with("/proc/")) << copyArgs[3];
        EXPECT_EQ(test::readTextFile(destination), "c");
    }
}

TEST(DiskEncryptedVaultMaintenance, ConvertCopiesPrivatelyAndNeverReplaces) {
    // The real cp: the copy is made in a private folder and renamed into place without replacing.
    test::TempDir dir("vael-vault-convert");
    test::writeTextFile(dir / "source.dmg", std::string(70000, 'v'));
    VaultToolPaths paths;
    paths.cp = "/bin/cp";
    const EncryptedVaultEngine engine(paths);
    engine.convertImage(dir / "source.dmg", dir / "copy.dmg", "UDRW");
    EXPECT_EQ(test::readTextFile(dir / "copy.dmg"), std::string(70000, 'v'));
    // A copy that fails leaves nothing; an existing destination is kept as it was.
    expectVaultFailure([&] { engine.convertImage(dir / "missing.dmg", dir / "other.dmg", "UDRW"); });
    expectVaultFailure([&] { engine.convertImage(dir / "source.dmg", dir / "copy.dmg", "UDSP"); });
    // Directory order is unspecified, hence the sort. Listing the whole folder also catches a
    // leftover work folder, which looking for other.dmg alone would miss.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy.dmg", "source.dmg"}));
}

TEST(DiskEncryptedVaultReal, CryptsetupFormatsAndVerifiesAContainer) {
    // Formatting and reading a LUKS2 header needs no device-mapper; opening the container does,
    // and is exercised through the fake tools above.
    const auto cryptsetup = VaelBinaryLocator::locate("cryptsetup", VaelBundle::main(), {"/usr/sbin", "/sbin"});
    if (!cryptsetup) GTEST_SKIP() << "cryptsetup is not installed";
    test::TempDir dir("vael-luks");
    const auto file = dir / "real.dmg";
    {
        std::filesystem::path p = file;
        test::writeTextFile(p, "");
        // 32 MiB instead of the spec's 1 GB is enough, as a LUKS2 header takes 16 MiB by default.
        std::filesystem::resize_file(p, 32 * 1048576);
    }
    const auto vault = DiskVaultSpec::make("real", dir.path(), 1, DiskVaultType::udifDMG, DiskVaultEncryption::aes256, false);
    // The arguments end with the image path, so the extra options below go in at end() - 1, ahead
    // of it.
    auto args = EncryptedVaultEngine::luksFormatArguments(vault, file);
    // A cheap key derivation keeps the test fast; the container is otherwise what create makes.
    args.insert(args.end() - 1, {"--pbkdf", "pbkdf2", "--pbkdf-force-iterations", "1000"});
    const std::string secret = "real secret";
    const auto formatted = VaelProcessRunner::run(
        {.executable = *cryptsetup, .arguments = args, .stdinBytes = Bytes(secret.begin(), secret.end())});
    ASSERT_EQ(formatted.exitCode, 0) << formatted.stderrString();
    VaultToolPaths paths;
    paths.cryptsetup = *cryptsetup;
    // No password is needed, because a LUKS header keeps its version and cipher name in the clear.
    const auto dump = EncryptedVaultEngine(paths).verifyImage(file);
    EXPECT_NE(dump.find("Version:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("aes-xts-plain64"), std::string::npos) << dump;
}

TEST(DiskEncryptedVaultReal, CreateAndAttachThroughDeviceMapper) {
    if (::geteuid() != 0) GTEST_SKIP() << "device-mapper needs root";
    // The control node may exist without the kernel driver behind it; the driver registers
    // itself in the misc device list.
    if (test::readTextFile("/proc/misc").find("device-mapper") == std::string::npos)
        GTEST_SKIP() << "this machine offers no device-mapper (no dm driver in the kernel)";
    const auto cryptsetup = VaelBinaryLocator::locate("cryptsetup", VaelBundle::main(), {"/usr/sbin", "/sbin"});
    const auto mkfs = VaelBinaryLocator::locate("mkfs.ext4", VaelBundle::main(), {"/usr/sbin", "/sbin"});
    // mkfs is looked up just to decide on skipping; the engine below works with the default paths.
    if (!cryptsetup || !mkfs) GTEST_SKIP() << "cryptsetup or mkfs.ext4 is not installed";
    test::TempDir dir("vael-luks-dm");
    VaultToolPaths paths;
    paths.udisksctl = std::filesystem::path();  // the root path through cryptsetup itself
    const EncryptedVaultEngine engine(paths);
    const auto vault = DiskVaultSpec::make("Real Vault", dir.path(), 1, DiskVaultType::sparseBundle,
                                          DiskVaultEncryption::aes256, false);
    const auto image = engine.createEncryptedVault(vault, "correct horse");
    EXPECT_NE(engine.verifyImage(image).find("Version:"), std::string::npos);
    const std::string attached = engine.attachImage(image, std::string("correct horse"));
    // Takes the text from /dev/mapper/ to the end of the output. If it is not there, find gives
    // npos and substr throws, which fails the test.
    const auto mapper = trimWhitespace(attached.substr(attached.find("/dev/mapper/")));
    EXPECT_TRUE(std::filesystem::exists(mapper));
    // close wants the bare mapping name, not its path. A mapping outlives the process that opened
    // it, so without this step the image would stay in use after the test.
    VaelProcessRunner::run(*cryptsetup, std::vector<std::string>{"close", std::filesystem::path(mapper).filename().string()});
    EXPECT_THROW(engine.attachImage(image, std::string("wrong horse")), DiskOperationError);
}
