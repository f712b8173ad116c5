/*
 * Tests that restore backup snapshots into temporary folders and compare what lands on disk, the
 * returned report, the warnings and the errors with what went in. Most tests create a vault first,
 * then fill a manifest, either by backing up a real source tree or by storing files and building
 * records by hand, and then restore it with a conflict policy and, where needed, a
 * RestoreEnvironment that swaps the clock, file system, writer count or callbacks. The helpers at
 * the top write and inspect files without following links, so a link in the wrong place shows up
 * as itself. Tests share no state: vaults and targets are built afresh inside each one, and damage
 * to a vault is done only after the files it concerns are stored. One test launches this same
 * binary again as an unprivileged user and passes its inputs through environment variables.
 */
#include "BackupErrorCapture.hpp"
#include "RepositorySites.hpp"
#include "RestoreVaultSupport.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/ExtendedAttributes.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Maintenance/RestoreDrillEngine.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace vael {
namespace {

namespace fs = std::filesystem;
using test::RepositorySiteKind;
using test::TempDir;
using test::TestVault;

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and
// platform, and chunk counts checked by the tests stay stable. Each byte is the low eight bits of
// one draw, so zero bytes occur and the length must come from the string, not from a terminator.
std::string randomText(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = char(random() & 0xff);
    return out;
}

// Creates missing parents first, so a path may name folders that do not exist yet. An existing
// file is truncated and rewritten in place and keeps its inode, unlike what an overwriting restore
// does. The temporary stream closes at the end of the statement, so the bytes are readable as soon
// as this returns.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string. Where empty content is the expected
// result, the caller needs another check that the file exists, as expectRestoredTree has through
// modeOf.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets access and modification time alike, and on a link changes the link itself, not its target.
// It returns void because ASSERT_EQ needs that; a failure ends only this helper, and the calling
// test goes on.
void setModified(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Whole seconds only, so times that differ by a fraction of a second compare equal. If lstat fails
// the test is marked failed and the zeroed struct makes the result 0.
std::int64_t modifiedSeconds(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
// regular file's 0100600 becomes 0600. On a link it gives the link's own mode, not the target's.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// An absent attribute is nullopt and one with an empty value is an empty string, so a test can
// tell that nothing was set at all.
std::optional<std::string> attribute(const fs::path& path, const std::string& name) {
    auto value = platform::ExtendedAttributes::system().value(path, name, 4096);
    if (!value) return std::nullopt;
    return std::string(value->begin(), value->end());
}

// Every name below `folder`, relative, sorted; links are not followed.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> out;
    // A missing folder gives the same empty list as an empty one, and a recursive iterator would
    // throw on it. Tests that expect nothing to be written can therefore compare with an empty
    // vector without checking the folder first.
    if (!fs::exists(folder)) return out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(folder).string());
    // Directory order is unspecified, so expected lists are written in byte order: "a (restored
    // 1).txt" comes before "a.txt" because a blank sorts before a dot, and "README" before
    // "report" because capitals come first.
    std::sort(out.begin(), out.end());
    return out;
}

// The marker is searched in the whole relative path, so a leftover inside a marked folder counts
// too. False also for a folder that does not exist.
bool holdsPartFile(const fs::path& folder) {
    for (const auto& name : tree(folder))
        if (name.find(RestoreEngine::partFileMarker) != std::string::npos) return true;
    return false;
}

using test::backupErrorOf;

// Each call makes its own MemoryVault, so chunks that one test deletes or damages cannot reach
// another. With encrypted false, callers can pass nullptr as the session key.
TestVault memoryVault(bool encrypted = true) {
    return test::createVault(std::make_unique<MemoryRepositoryBackend>(std::make_shared<MemoryVault>()), encrypted);
}

// A snapshot "s1" of `count` files of random text stored in `vault`: the i-th as name(i), of
// size(i) bytes; and their contents by name.
struct StoredText {
    BackupSnapshotManifest manifest;
    std::map<std::string, std::string> contents;
};

// The index is the random seed, so the files have different contents and one restored under
// another's name would be noticed. The names must differ, because a repeated one would overwrite
// its entry in contents while the manifest kept both records.
StoredText storeTextFiles(TestVault& vault, int count, const std::function<std::string(int)>& name,
                          const std::function<std::size_t(int)>& size) {
    StoredText stored;
    stored.manifest.id = "s1";
    for (int i = 0; i < count; ++i) {
        // The reference points into the map and stays valid while later files are added, since
        // std::map does not move its elements.
        const std::string& content = stored.contents[name(i)] = randomText(size(i), unsigned(i));
        stored.manifest.files.push_back(test::storeFile(vault, name(i), content));
    }
    return stored;
}

// A source folder with what a restore must bring back: sizes from nothing to several chunks,
// modes, times, attributes, links inside and outside, and names with blanks at their ends.
struct SourceTree {
    TempDir dir{"vael-restore-source"};
    // The backed-up root is a named folder inside the temporary one, so the snapshot's paths start
    // with "Docs" whatever the temporary folder is called. It is initialised from dir and must
    // stay declared after it.
    fs::path root = dir / "Docs";

    // The order matters: contents are written before the modes, because a file at 0444 can no
    // longer be opened for writing by an ordinary user, and times are set last, because writing a
    // file resets its time.
    SourceTree() {
        writeFile(root / "empty.txt", "");
        writeFile(root / "small.txt", "hello restore\n");
        // Large enough to be cut into chunks, unlike the other files, whose contents are at most
        // 27 bytes. The size reappears in the byte total that the round trip expects.
        writeFile(root / "sub/big.bin", randomText(70'000, 7));
        writeFile(root / " spaced name ", "blanks are part of the name");
        writeFile(root / "sub/readonly.txt", "read only");
        fs::permissions(root / "sub/readonly.txt", fs::perms(0444));
        fs::permissions(root / "small.txt", fs::perms(0600));
        fs::permissions(root / "sub/big.bin", fs::perms(0750));
        const std::string tag = "blue";
        // The value is passed as four bytes without a terminator, so the restored attribute must
        // equal "blue" exactly, with no trailing zero.
        EXPECT_TRUE(platform::ExtendedAttributes::system().setValue(
            root / "small.txt", "colour", std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size())));
        fs::create_symlink("sub/big.bin", root / "inner-link");
        fs::create_symlink("/etc/passwd", root / "outer-link");
        // The step is added before each use, so the files get 1'600'001'000 up to 1'600'005'000.
        // Five different times show a time given to the wrong file, and all lie in the past, so a
        // file left with its creation time fails as well.
        std::int64_t time = 1'600'000'000;
        for (const char* name : {"empty.txt", "small.txt", "sub/big.bin", " spaced name ", "sub/readonly.txt"})
            setModified(root / name, time += 1000);
    }
};

// Compares with the live source files, not with stored constants, so the source must still exist
// and be unchanged since the backup. SourceTree removes its folder when it is destroyed, so it has
// to outlive this call.
void expectRestoredTree(const fs::path& restored, const SourceTree& source) {
    for (const char* name : {"empty.txt", "small.txt", "sub/big.bin", " spaced name ", "sub/readonly.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(restored / name), readFile(source.root / name));
        EXPECT_EQ(modeOf(restored / name), modeOf(source.root / name));
        EXPECT_EQ(modifiedSeconds(restored / name), modifiedSeconds(source.root / name));
    }
    EXPECT_EQ(attribute(restored / "small.txt", "colour"), "blue");
    // read_symlink gives the link's own text, so neither check depends on whether the target
    // exists or what it holds.
    EXPECT_EQ(fs::read_symlink(restored / "inner-link"), "sub/big.bin");
    EXPECT_EQ(fs::read_symlink(restored / "outer-link"), "/etc/passwd");
    // Contents under the right names are not enough: the engine's temporary files must be gone as
    // well.
    EXPECT_FALSE(holdsPartFile(restored));
}

// Holds no state; the parameter says which kind of repository site a run builds for itself.
class RestoreRoundTrip : public ::testing::TestWithParam<RepositorySiteKind> {};

// The full path on each kind of site: back up a source tree, read the manifest back through a
// second vault object, restore it, then compare the files and the report. A site whose service is
// not running gives a null pointer and ends the run before anything is created.
TEST_P(RestoreRoundTrip, BringsBackBytesModesTimesAttributesAndLinks) {
    auto site = test::makeRepositorySite(GetParam());
    if (!site) {
        // A missing service normally skips the run. Where services are required it fails instead,
        // so a setup that is meant to cover every site cannot pass by quietly skipping some.
        if (test::servicesRequired()) FAIL() << "the service of " << test::siteName(GetParam()) << " is not running";
        GTEST_SKIP() << "the service of " << test::siteName(GetParam()) << " is not running";
    }
    SourceTree source;
    TestVault vault = test::createVault(site->backend());
    const auto manifest = test::backUp(vault, {source.root});

    // A reader of its own, as the studio or the command line would open the vault.
    TestVault reader{site->backend(), vault.config, vault.key, true};
    const auto loaded = test::loadManifest(reader, manifest.id);
    // Stops here if the manifest changed on its way through the repository, because the
    // comparisons after the restore would then blame the wrong step.
    ASSERT_EQ(loaded, manifest);

    TempDir target("vael-restore-target");
    // No selection means the whole snapshot. The target is empty, so keepBoth meets no conflict
    // and must not add a suffix to any name.
    const auto report = RestoreEngine::restore(loaded, std::nullopt, target.path(), *reader.backend, vault.sessionKey(),
                                               RestoreConflictPolicy::keepBoth);
    expectRestoredTree(target / "Docs", source);

    EXPECT_EQ(report.snapshotID, manifest.id);
    EXPECT_EQ(report.destinationPath, target.path().string());
    EXPECT_EQ(report.filesRestored, 7);  // five files and both links
    EXPECT_EQ(report.filesSkipped, 0);
    // Only the five regular files have a digest to check. The two links count as restored but not
    // as verified.
    EXPECT_EQ(report.verifiedSHA256Count, 5);
    // The sum of small.txt, big.bin, the spaced name and readonly.txt, which is 70,050. The empty
    // file adds nothing, and neither do the links.
    EXPECT_EQ(report.bytesRestored, 14 + 70'000 + 27 + 9);
    EXPECT_EQ(report.warnings, std::vector<std::string>{});
    EXPECT_GE(report.durationSeconds, 0.01);
}

// The last argument turns the site into the test's name. GoogleTest needs those names to be unique
// and made of letters, digits and underscores, so siteName must keep to that for a kind added
// here.
INSTANTIATE_TEST_SUITE_P(Sites, RestoreRoundTrip,
                         ::testing::Values(RepositorySiteKind::local, RepositorySiteKind::memory,
                                           RepositorySiteKind::sftp, RepositorySiteKind::s3, RepositorySiteKind::proftpd,
                                           RepositorySiteKind::proftpdOneChannel),
                         [](const auto& info) { return test::siteName(info.param); });

// Two source folders with the same last name: the snapshot calls the second one "Documents-2", but
// a restore to the original location must write to B/Documents. The suffix exists only in the
// snapshot.
TEST(RestoreEngine, RestoresToTheOriginalLocationIncludingSuffixedRootNames) {
    TempDir place("vael-restore-original");
    const fs::path first = place / "A/Documents";
    const fs::path second = place / "B/Documents";
    writeFile(first / "one.txt", "first source");
    writeFile(second / "nested/two.txt", "second source");
    TestVault vault = memoryVault();
    auto manifest = test::backUp(vault, {first, second});
    // The expectations below rest on these two names, so the test stops if the backup chose
    // others.
    ASSERT_EQ(manifest.sourceRootNames, (std::vector<std::string>{"Documents", "Documents-2"}));
    // With both sources gone, whatever is found there afterwards can only come from the vault.
    fs::remove_all(place / "A");
    fs::remove_all(place / "B");

    // An index the snapshot has no source for is reported and the rest still restored.
    auto orphan = test::storeFile(vault, "Documents/orphan.txt", "x", 7);
    manifest.files.push_back(orphan);
    const auto report = RestoreEngine::restoreToOriginalLocation(
        manifest, {"Documents", "Documents-2"}, *vault.backend, vault.sessionKey(), RestoreConflictPolicy::keepBoth);

    EXPECT_EQ(readFile(first / "one.txt"), "first source");
    EXPECT_EQ(readFile(second / "nested/two.txt"), "second source");
    // The suffixed name must not appear on disk; a restore that joined the record's path to the
    // parent folder would create it.
    EXPECT_FALSE(fs::exists(place / "B/Documents-2"));
    // The orphan is in neither figure of success: it shows up only as a warning, and the two real
    // files are restored in spite of it.
    EXPECT_EQ(report.filesRestored, 2);
    // The report has room for one path, and with several roots it is that of the first.
    EXPECT_EQ(report.destinationPath, first.string());
    EXPECT_EQ(report.warnings, std::vector<std::string>{"Missing original source root #7"});

    // Entries are not stripped of "/" here.
    const auto none = RestoreEngine::restoreToOriginalLocation(manifest, {"/Documents"}, *vault.backend,
                                                               vault.sessionKey(), RestoreConflictPolicy::overwrite);
    // "/Documents" matches no record, so nothing is selected and nothing is counted, not even as
    // skipped. A restore to a chosen folder differs here: its selection accepts "/Docs/" as
    // "Docs".
    EXPECT_EQ(none.filesRestored + none.filesSkipped, 0);
}

// Names up to the longest a file system takes: the part file and a keep-both copy must fit too,
// and a fire drill of the same snapshot passes.
TEST(RestoreEngine, NamesOfEveryLegalLengthRestoreDrillAndGetCopies) {
    TempDir place("vael-restore-long-names");
    const std::string multibyte = "é";  // two bytes: a cut must not split it
    // The lengths in bytes are 234, 240, 255 and 253. A copy's suffix " (restored 1)" takes 13
    // more, so the first two still fit at 247 and 253, while the last two would reach 268 and 266
    // and have to be shortened.
    const std::vector<std::string> names = {
        std::string(230, 'a') + ".txt",
        std::string(236, 'b') + ".txt",
        std::string(255, 'c'),
        std::string(124, 'd') + [&] { std::string out; for (int i = 0; i < 63; ++i) out += multibyte; return out; }() + ".md",
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Guards the test's own data: a name over 255 bytes could not be created, and the failure
        // would look like one of the restore.
        ASSERT_LE(names[i].size(), 255u);
        writeFile(place / "source/Docs" / names[i], "content " + std::to_string(i));
    }
    TestVault vault = test::createVault(std::make_unique<LocalRepositoryBackend>(place / "vault"), false);
    const auto manifest = test::backUp(vault, {place / "source/Docs"});

    const fs::path target = place / "restored";
    // The first round meets an empty target and uses the names as they are. The second finds all
    // of them taken and must make a copy of each, which gives the eight entries counted below.
    for (int round = 0; round < 2; ++round) {
        const auto report = RestoreEngine::restore(manifest, std::nullopt, target, *vault.backend, vault.sessionKey(),
                                                   RestoreConflictPolicy::keepBoth);
        EXPECT_EQ(report.filesRestored, std::int64_t(names.size()));
    }
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(readFile(target / "Docs" / names[i]), "content " + std::to_string(i));
    const auto restored = tree(target / "Docs");
    ASSERT_EQ(restored.size(), 2 * names.size());
    for (const std::string& name : restored) {
        EXPECT_LE(name.size(), 255u) << name;
        if (name.find(" (restored 1)") == std::string::npos) continue;
        // The copy is the original shortened at a character boundary: its text stays valid UTF-8.
        const std::string stem = name.substr(0, name.find(" (restored 1)"));
        // In UTF-8 a byte whose top two bits are both set starts a longer character, so a stem
        // must not end on one. "é" is C3 A9: cut after C3 the masked value is C0 and the check
        // fails, cut after A9 it is 80 and passes.
        EXPECT_TRUE(stem.empty() || (static_cast<unsigned char>(stem.back()) & 0xC0) != 0xC0) << name;
        // Shortening may only drop bytes at the end of the stem, so what stands before the suffix
        // must still begin one of the original names.
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(stem); }));
    }
    EXPECT_FALSE(holdsPartFile(target));

    // The limit of 12 is above the four files in the snapshot, and the drill is expected to test
    // all four, the longest names included.
    const RestoreDrillReport drill = RestoreDrillEngine::runFireDrill(manifest, *vault.backend, vault.sessionKey(), 12,
                                                                      RestoreDrillEngine::studioBudgetBytes);
    EXPECT_TRUE(drill.passed);
    EXPECT_EQ(drill.filesTested, std::int64_t(names.size()));
}

// A private folder holding a key, and folders closed further still, come back as closed as they
// were; folders without a record of their own keep the usual mode.
TEST(RestoreEngine, FoldersGetTheirRecordedModesOnceFilled) {
    TempDir place("vael-restore-folder-modes");
    const fs::path root = place / "source/Home";
    writeFile(root / "ssh/id_key", "secret");
    writeFile(root / "ssh/keys.d/more", "more");
    writeFile(root / "shared/readonly/notes.txt", "notes");
    // Modes are set only after the files are written, and inner folders before the ones around
    // them, so no step has to work through a folder that was already closed.
    fs::permissions(root / "ssh/id_key", fs::perms(0600));
    fs::permissions(root / "ssh/keys.d", fs::perms(0500));
    fs::permissions(root / "ssh", fs::perms(0700));
    fs::permissions(root / "shared/readonly", fs::perms(0555));
    fs::permissions(root / "shared", fs::perms(0750));
    TestVault vault = test::createVault(std::make_unique<LocalRepositoryBackend>(place / "vault"), false);
    const auto manifest = test::backUp(vault, {root});

    const fs::path target = place / "restored";
    // keys.d at 0500 and readonly at 0555 give no write permission even to their owner. A restore
    // run by an ordinary user can put files there only if it applies the folder's mode after the
    // contents are in.
    RestoreEngine::restore(manifest, std::nullopt, target, *vault.backend, vault.sessionKey(),
                           RestoreConflictPolicy::keepBoth);
    for (const auto& [folder, mode] : std::vector<std::pair<std::string, unsigned>>{
             {"Home/ssh", 0700}, {"Home/ssh/keys.d", 0500}, {"Home/shared", 0750}, {"Home/shared/readonly", 0555}}) {
        EXPECT_EQ(modeOf(target / folder), mode) << folder;
    }
    // The file's own mode has to hold as well, not just that of the folder protecting it.
    EXPECT_EQ(modeOf(target / "Home/ssh/id_key"), 0600u);
    EXPECT_EQ(readFile(target / "Home/ssh/keys.d/more"), "more");
    EXPECT_EQ(readFile(target / "Home/shared/readonly/notes.txt"), "notes");

    // Selected alone, a file's parents have no records here and get the usual mode.
    const fs::path selected = place / "selected";
    RestoreEngine::restore(manifest, std::vector<std::string>{"Home/ssh/id_key"}, selected, *vault.backend,
                           vault.sessionKey(), RestoreConflictPolicy::keepBoth);
    EXPECT_EQ(modeOf(selected / "Home/ssh"), 0755u);
    EXPECT_EQ(readFile(selected / "Home/ssh/id_key"), "secret");
}

// Every restore path gives each folder it restores its recorded time once its contents are in,
// and its mode with it; a file's time comes back as the record holds it.
TEST(RestoreEngine, FoldersComeBackWithTheirTimesInEveryRestorePath) {
    TempDir place("vael-restore-folder-times");
    const fs::path root = place / "source/Home";
    writeFile(root / "private/key", "secret");
    writeFile(root / "shared/readonly/notes.txt", "notes");
    writeFile(root / "shared/readonly/deeper/more.txt", "more");
    // Each folder has its own time, 100 seconds from its neighbour, so a time given to the wrong
    // folder is noticed. Readonly and deeper lack write permission, which forces the restore to
    // fill them before closing them.
    const std::map<std::string, std::pair<std::int64_t, unsigned>> folders = {
        {"Home", {1'400'000'000, 0755}},
        {"Home/private", {1'400'000'100, 0700}},
        {"Home/shared", {1'400'000'200, 0750}},
        {"Home/shared/readonly", {1'400'000'300, 0555}},
        {"Home/shared/readonly/deeper", {1'400'000'400, 0500}},
    };
    setModified(root / "private/key", 1'300'000'000);
    for (const auto& [folder, timeAndMode] : folders) {
        const fs::path path = place / "source" / folder;
        fs::permissions(path, fs::perms(timeAndMode.second));
    }
    // Times come after all the writes, because adding an entry to a folder resets its modification
    // time. The map sorts a parent before its children, so walking it backwards stamps the
    // children first.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) setModified(place / "source" / it->first, it->second.first);
    // The vault is not encrypted, which is why the restores below pass nullptr as the session key.
    TestVault vault = test::createVault(std::make_unique<LocalRepositoryBackend>(place / "vault"), false);
    const auto manifest = test::backUp(vault, {root});
    // The source goes, so the original location starts empty.
    for (const auto& [folder, timeAndMode] : folders) fs::permissions(place / "source" / folder, fs::perms(0755));
    // The modes had to be opened first: an ordinary user cannot delete entries from a folder
    // without write permission, and two of the folders have none.
    fs::remove_all(place / "source");
    fs::create_directories(place / "source");

    struct Case {
        const char* name;
        std::function<void()> restore;
        fs::path restored;                 // where "Home" comes back
        std::vector<std::string> checked;  // the folders restored from their records
    };
    // The three cases share one manifest and vault but write to different places, so none meets a
    // conflict with another. They reach the engine by the whole snapshot, by a selection, and
    // through restoreToOriginalLocation.
    const std::vector<Case> cases = {
        {"whole", [&] {
             RestoreEngine::restore(manifest, std::nullopt, place / "whole", *vault.backend, nullptr,
                                    RestoreConflictPolicy::keepBoth);
         },
         place / "whole/Home", {"Home", "Home/private", "Home/shared", "Home/shared/readonly", "Home/shared/readonly/deeper"}},
        {"selected", [&] {
             // Home and Home/shared are made here only as parents of the selected folder, not from
             // their own records. Their times and modes are therefore not among the checked ones.
             RestoreEngine::restore(manifest, std::vector<std::string>{"Home/shared/readonly"}, place / "selected",
                                    *vault.backend, nullptr, RestoreConflictPolicy::keepBoth);
         },
         place / "selected/Home", {"Home/shared/readonly", "Home/shared/readonly/deeper"}},
        {"original location", [&] {
             RestoreEngine::restoreToOriginalLocation(manifest, {"Home"}, *vault.backend, nullptr,
                                                      RestoreConflictPolicy::keepBoth);
         },
         place / "source/Home", {"Home", "Home/private", "Home/shared", "Home/shared/readonly", "Home/shared/readonly/deeper"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.restore();
        for (const std::string& folder : c.checked) {
            SCOPED_TRACE(folder);
            // The folder names already begin with "Home", so they are joined to the parent of
            // restored: whole/Home gives whole, and "Home/shared" then gives whole/Home/shared.
            const fs::path path = c.restored.parent_path() / folder;
            EXPECT_EQ(modifiedSeconds(path), folders.at(folder).first);
            EXPECT_EQ(modeOf(path), folders.at(folder).second);
        }
        EXPECT_EQ(readFile(c.restored / "shared/readonly/deeper/more.txt"), "more");
        // private/key lies outside the selected folder and is not restored in that case, so there
        // is no time to check.
        if (std::string(c.name) != "selected") {
            EXPECT_EQ(modifiedSeconds(c.restored / "private/key"), 1'300'000'000);
        }
        // Open again, so the next case and the clean-up can go through them.
        for (const std::string& folder : c.checked) fs::permissions(c.restored.parent_path() / folder, fs::perms(0755));
    }
}

// A link comes back with its target text exactly as recorded, wherever it points; one whose
// target was not recorded is named as left out.
TEST(RestoreEngine, LinksAreMadeWithTheirTargetsAsRecorded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Docs/a/up", "../b/file"},          // a sibling folder of the root
        {"Docs/a/b/deep", "../../top"},      // up to the root itself
        {"Docs/a/dotted", "./x/../.."},
        {"Docs/name", "a..b"},
        {"Docs/a/out", "../../etc/passwd"},  // past the root
        {"Docs/out", ".."},
        {"Docs/abs", "/usr/lib"},
        {"Docs/through", "sub/../../x"},
        {"Docs/dangling", "/nonexistent/vael/target"},
    };
    // The records are built by hand, which reaches targets that would be awkward to set up in a
    // source tree. Links have no chunks, so nothing needs to be stored in the vault.
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    for (const auto& [path, target] : cases) {
        BackupFileRecord link;
        link.relativePath = path;
        link.kind = BackupEntryKind::symlink;
        link.symlinkTarget = target;
        manifest.files.push_back(link);
    }
    BackupFileRecord unread;
    // This record leaves symlinkTarget unset, which is different from a target that points
    // nowhere: "Docs/dangling" must be made, this one must not.
    unread.relativePath = "Docs/unread";
    unread.kind = BackupEntryKind::symlink;
    manifest.files.push_back(unread);
    TestVault vault = memoryVault();
    TempDir target("vael-restore-links");
    const auto report = RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend,
                                               vault.sessionKey(), RestoreConflictPolicy::keepBoth);
    for (const auto& [path, linkTarget] : cases) {
        SCOPED_TRACE(path + " -> " + linkTarget);
        // symlink_status looks at the link itself. A plain exists would follow it and report false
        // for targets that are missing, although the link was restored correctly.
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(target / path)));
        EXPECT_EQ(fs::read_symlink(target / path), linkTarget);
    }
    // Asks about the entry itself for the same reason: a link made with a wrong or broken target
    // must count as present and fail this check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "Docs/unread")));
    EXPECT_EQ(report.warnings, std::vector<std::string>{"Skipped Docs/unread: the link's target was not recorded"});
    // The link without a target is the single skipped entry, and it does not end the restore: all
    // the others are still made.
    EXPECT_EQ(report.filesSkipped, 1);
    EXPECT_EQ(report.filesRestored, std::int64_t(cases.size()));
    // Links have no content to hash, so a snapshot made of links alone verifies nothing.
    EXPECT_EQ(report.verifiedSHA256Count, 0);
}

TEST(RestoreEngine, SelectionTakesAnEntryAndWhatIsBelowIt) {
    TestVault vault = memoryVault(false);
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    // Docs2 is there to catch a selection that compares text only: "Docs" is a prefix of
    // "Docs2/x.txt", yet only what follows a slash lies below the entry. Each file's content is
    // its own path.
    for (const char* path : {"Docs/a.txt", "Docs/sub/b.txt", "Docs2/x.txt"})
        manifest.files.push_back(test::storeFile(vault, path, path));

    struct Case {
        std::optional<std::vector<std::string>> selection;
        std::vector<std::string> expected;
    };
    // No selection and an empty list both mean everything. A list whose entries are empty once
    // their slashes are dropped, such as "//" and "", selects nothing, so it must not be treated
    // like the empty list.
    const std::vector<Case> cases{
        {std::nullopt, {"Docs", "Docs/a.txt", "Docs/sub", "Docs/sub/b.txt", "Docs2", "Docs2/x.txt"}},
        {std::vector<std::string>{}, {"Docs", "Docs/a.txt", "Docs/sub", "Docs/sub/b.txt", "Docs2", "Docs2/x.txt"}},
        {std::vector<std::string>{"Docs"}, {"Docs", "Docs/a.txt", "Docs/sub", "Docs/sub/b.txt"}},
        {std::vector<std::string>{"/Docs/"}, {"Docs", "Docs/a.txt", "Docs/sub", "Docs/sub/b.txt"}},
        {std::vector<std::string>{"//", ""}, {}},
    };
    for (const auto& c : cases) {
        // A new target for each case, because files left from an earlier selection would appear in
        // the next listing.
        TempDir target("vael-restore-select");
        RestoreEngine::restore(manifest, c.selection, target.path(), *vault.backend, nullptr,
                               RestoreConflictPolicy::overwrite);
        EXPECT_EQ(tree(target.path()), c.expected);
    }
}

struct ConflictCase {
    RestoreConflictPolicy policy;
    std::vector<std::string> names;  // what the folder holds afterwards
    std::string fileContent;         // of "a.txt" afterwards
    // Whether D/b is still the link that was there before. False means the restored regular file
    // has taken its place.
    bool linkStillThere;
    // Also the expected number of verified files, since both records are regular files with a
    // digest.
    std::int64_t restored;
    std::int64_t skipped;
    bool keepsReplaced = false;  // the environment keeps what an overwrite replaces
};

class RestoreConflicts : public ::testing::TestWithParam<ConflictCase> {};

// The same two conflicts under each policy: a regular file, and a link whose target does not
// exist. Neither may end in an error, and the files in the folder must be exactly those of the
// row.
TEST_P(RestoreConflicts, AppliesThePolicyToFilesAndDanglingLinks) {
    const auto& c = GetParam();
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {test::storeFile(vault, "D/a.txt", "from the vault"), test::storeFile(vault, "D/b", "b new")};

    TempDir target("vael-restore-conflict");
    writeFile(target / "D/a.txt", "already here");
    // Despite its name this holds no inode, only whether a.txt is a regular file before the
    // restore. It confirms the starting point that the row's expectations assume.
    const auto inodeBefore = fs::status(target / "D/a.txt").type() == fs::file_type::regular;
    ASSERT_TRUE(inodeBefore);
    // The link dangles on purpose: an existence check that follows links would call D/b free and
    // miss the conflict.
    fs::create_symlink("/nonexistent/target", target / "D/b");

    std::vector<std::pair<fs::path, fs::path>> setAside;
    RestoreEnvironment environment;
    // Setting the callback is what makes an overwrite keep the replaced items. Without it the same
    // policy leaves only "a.txt" and "b", as the second and fourth rows show.
    if (c.keepsReplaced)
        environment.onSetAside = [&](const fs::path& replaced, const fs::path& aside) {
            setAside.emplace_back(replaced, aside);
        };
    const auto report = RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend,
                                               vault.sessionKey(), c.policy, {}, {}, environment);
    EXPECT_EQ(tree(target / "D"), c.names);
    if (c.keepsReplaced) {
        // Each replaced item is kept whole beside the restored one, and told once it stands there.
        EXPECT_EQ(readFile(target / "D/a (replaced 1).txt"), "already here");
        EXPECT_EQ(fs::read_symlink(target / "D/b (replaced 1)"), "/nonexistent/target");
        // The order in which the two items are told is not part of the contract, so the list is
        // sorted before it is compared.
        std::sort(setAside.begin(), setAside.end());
        EXPECT_EQ(setAside, (std::vector<std::pair<fs::path, fs::path>>{
                                {target / "D/a.txt", target / "D/a (replaced 1).txt"},
                                {target / "D/b", target / "D/b (replaced 1)"}}));
    }
    EXPECT_EQ(readFile(target / "D/a.txt"), c.fileContent);
    // is_symlink does not follow the link, so it still answers true for the dangling one when the
    // policy leaves it in place.
    EXPECT_EQ(fs::is_symlink(target / "D/b"), c.linkStillThere);
    EXPECT_EQ(report.filesRestored, c.restored);
    EXPECT_EQ(report.filesSkipped, c.skipped);
    EXPECT_EQ(report.verifiedSHA256Count, c.restored);
}

// keepBoth restores both files under new names and leaves the old ones alone, skipExisting
// restores neither, and overwrite takes both names, once dropping the old items and once keeping
// them as "(replaced 1)".
INSTANTIATE_TEST_SUITE_P(
    Policies, RestoreConflicts,
    ::testing::Values(ConflictCase{RestoreConflictPolicy::keepBoth,
                                   {"a (restored 1).txt", "a.txt", "b", "b (restored 1)"},
                                   "already here",
                                   true,
                                   2,
                                   0},
                      ConflictCase{RestoreConflictPolicy::overwrite, {"a.txt", "b"}, "from the vault", false, 2, 0},
                      ConflictCase{RestoreConflictPolicy::skipExisting, {"a.txt", "b"}, "already here", true, 0, 2},
                      ConflictCase{RestoreConflictPolicy::overwrite,
                                   {"a (replaced 1).txt", "a.txt", "b", "b (replaced 1)"},
                                   "from the vault",
                                   false,
                                   2,
                                   0,
                                   true}),
    [](const auto& info) {
        // The overwrite policy appears in two rows, and GoogleTest does not accept two parameters
        // with the same name, so the keeping row gets a suffix.
        return std::string(rawValue(info.param.policy)) + (info.param.keepsReplaced ? "KeepingReplaced" : "");
    });

// Before an overwrite of the backed-up folders, what stands in the way of the selected records is
// found, and what changed since the backup told apart; the overwrite then keeps each replaced item
// beside the restored one, a name taken by an earlier one included, and never moves a folder.
TEST(RestoreEngine, TheOriginalLocationFindsWhatAnOverwriteWouldReplaceAndKeepsIt) {
    TempDir place("vael-restore-original-conflicts");
    const fs::path docs = place / "Docs";
    writeFile(docs / "edited.txt", "as backed up");
    writeFile(docs / "same.txt", "unchanged");
    writeFile(docs / "gone.txt", "deleted since");
    writeFile(docs / "now-a-folder.txt", "a file then");
    // All files get one known time before the backup, so those not touched later match their
    // records exactly and count as unchanged.
    for (const char* name : {"edited.txt", "same.txt", "gone.txt", "now-a-folder.txt"})
        setModified(docs / name, 1'600'000'000);
    TestVault vault = memoryVault();
    const auto manifest = test::backUp(vault, {docs});

    // The edit changes the size from 12 to 23 bytes as well as the time, so the file counts as
    // changed by either measure.
    writeFile(docs / "edited.txt", "edited after the backup");
    setModified(docs / "edited.txt", 1'600'000'100);
    // Takes the first name an overwrite would use for the replaced file. The engine has to move on
    // to "(replaced 2)" and must leave this one as it is.
    writeFile(docs / "edited (replaced 1).txt", "an earlier restore's");
    fs::remove(docs / "gone.txt");
    fs::remove(docs / "now-a-folder.txt");
    // writeFile creates the parents, so the name that was a file in the backup now belongs to a
    // folder with something in it.
    writeFile(docs / "now-a-folder.txt/inside", "kept");

    // Each conflict holds the record's path, the item on disk and whether that item changed since
    // the backup. gone.txt is missing from the list because nothing stands at its name, and a
    // folder in place of a file counts as changed.
    const auto conflicts = RestoreEngine::originalLocationConflicts(manifest, {"Docs"});
    EXPECT_EQ(conflicts, (std::vector<RestoreConflict>{{"Docs/edited.txt", docs / "edited.txt", true},
                                                      {"Docs/now-a-folder.txt", docs / "now-a-folder.txt", true},
                                                      {"Docs/same.txt", docs / "same.txt", false}}));
    // The selection limits the search: the edited file is still in the way of its record but was
    // not asked about, and gone.txt again has no conflict.
    EXPECT_EQ(RestoreEngine::originalLocationConflicts(manifest, {"Docs/same.txt", "Docs/gone.txt"}),
              (std::vector<RestoreConflict>{{"Docs/same.txt", docs / "same.txt", false}}));

    std::vector<std::pair<fs::path, fs::path>> setAside;
    RestoreEnvironment environment;
    environment.onSetAside = [&](const fs::path& replaced, const fs::path& aside) { setAside.emplace_back(replaced, aside); };
    // now-a-folder.txt is left out of this selection, because the folder at its name would make
    // the restore fail. It gets a call of its own below.
    const auto report = RestoreEngine::restoreToOriginalLocation(
        manifest, {"Docs/edited.txt", "Docs/same.txt", "Docs/gone.txt"}, *vault.backend, vault.sessionKey(),
        RestoreConflictPolicy::overwrite, {}, {}, environment);
    // same.txt counts too: an overwrite does not skip a file because it is unchanged, and the old
    // one is set aside like an edited one.
    EXPECT_EQ(report.filesRestored, 3);
    EXPECT_EQ(readFile(docs / "edited.txt"), "as backed up");
    EXPECT_EQ(readFile(docs / "edited (replaced 2).txt"), "edited after the backup");
    EXPECT_EQ(readFile(docs / "edited (replaced 1).txt"), "an earlier restore's");
    EXPECT_EQ(readFile(docs / "gone.txt"), "deleted since");
    std::sort(setAside.begin(), setAside.end());
    // Only items that stood in the way are told. gone.txt was restored to a free name and has no
    // entry.
    EXPECT_EQ(setAside, (std::vector<std::pair<fs::path, fs::path>>{
                            {docs / "edited.txt", docs / "edited (replaced 2).txt"},
                            {docs / "same.txt", docs / "same (replaced 1).txt"}}));

    // A folder in the way of a file is neither moved nor replaced: the restore fails there.
    EXPECT_ANY_THROW(RestoreEngine::restoreToOriginalLocation(manifest, {"Docs/now-a-folder.txt"}, *vault.backend,
                                                              vault.sessionKey(), RestoreConflictPolicy::overwrite, {},
                                                              {}, environment));
    EXPECT_EQ(readFile(docs / "now-a-folder.txt/inside"), "kept");
    // The same callback was in use for the failed restore, so a count still at two shows that the
    // folder was not set aside.
    EXPECT_EQ(setAside.size(), 2u);
}

TEST(RestoreEngine, KeepBothCountsCopiesUpAndOverwriteReplacesTheFileWhole) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {test::storeFile(vault, "a/report.pdf", "pdf"), test::storeFile(vault, "a/README", "read me")};
    TempDir target("vael-restore-keep");
    for (int round = 0; round < 3; ++round)
        RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend, vault.sessionKey(),
                               RestoreConflictPolicy::keepBoth);
    // Three rounds give the original and two copies. The number goes before the extension, as in
    // "report (restored 2).pdf", and at the end of a name that has none, as with README.
    EXPECT_EQ(tree(target / "a"), (std::vector<std::string>{"README", "README (restored 1)", "README (restored 2)",
                                                            "report (restored 1).pdf", "report (restored 2).pdf",
                                                            "report.pdf"}));

    // A hard link to the old file keeps the old bytes: the file was swapped, not rewritten.
    writeFile(target / "a/report.pdf", "old");
    // Gives the old file's inode a second name outside the restored folder. Rewriting the file in
    // place would change what both names show; a rename over report.pdf leaves this one alone.
    fs::create_hard_link(target / "a/report.pdf", target / "other-name");
    RestoreEngine::restore(manifest, std::vector<std::string>{"a/report.pdf"}, target.path(), *vault.backend,
                           vault.sessionKey(), RestoreConflictPolicy::overwrite);
    EXPECT_EQ(readFile(target / "a/report.pdf"), "pdf");
    EXPECT_EQ(readFile(target / "other-name"), "old");
}

TEST(RestoreEngine, ForgedPathsAreRefusedBeforeAnythingIsWritten) {
    TestVault vault = memoryVault();
    const auto good = test::storeFile(vault, "Docs/good.txt", "good");
    // The paths cover climbing out, an absolute path, a "." piece, blanks, nothing at all and an
    // embedded zero byte. The last needs its length of 10 spelled out, since otherwise the string
    // would end at "Docs/nul", which is a legal path.
    for (const std::string& forged : std::vector<std::string>{"../escape.txt", "Docs/../../escape.txt", "/tmp/absolute.txt", "Docs/./x",
                                     "   ", "", std::string("Docs/nul\0x", 10)}) {
        SCOPED_TRACE(forged);
        BackupSnapshotManifest manifest;
        manifest.id = "forged";
        manifest.sourcePaths = {"/somewhere/Docs"};
        manifest.sourceRootNames = {"Docs"};
        auto bad = test::storeFile(vault, forged, "evil");
        // The good record comes first. An engine that checked each path just before writing it
        // would have restored good.txt by the time it met the forged one, and the empty listing
        // below would fail.
        manifest.files = {good, bad};
        test::storeManifest(vault, manifest);
        // The manifest is stored and loaded again, so the forged path really passes through the
        // repository, and it is the restore that has to refuse it.
        const auto opened = test::loadManifest(vault, "forged");

        // The target is a folder below the watched one that does not exist yet. "../escape.txt"
        // would land in the parent, where the listing sees it, and so would a target created too
        // early.
        TempDir parent("vael-restore-parent");
        const fs::path target = parent / "target";
        const BackupError error = backupErrorOf([&] {
            RestoreEngine::restore(opened, std::nullopt, target, *vault.backend, vault.sessionKey(),
                                   RestoreConflictPolicy::overwrite);
        });
        EXPECT_EQ(error.errorCase(), BackupError::Case::unsafeRestorePath);
        // The error carries the path exactly as recorded, also when it is blank or empty or holds
        // a zero byte.
        EXPECT_EQ(error.detail(), forged);
        EXPECT_EQ(tree(parent.path()), std::vector<std::string>{}) << "nothing written, not even the target";
    }
}

TEST(RestoreEngine, TheOriginalLocationRefusesARecordOfAnotherRoot) {
    TempDir place("vael-restore-root");
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "forged";
    manifest.sourcePaths = {(place / "Docs").string()};
    manifest.sourceRootNames = {"Docs"};
    // The snapshot knows one root, "Docs", so there is no original place for "Other/x.txt". The
    // valid record comes first, to show that the check covers all selected records before the
    // first write.
    manifest.files = {test::storeFile(vault, "Docs/fine.txt", "fine"), test::storeFile(vault, "Other/x.txt", "x")};
    const BackupError error = backupErrorOf([&] {
        RestoreEngine::restoreToOriginalLocation(manifest, {"Docs", "Other"}, *vault.backend, vault.sessionKey(),
                                                 RestoreConflictPolicy::overwrite);
    });
    EXPECT_EQ(error.errorCase(), BackupError::Case::unsafeRestorePath);
    EXPECT_EQ(error.detail(), "Other/x.txt");
    // The valid file was not written either, and its Docs folder was not created.
    EXPECT_EQ(tree(place.path()), std::vector<std::string>{});
}

// Nothing of a restore goes through a link, whether the snapshot brought it or the target held
// it, and wherever it points: each record beyond one is left out with a warning naming the link,
// and the rest of the snapshot is restored.
TEST(RestoreEngine, NothingIsWrittenThroughALink) {
    TempDir outside("vael-restore-outside");
    TempDir target("vael-restore-target");
    const fs::path out = fs::canonical(outside.path());
    fs::create_directories(out / "folder");
    // The outside folder's mode and time are noted before the restore, so that a change made
    // through a link can be seen even where no file appears.
    const unsigned modeBefore = modeOf(out / "folder");
    const std::int64_t timeBefore = modifiedSeconds(out / "folder");
    TestVault vault = memoryVault();
    const auto folderRecord = [](const std::string& path, std::int64_t mode) {
        BackupFileRecord record;
        record.relativePath = path;
        record.kind = BackupEntryKind::directory;
        record.posixPermissions = mode;
        record.modifiedAt = Date{std::chrono::seconds{1'500'000'000}};
        // The value is in the encoded form a record uses; it reads back as "red" where it is
        // applied to Docs at the end. Each folder record carries it, so metadata applied through a
        // link would leave a visible mark outside.
        record.extendedAttributes = std::map<std::string, std::string>{{"colour", "cmVk"}};
        return record;
    };
    const auto link = [](const std::string& path, const std::string& to) {
        BackupFileRecord record;
        record.relativePath = path;
        record.kind = BackupEntryKind::symlink;
        record.symlinkTarget = to;
        return record;
    };
    // Links the target already holds: where the snapshot has a folder, and on the way to one.
    fs::create_directories(target / "Docs");
    // The snapshot has a folder record for this very name, with mode 0777 and the attribute.
    // Following the link would apply both to the folder outside the target.
    fs::create_directory_symlink(out / "folder", target / "Docs/held");
    // This link stays inside the target. It is refused all the same: the rule is about passing
    // through a link at all, not about where it leads.
    fs::create_directory_symlink("inside", target / "Docs/held-inside");
    fs::create_directories(target / "Docs/inside");

    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    // The record order matters: the links Docs/d and Docs/e come before the files beneath them, so
    // both links exist by the time those files are due. Docs/e points to Docs/d, which makes a
    // chain of two.
    manifest.files = {folderRecord("Docs", 0755),
                      folderRecord("Docs/held", 0777),
                      folderRecord("Docs/held/sub", 0777),
                      link("Docs/d", out / "folder"),
                      test::storeFile(vault, "Docs/d/x", "must not leave the target"),
                      test::storeFile(vault, "Docs/held/y", "nor this"),
                      test::storeFile(vault, "Docs/held-inside/z", "nor through a link inside"),
                      link("Docs/e", "d"),
                      test::storeFile(vault, "Docs/e/w", "nor through a link to a link"),
                      test::storeFile(vault, "Docs/kept.txt", "restored")};
    const auto report = RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend,
                                               vault.sessionKey(), RestoreConflictPolicy::overwrite);

    EXPECT_EQ(tree(out), std::vector<std::string>{"folder"});
    EXPECT_EQ(modeOf(out / "folder"), modeBefore);
    EXPECT_EQ(modifiedSeconds(out / "folder"), timeBefore);
    EXPECT_EQ(attribute(out / "folder", "colour"), std::nullopt);
    EXPECT_EQ(fs::read_symlink(target / "Docs/d"), out / "folder");
    EXPECT_EQ(fs::read_symlink(target / "Docs/e"), "d");
    EXPECT_EQ(readFile(target / "Docs/kept.txt"), "restored");
    // The link inside the target was not followed either, so the folder it points to is still
    // empty.
    EXPECT_EQ(tree(target / "Docs/inside"), std::vector<std::string>{});
    const std::string never = " is a symbolic link, and a restore never writes through one";
    const fs::path docs = target / "Docs";
    // Warnings come in record order, and each names the first link met on the way: Docs/held/sub
    // is blocked by Docs/held, and Docs/e/w by Docs/e, not by the Docs/d behind it. Skipped
    // folders are warned about as well.
    EXPECT_EQ(report.warnings, (std::vector<std::string>{
                                   "Skipped Docs/held: " + (docs / "held").string() + never,
                                   "Skipped Docs/held/sub: " + (docs / "held").string() + never,
                                   "Skipped Docs/d/x: " + (docs / "d").string() + never,
                                   "Skipped Docs/held/y: " + (docs / "held").string() + never,
                                   "Skipped Docs/held-inside/z: " + (docs / "held-inside").string() + never,
                                   "Skipped Docs/e/w: " + (docs / "e").string() + never,
                               }));
    EXPECT_EQ(report.filesRestored, 3);  // two links and kept.txt
    EXPECT_EQ(report.filesSkipped, 4);   // the four files; folders are not counted
    // Docs was already in the target, yet it still receives the mode, time and attribute of its
    // record, because it is a real folder.
    EXPECT_EQ(modeOf(target / "Docs"), 0755u);
    EXPECT_EQ(modifiedSeconds(target / "Docs"), 1'500'000'000);
    EXPECT_EQ(attribute(target / "Docs", "colour"), "red");
}

// A target reached through a link is the user's choice and is used; so is a name that looks like
// the kernel's mark of a removed folder.
TEST(RestoreEngine, ATargetReachedThroughALinkIsUsed) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {test::storeFile(vault, "Docs/inner/x.txt", "x"),
                      test::storeFile(vault, "Docs/old (deleted)/y.txt", "y")};
    TempDir real("vael-restore-real");
    TempDir links("vael-restore-links");
    fs::create_directory_symlink(real.path(), links / "to-target");
    // The link here is the target itself, chosen by the caller, and it gives no warning. The rule
    // against links applies to what lies below the target.
    const auto report = RestoreEngine::restore(manifest, std::nullopt, links / "to-target", *vault.backend,
                                               vault.sessionKey(), RestoreConflictPolicy::overwrite);
    EXPECT_EQ(report.filesRestored, 2);
    EXPECT_EQ(report.warnings, std::vector<std::string>{});
    EXPECT_EQ(readFile(real / "Docs/inner/x.txt"), "x");
    EXPECT_EQ(readFile(real / "Docs/old (deleted)/y.txt"), "y");
    EXPECT_FALSE(holdsPartFile(real.path()));
}

TEST(RestoreEngine, SafeDestinationKeepsBlanksAndDropsEmptyPieces) {
    TempDir root("vael-restore-safe");
    // The function takes the root as given and its resolved form, and the expected results are all
    // built on the root as given.
    const std::string resolved = fs::canonical(root.path()).string();
    // Blanks at either end belong to the name. Trimming them would restore a file under another
    // name, possibly that of a second file in the same folder.
    EXPECT_EQ(RestoreEngine::safeDestinationURL(" a.txt ", root.path(), resolved), root / " a.txt ");
    EXPECT_EQ(RestoreEngine::safeDestinationURL("a//b", root.path(), resolved), root / "a/b");
    // Only a piece that is exactly ".." climbs. "..b" is an ordinary name and must not be refused
    // for the way it begins.
    EXPECT_EQ(RestoreEngine::safeDestinationURL("a/..b", root.path(), resolved), root / "a/..b");
}

TEST(RestoreEngine, AFlippedByteIsReportedAndNeverWrittenOut) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    auto record = test::storeFile(vault, "D/data.bin", randomText(40'000, 3));
    // The damage goes into the second chunk, so the first one opens correctly and the restore
    // already holds good data when it finds the bad part. A single chunk would not show that case.
    ASSERT_GE(record.chunks.size(), 2u);
    manifest.files = {test::storeFile(vault, "D/fine.txt", "fine"), record};
    test::flipByteInChunk(vault, record.chunks[1].sha256);

    TempDir target("vael-restore-flipped");
    // Something to lose: under the overwrite policy the user's file may go only once the new
    // content is complete and checked.
    writeFile(target / "D/data.bin", "the user's own file");
    const BackupError error = backupErrorOf([&] {
        RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend, vault.sessionKey(),
                               RestoreConflictPolicy::overwrite);
    });
    EXPECT_EQ(error.errorCase(), BackupError::Case::chunkCorrupted);
    // The message must name the damaged chunk, so that the fault can be traced in the vault.
    EXPECT_NE(error.detail().find(record.chunks[1].sha256), std::string::npos) << error.detail();
    EXPECT_EQ(readFile(target / "D/data.bin"), "the user's own file");
    EXPECT_FALSE(holdsPartFile(target.path()));
}

// A file of many chunks is rebuilt whole and in order however many threads open its chunks, and
// fails on the first bad chunk in file order, whichever was opened first.
TEST(RestoreEngine, AFileOfManyChunksComesBackWholeOrFailsOnItsFirstBadChunk) {
    TestVault vault = memoryVault();
    const std::string content = randomText(900'000, 21);
    const auto record = test::storeFile(vault, "D/large.bin", content);
    // Enough chunks for several threads to be busy at once: 900,000 bytes in at least 60 pieces is
    // 15,000 bytes each at most on average.
    ASSERT_GE(record.chunks.size(), 60u);
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {record, test::storeFile(vault, "D/small.txt", "small")};
    TempDir whole("vael-restore-many-chunks");
    const auto report = RestoreEngine::restore(manifest, std::nullopt, whole.path(), *vault.backend,
                                               vault.sessionKey(), RestoreConflictPolicy::overwrite);
    EXPECT_EQ(report.filesRestored, 2);
    EXPECT_EQ(report.verifiedSHA256Count, 2);
    EXPECT_EQ(readFile(whole / "D/large.bin"), content);

    // Two faults of different kinds: chunk 45 is altered, chunk 30 is missing. The error must be
    // chunkMissing for chunk 30, the earlier in the file, even if a thread opens chunk 45 first.
    // The damage is done only after the whole restore above has used the same vault.
    test::flipByteInChunk(vault, record.chunks[45].sha256);
    vault.backend->deleteChunk(record.chunks[30].sha256);
    TempDir broken("vael-restore-many-chunks-broken");
    writeFile(broken / "D/large.bin", "the user's own file");
    const BackupError error = backupErrorOf([&] {
        RestoreEngine::restore(manifest, std::nullopt, broken.path(), *vault.backend, vault.sessionKey(),
                               RestoreConflictPolicy::overwrite);
    });
    EXPECT_EQ(error.errorCase(), BackupError::Case::chunkMissing);
    EXPECT_NE(error.detail().find(record.chunks[30].sha256), std::string::npos) << error.detail();
    // The chunks before the missing one were good, but none of them may reach the user's file.
    EXPECT_EQ(readFile(broken / "D/large.bin"), "the user's own file");
    EXPECT_FALSE(holdsPartFile(broken.path()));
}

TEST(RestoreEngine, ContentThatDoesNotMatchTheRecordedDigestIsRefused) {
    TestVault vault = memoryVault();
    auto record = test::storeFile(vault, "D/a.txt", "real content");
    // The chunks stay intact and pass their own checks, so only a hash over the rebuilt file can
    // tell that it is not the content on record.
    record.sha256 = std::string(64, 'a');
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {record};
    TempDir target("vael-restore-digest");
    const BackupError error = backupErrorOf([&] {
        RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend, vault.sessionKey(),
                               RestoreConflictPolicy::overwrite);
    });
    // The detail carries "file:" and the path where a damaged chunk would give the chunk's hash,
    // which tells the two kinds of mismatch apart.
    EXPECT_EQ(error, BackupError::chunkCorrupted("file:D/a.txt"));
    EXPECT_FALSE(fs::exists(target / "D/a.txt"));
    EXPECT_FALSE(holdsPartFile(target.path()));
}

TEST(RestoreEngine, AMissingChunkEndsTheRestoreWithTheBackendsError) {
    TestVault vault = memoryVault();
    auto record = test::storeFile(vault, "D/a.txt", "content");
    // The chunk is deleted after the record was made, so the manifest looks complete and the loss
    // shows only when the chunk is read.
    vault.backend->deleteChunk(record.chunks[0].sha256);
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {record};
    TempDir target("vael-restore-missing");
    const BackupError error = backupErrorOf([&] {
        RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend, vault.sessionKey(),
                               RestoreConflictPolicy::overwrite);
    });
    EXPECT_EQ(error.errorCase(), BackupError::Case::chunkMissing);
}

// One lost chunk: the files verified before the failure keep their names instead of going with
// their unplaced batch; with a handler for failed files, every other file is restored.
TEST(RestoreEngine, OneMissingChunkCostsOnlyItsOwnFile) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    for (int i = 0; i < 102; ++i)
        manifest.files.push_back(test::storeFile(vault, "D/f" + std::to_string(i), "file " + std::to_string(i)));
    const BackupFileRecord broken = test::storeFile(vault, "D/broken.bin", randomText(30'000, 9));
    // Only the second chunk is lost, so the file is begun before it fails, and its part file has
    // to be cleaned up.
    vault.backend->deleteChunk(broken.chunks[1].sha256);
    manifest.files.push_back(broken);

    RestoreEnvironment environment;
    environment.writers = 1;  // the files before the broken one are all rebuilt before it fails
    TempDir first("vael-restore-lost-chunk");
    const BackupError error = backupErrorOf([&] {
        RestoreEngine::restore(manifest, std::nullopt, first.path(), *vault.backend, vault.sessionKey(),
                               RestoreConflictPolicy::keepBoth, {}, {}, environment);
    });
    EXPECT_EQ(error.errorCase(), BackupError::Case::chunkMissing);
    // All 102 good files have their names although the restore ended in an error. The failure
    // first places what was already verified, and the broken file leaves no entry.
    EXPECT_EQ(tree(first / "D").size(), 102u);
    EXPECT_EQ(readFile(first / "D/f101"), "file 101");
    EXPECT_FALSE(holdsPartFile(first.path()));

    // The broken file first and several writers: it is named once and the rest is all there.
    std::rotate(manifest.files.begin(), manifest.files.end() - 1, manifest.files.end());
    std::vector<std::pair<std::string, BackupError::Case>> failed;
    environment.writers = 4;
    // Setting this handler changes how a lost chunk is treated: the restore no longer throws for
    // it but reports the file here and goes on with the rest.
    environment.onFileFailed = [&](const std::string& path, const BackupError& e) {
        failed.emplace_back(path, e.errorCase());
    };
    TempDir second("vael-restore-lost-chunk-go-on");
    const auto report = RestoreEngine::restore(manifest, std::nullopt, second.path(), *vault.backend,
                                               vault.sessionKey(), RestoreConflictPolicy::keepBoth, {}, {}, environment);
    // The failed file appears in neither count, and since no exception left the call there is a
    // full report to read.
    EXPECT_EQ(report.filesRestored, 102);
    EXPECT_EQ(report.verifiedSHA256Count, 102);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], std::pair(std::string("D/broken.bin"), BackupError::Case::chunkMissing));
    EXPECT_EQ(tree(second / "D").size(), 102u);
    EXPECT_FALSE(fs::exists(second / "D/broken.bin"));
    EXPECT_FALSE(holdsPartFile(second.path()));
}

TEST(RestoreEngine, RecordsWithoutADigestAreRestoredButNotCountedVerified) {
    TestVault vault = memoryVault();
    auto record = test::storeFile(vault, "D/a.txt", "content");
    // Without a recorded digest there is nothing to compare the whole file with. That must not
    // stop the restore, but it keeps the file out of the verified count.
    record.sha256.clear();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {record, test::storeFile(vault, "D/b.txt", "b")};
    TempDir target("vael-restore-nodigest");
    const auto report = RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend,
                                               vault.sessionKey(), RestoreConflictPolicy::overwrite);
    EXPECT_EQ(report.filesRestored, 2);
    // Only b.txt counts. The difference from filesRestored tells a reader of the report that one
    // file had no digest check.
    EXPECT_EQ(report.verifiedSHA256Count, 1);
    EXPECT_EQ(readFile(target / "D/a.txt"), "content");
}

TEST(RestoreEngine, ProgressComesInRecordOrderAfterTheFirstFileAndTheLast) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.planName = "Plan";
    // The sizes are 10,000, 20,000 and 30,000 bytes, which make the 60,000 expected as the total,
    // and the smallest is the least that a first record can show.
    for (int i = 0; i < 3; ++i)
        manifest.files.push_back(test::storeFile(vault, "D/f" + std::to_string(i), randomText(10'000 * (i + 1), i)));
    // The test never advances this clock, so no record is sent because time has passed, and only
    // those tied to the first and the last file remain.
    ManualClock clock;
    RestoreEnvironment environment;
    environment.clock = &clock;
    environment.writers = 3;
    std::vector<BackupProgressUpdate> updates;
    TempDir target("vael-restore-progress");
    RestoreEngine::restore(
        manifest, std::nullopt, target.path(), *vault.backend, vault.sessionKey(), RestoreConflictPolicy::overwrite,
        [&](const BackupProgressUpdate& u) { updates.push_back(u); }, {}, environment);
    // The first file in order sends the first record once it settles, naming the last record
    // settled in order by then (f1 when a writer finished it before f0) with the later files
    // settled by then counted too; the last one sends the final record; with the writers'
    // order, both may be one.
    ASSERT_GE(updates.size(), 1u);
    ASSERT_LE(updates.size(), 2u);
    if (updates.size() == 2) {
        ASSERT_TRUE(updates[0].currentFile == "D/f0" || updates[0].currentFile == "D/f1") << updates[0].currentFile;
        // A record naming f1 means that f0 and f1 are both settled, so it must count at least two
        // files.
        EXPECT_GE(updates[0].filesProcessed, updates[0].currentFile == "D/f1" ? 2 : 1);
        // The bytes count all that is written by then, later files' too.
        EXPECT_GE(updates[0].bytesProcessed, 10'000);
    }
    // The last record names the last file of the manifest, whichever writer finished last.
    EXPECT_EQ(updates.back().currentFile, "D/f2");
    EXPECT_EQ(updates.back().filesProcessed, 3);
    EXPECT_EQ(updates.back().totalFiles, 3);
    EXPECT_EQ(updates.back().bytesProcessed, 60'000);
    EXPECT_EQ(updates.back().totalBytes, 60'000);
    // An exact comparison on purpose: at the end the fraction must be 1, not a rounded value just
    // below it.
    EXPECT_EQ(updates.back().fractionCompleted, 1.0);
    EXPECT_EQ(updates.back().phase, BackupPhase::restoring);
}

// The count is of regular files, as the snapshot's file count and the command line's report
// have it: links are left out of both figures. Files done while a large one earlier in the
// order is still written are counted at once, so the count moves with the bar.
TEST(RestoreEngine, ProgressCountsRegularFilesAsTheyAreDone) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.planName = "Plan";
    // The large file is first in the order, so one writer is still busy with it while the other
    // finishes the small files behind it.
    manifest.files.push_back(test::storeFile(vault, "D/a-large.bin", randomText(1'500'000, 3)));
    for (int i = 0; i < 4; ++i)
        manifest.files.push_back(test::storeFile(vault, "D/small" + std::to_string(i), randomText(100, i)));
    BackupFileRecord link;
    link.relativePath = "D/z-link";
    link.kind = BackupEntryKind::symlink;
    link.symlinkTarget = "small0";
    manifest.files.push_back(link);
    ManualClock clock;
    // The backend moves into the wrapper and vault.backend is empty from here on, so the restore
    // must be given slow. The vault is still needed for its session key.
    test::SlowReads slow(std::move(vault.backend), clock, std::chrono::milliseconds(50));
    RestoreEnvironment environment;
    environment.clock = &clock;
    environment.writers = 2;
    std::vector<BackupProgressUpdate> updates;
    TempDir target("vael-restore-count");
    const RestoreReport report = RestoreEngine::restore(
        manifest, std::nullopt, target.path(), slow, vault.sessionKey(), RestoreConflictPolicy::overwrite,
        [&](const BackupProgressUpdate& u) { updates.push_back(u); }, {}, environment);
    EXPECT_EQ(report.verifiedSHA256Count, 5);
    ASSERT_FALSE(updates.empty());
    // One large and four small files make five. The link must not raise the total, not even in the
    // earliest records.
    for (const auto& u : updates) EXPECT_EQ(u.totalFiles, 5) << u.currentFile;
    EXPECT_EQ(updates.back().filesProcessed, 5);
    EXPECT_EQ(updates.back().fractionCompleted, 1.0);
}

// A file of many chunks on a slow vault: records come while it is written, each with more bytes,
// under its name and before it counts as restored; the last one is the whole file.
TEST(RestoreEngine, ALargeFileSendsRecordsWhileItIsWritten) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.planName = "Plan";
    const std::string content = randomText(1'500'000, 9);
    manifest.files = {test::storeFile(vault, "D/large.bin", content)};
    // Progress within a file can only be seen if it has many chunks, so the test stops if the
    // content was cut into too few.
    ASSERT_GE(manifest.files[0].chunks.size(), 40u);
    ManualClock clock;
    test::SlowReads slow(std::move(vault.backend), clock, std::chrono::milliseconds(50));
    RestoreEnvironment environment;
    environment.clock = &clock;
    std::vector<BackupProgressUpdate> updates;
    TempDir target("vael-restore-large");
    RestoreEngine::restore(
        manifest, std::nullopt, target.path(), slow, vault.sessionKey(), RestoreConflictPolicy::overwrite,
        [&](const BackupProgressUpdate& u) { updates.push_back(u); }, {}, environment);
    EXPECT_EQ(readFile(target / "D/large.bin"), content);

    const auto total = std::int64_t(content.size());
    std::vector<BackupProgressUpdate> during;
    // Records that still count no finished file are the ones sent while the large file was being
    // written.
    std::copy_if(updates.begin(), updates.end(), std::back_inserter(during),
                 [](const BackupProgressUpdate& u) { return u.filesProcessed == 0; });
    ASSERT_GE(during.size(), 3u);
    std::int64_t bytes = 0;
    for (const auto& u : during) {
        EXPECT_EQ(u.currentFile, "D/large.bin");
        EXPECT_EQ(u.totalFiles, 1);
        EXPECT_EQ(u.totalBytes, total);
        // The comparison starts from 0 and is strict, so even the first record must show some
        // bytes, and no two records may show the same amount.
        EXPECT_GT(u.bytesProcessed, bytes);
        // Equality is allowed: all bytes can be written before the file is settled and counted.
        EXPECT_LE(u.bytesProcessed, total);
        // The bar follows the bytes, not the file count, which would stay at zero until the single
        // file was done.
        EXPECT_NEAR(u.fractionCompleted, double(u.bytesProcessed) / double(total), 1e-9);
        EXPECT_GT(u.bytesPerSecond, 0);
        bytes = u.bytesProcessed;
    }
    EXPECT_EQ(updates.back().filesProcessed, 1);
    EXPECT_EQ(updates.back().bytesProcessed, total);
    EXPECT_EQ(updates.back().fractionCompleted, 1.0);
}

// Small files go to the writers several to a task and large ones ahead of them; a name met a
// second time waits until the files handed over before it are on disk, so the later record's file
// is the one kept beside the earlier one, whatever their sizes.
TEST(RestoreEngine, ManyFilesOnParallelWritersGiveTheSequentialReport) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    std::int64_t bytes = 0;
    std::map<std::string, std::string> expected;
    // Stores one file, adds its size to the expected total and notes the name it should end up
    // with, which differs from its own name when an earlier record already has that one.
    const auto add = [&](const std::string& name, const std::string& content, const std::string& restoredAs) {
        bytes += std::int64_t(content.size());
        manifest.files.push_back(test::storeFile(vault, "D/" + name, content));
        expected[restoredAs] = content;
    };
    for (int i = 0; i < 200; ++i) {
        // Sizes grow from 0 for f0 to 19,303 bytes for f199, so the run contains an empty file and
        // many small ones.
        add("f" + std::to_string(i), randomText(std::size_t(i * 97), unsigned(i)), "f" + std::to_string(i));
        // At this point f5 is already in the manifest, so the second f5 follows directly after f6
        // and is likely to be in work at the same time as the first. It must still be the one that
        // gets the suffix.
        if (i == 6) add("f5", "a later f5", "f5 (restored 1)");
        // The small record comes first and the 600,000 byte one of the same name much later. As
        // large files are handed out ahead of small ones, the later record would take the plain
        // name if the engine did not wait.
        if (i == 10) add("twice", "small first", "twice");
        if (i == 150) add("large", randomText(600'000, 1000), "large");
        if (i == 170) add("/twice", randomText(600'000, 1001), "twice (restored 1)");  // D//twice is D/twice
    }
    ASSERT_GE(std::ranges::find(manifest.files, "D/large", &BackupFileRecord::relativePath)->chunks.size(), 30u);
    // One writer gives the sequential result, and four writers must match it, also when the files
    // are synced in batches of three.
    for (const auto& [writers, filesPerSync] : {std::pair{1, 0}, {4, 0}, {4, 3}}) {
        SCOPED_TRACE(testing::Message() << writers << " writers, " << filesPerSync << " files per sync");
        RestoreEnvironment environment;
        environment.writers = writers;
        environment.filesPerSync = filesPerSync;
        TempDir target("vael-restore-many");
        const auto report = RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend,
                                                   vault.sessionKey(), RestoreConflictPolicy::keepBoth, {}, {},
                                                   environment);
        // The 200 numbered files and the four extra ones.
        EXPECT_EQ(report.filesRestored, 204);
        EXPECT_EQ(report.bytesRestored, bytes);
        EXPECT_EQ(tree(target / "D").size(), expected.size());
        // Compares inside EXPECT_TRUE, so a mismatch prints the file's name and not hundreds of
        // kilobytes of random bytes.
        for (const auto& [name, content] : expected) EXPECT_TRUE(readFile(target / "D" / name) == content) << name;
    }
}

// A power cut at every point of a restore that replaces one file and adds others, with the names
// made since the last sync lost or kept: a restore that met the cut fails, a name holds its old
// content or the whole restored file and never a part of it, and a cut after the restore returned
// loses nothing.
TEST(RestoreEngine, APowerCutNeverLeavesAPartlyRestoredFileUnderItsName) {
    using Faulty = test::FaultInjectingFileSystem;
    TestVault vault = memoryVault();
    // Odd indexes go to a subfolder, so folders at two levels are involved. Sizes run from 500
    // bytes for f0 to 54,500 for f6, so both small and larger files meet the cut.
    const auto [manifest, contents] = storeTextFiles(
        vault, 7, [](int i) { return std::string(i % 2 ? "D/sub/f" : "D/f") + std::to_string(i); },
        [](int i) { return std::size_t(500 + i * 9'000); });
    // Must be one of the names stored above: index 4 is even, so it is D/f4. It is the only file
    // that exists in the target before the restore.
    const std::string replaced = "D/f4";
    const std::string oldContent = "the user's own file";
    ManualClock clock;  // batches close by count alone

    // How many calls a run makes depends a little on how the writers' batches meet, so the cuts
    // go a few calls past those of a first run.
    int cuts = 0;
    // Round 0 runs without a fault and sets the number of rounds from the calls it counted. The
    // condition needs its first half, because cuts is still 0 at that moment.
    for (int cut = 0; cut == 0 || cut <= cuts; ++cut) {
        // After a crash, names that were not synced may or may not have survived, and the promise
        // has to hold in both cases.
        for (const auto names : {Faulty::UnsyncedNames::lost, Faulty::UnsyncedNames::kept}) {
            SCOPED_TRACE(testing::Message() << "power cut at call " << cut
                                            << (names == Faulty::UnsyncedNames::lost ? ", names lost" : ", names kept"));
            TempDir target("vael-restore-crash");
            writeFile(target / replaced, oldContent);
            Faulty faulty(platform::FileSystem::real(), Faulty::Syncs::recorded);
            if (cut > 0) faulty.failNth(Faulty::Call::any, cut, EIO, true);
            RestoreEnvironment environment;
            environment.fileSystem = &faulty;
            environment.clock = &clock;
            // Seven files do not fit into one batch of three, so the cuts also fall between
            // batches, when some files are already placed and others are not.
            environment.filesPerSync = 3;
            bool failed = false;
            try {
                RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend, vault.sessionKey(),
                                       RestoreConflictPolicy::overwrite, {}, {}, environment);
            } catch (const std::exception&) {
                failed = true;
            }
            // A cut number beyond the calls of this run is never reached. The restore must then
            // succeed, and everything must survive the crash that follows.
            const bool metTheCut = !faulty.failedPaths().empty();
            EXPECT_EQ(failed, metTheCut);
            if (cut == 0) cuts = faulty.calls(Faulty::Call::any) + 4;
            faulty.simulateCrash(names);
            for (const auto& [name, content] : contents) {
                // A new file may be missing after a cut. The replaced one may not: it must exist
                // in every case, with either its old or its new content.
                if (metTheCut && name != replaced && !fs::exists(target / name)) continue;
                const std::string now = readFile(target / name);
                EXPECT_TRUE(now == content || (metTheCut && name == replaced && now == oldContent))
                    << name << " holds " << now.size() << " of " << content.size() << " bytes";
            }
            // Only a finished restore must be free of part files. One stopped by a power cut had
            // no chance to remove them.
            if (!metTheCut) {
                EXPECT_FALSE(holdsPartFile(target.path()));
            }
        }
    }
    // Shows that the loop really ran: with the 4 added calls, more than 20 means that the first
    // run made at least 17 calls to the file system.
    EXPECT_GT(cuts, 20);
}

// A batch of many files is named by several threads at once. A rename that fails stops the naming:
// the restore fails, no part file is left behind, and every name that appeared holds its whole file.
TEST(RestoreEngine, AFailedRenameAmongParallelNamesLeavesWholeFilesAndNoPartFile) {
    using Faulty = test::FaultInjectingFileSystem;
    TestVault vault = memoryVault();
    // Twelve folders with 25 files each, from 40 to 3,927 bytes. The files are small so that the
    // work lies in the naming.
    const auto [manifest, contents] = storeTextFiles(
        vault, 300, [](int i) { return "D/folder" + std::to_string(i % 12) + "/f" + std::to_string(i); },
        [](int i) { return std::size_t(40 + i * 13); });
    ManualClock clock;  // the batch closes by count alone
    // 0 is the run without a fault, and the others fail the first, a middle and the last of the
    // 300 renames.
    for (const int failing : {0, 1, 150, 300}) {
        SCOPED_TRACE(testing::Message() << "rename " << failing << " fails");
        TempDir target("vael-restore-naming");
        Faulty faulty(platform::FileSystem::real());
        if (failing > 0) faulty.failNth(Faulty::Call::rename, failing, EIO);
        // A batch as large as the snapshot leaves all files unnamed until the end, so that the 300
        // names are given together.
        const RestoreEnvironment environment{.fileSystem = &faulty, .clock = &clock, .filesPerSync = 300};
        bool failed = false;
        try {
            const auto report = RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend,
                                                       vault.sessionKey(), RestoreConflictPolicy::overwrite, {}, {},
                                                       environment);
            EXPECT_EQ(report.filesRestored, 300);
        } catch (const std::system_error& error) {
            failed = true;
            // The error of the failed call must come through unchanged, not replaced by one from
            // the clean-up.
            EXPECT_EQ(error.code().value(), EIO);
        }
        EXPECT_EQ(failed, failing > 0);
        EXPECT_FALSE(holdsPartFile(target.path()));
        int present = 0;
        for (const auto& [name, content] : contents) {
            if (!fs::exists(target / name)) continue;
            ++present;
            EXPECT_TRUE(readFile(target / name) == content) << name;
        }
        // How many names appear before the naming stops depends on the threads, so only the upper
        // limit is fixed: the file whose rename failed cannot be there.
        if (failing > 0) EXPECT_LT(present, 300);
        else EXPECT_EQ(present, 300);
    }
}

TEST(RestoreEngine, ACancelledRestoreLeavesNoPartFile) {
    TestVault vault = memoryVault();
    BackupSnapshotManifest manifest;
    manifest.id = "s1";
    manifest.files = {test::storeFile(vault, "D/a.txt", "a")};
    std::stop_source stop;
    // The stop is requested before the restore begins, so even a snapshot of one tiny file must
    // notice it and throw instead of finishing.
    stop.request_stop();
    TempDir target("vael-restore-cancel");
    EXPECT_THROW(RestoreEngine::restore(manifest, std::nullopt, target.path(), *vault.backend, vault.sessionKey(),
                                        RestoreConflictPolicy::overwrite, {}, stop.get_token()),
                 OperationCancelled);
    EXPECT_FALSE(holdsPartFile(target.path()));
}

// Runs only in the child that the next test starts as another user.
TEST(RestoreUnprivileged, Child) {
    // In an ordinary run of the whole suite the variable is not set and the test skips. The parent
    // test sets it together with the other two, which are read without a check.
    const char* vaultFolder = std::getenv("VAEL_RESTORE_CHILD_VAULT");
    if (!vaultFolder) GTEST_SKIP() << "runs only as the child of an unprivileged-restore test";
    // Opens the existing vault without a config or a key, which is enough because the parent made
    // it unencrypted.
    TestVault vault{std::make_unique<LocalRepositoryBackend>(vaultFolder), {}, nullptr, false};
    const auto manifest = test::loadManifest(vault, std::getenv("VAEL_RESTORE_CHILD_SNAPSHOT"));
    // An exception from here fails the test and makes the process exit with a non-zero status,
    // which is how the parent learns of it.
    RestoreEngine::restore(manifest, std::nullopt, std::getenv("VAEL_RESTORE_CHILD_TARGET"), *vault.backend, nullptr,
                           RestoreConflictPolicy::overwrite);
}

// Linux asks for write access to a file before a user attribute can be set, and root passes that
// check whatever the mode. Only a restore by an ordinary user shows that attributes are set before
// the file becomes read-only, so this one runs in a child process.
TEST(RestoreEngine, AUserWhoIsNotRootGetsReadOnlyFilesWithTheirAttributes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the restore as another user";
    TempDir place("vael-restore-user");
    const fs::path file = place / "source/Docs/read-only.txt";
    writeFile(file, "keep me");
    const std::string tag = "red";
    ASSERT_TRUE(platform::ExtendedAttributes::system().setValue(
        file, "colour", std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size())));
    fs::permissions(file, fs::perms(0444));
    TestVault vault = test::createVault(std::make_unique<LocalRepositoryBackend>(place / "vault"), false);
    const auto manifest = test::backUp(vault, {place / "source/Docs"});

    // The other user has to pass through the temporary folder to reach the vault and the target in
    // it.
    fs::permissions(place.path(), fs::perms(0755));
    // The vault was written by root, so its folders and files are opened for reading by others.
    // The iterator does not yield the vault folder itself, which is why that one is changed
    // separately afterwards.
    for (const auto& entry : fs::recursive_directory_iterator(place / "vault"))
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    fs::permissions(place / "vault", fs::perms(0755));
    fs::create_directory(place / "target");
    // The child needs to create files here, so the target belongs to the user and group it will
    // run as.
    ASSERT_EQ(::chown((place / "target").c_str(), 65534, 65534), 0);

    platform::ChildProcessSpec launch;
    launch.executable = "/usr/bin/setpriv";
    // The path of this binary is resolved here, in the parent, because in the child /proc/self/exe
    // would name setpriv. Clearing the groups takes away root's supplementary ones, and the filter
    // limits the child to the one test meant for it.
    launch.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", fs::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=RestoreUnprivileged.Child"};
    launch.environment = std::map<std::string, std::string>{{"VAEL_RESTORE_CHILD_VAULT", (place / "vault").string()},
                                                          {"VAEL_RESTORE_CHILD_SNAPSHOT", manifest.id},
                                                          {"VAEL_RESTORE_CHILD_TARGET", (place / "target").string()}};
    launch.pipeOutput = false;
    auto child = platform::spawnChildProcess(launch);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    // The first half makes sure the child ended by itself, as a status after a signal holds no
    // exit code. A child that skipped its test would also exit with 0, so the file checks below
    // are still needed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged restore failed";

    const fs::path restored = place / "target/Docs/read-only.txt";
    EXPECT_EQ(readFile(restored), "keep me");
    // The mode must be exactly the read-only one. Together with the attribute below it proves the
    // order: attribute first, mode after.
    EXPECT_EQ(modeOf(restored), 0444u);
    EXPECT_EQ(attribute(restored, "colour"), "red");
}

}  // namespace
}  // namespace vael
