/*
 * Pins down what callers may rely on from the file system layer: exact modes, durable replacement,
 * bounded and uncached reads, renames that do not replace, and calls below a root that refuse
 * links. Those tests run against the real system and check the result through separate system
 * calls or std::filesystem where they can. The last two tests turn to the fault-injecting file
 * system, proving that it fails the chosen call and that its simulated crash discards whatever was
 * not synced, which other tests need before they can build on it.
 */
#include "Platform/FileSystem.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/TestSupport.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// A view without a copy, so the text must outlive the span. A temporary string passed within a
// call lives until that whole expression ends, which is long enough for the writes here.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A missing file gives a marker text, so that it cannot be mistaken for an empty one.
std::string contentOf(platform::FileSystem& fileSystem, const fs::path& file) {
    const auto bytes = fileSystem.readFile(file, {});
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<absent>";
}

// Includes the set-user-ID, set-group-ID and sticky bits, so a stray one fails the comparison. It
// follows links, and an item that cannot be read gives 0.
unsigned modeOf(const fs::path& item) {
    struct stat st {};
    return ::stat(item.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

// Returns 0 when nothing was thrown, which matches no expected error code. Filesystem errors
// derive from std::system_error and are caught too; any other exception passes through and fails
// the test.
int errnoOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

// The umask belongs to the whole process, so it has to be put back even when an assertion leaves
// the test early.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(PlatformFileSystem, ModesAreExactWhateverTheUmask) {
    auto& real = platform::FileSystem::real();
    // The mask 0277 is the hard case: a folder asked for with 0700 would come out as 0500, and b
    // could then not be made inside a by an ordinary user unless the mode of a was put right
    // first.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        // Comes before the umask change, so the temporary folder is made under the usual umask
        // and, as destruction runs in reverse, removed after that umask is back.
        test::TempDir dir;
        const ScopedUmask umask(mask);
        const fs::path folder = dir / "a" / "b";
        EXPECT_TRUE(real.createFolders(folder, 0700));
        // False means that nothing had to be created, not that the call failed.
        EXPECT_FALSE(real.createFolders(folder, 0700));
        EXPECT_EQ(modeOf(dir / "a"), 0700u) << std::oct << mask;
        EXPECT_EQ(modeOf(folder), 0700u) << std::oct << mask;
        real.writeDurably(folder / "key.json", bytesOf("secret"));
        EXPECT_EQ(modeOf(folder / "key.json"), 0600u) << std::oct << mask;
        real.writeDurably(folder / "shared", bytesOf("x"), {.mode = 0644, .temporaryName = {}, .replaceExisting = true});
        EXPECT_EQ(modeOf(folder / "shared"), 0644u) << std::oct << mask;
    }
}

// A caller that read the umask may skip setting the mode again only when the umask leaves the
// mode whole; a umask that takes bits away still ends with the exact mode.
TEST(PlatformFileSystem, FilesCreatedUnderAKnownUmaskHaveExactModes) {
    auto& real = platform::FileSystem::real();
    // Both kinds of mask are covered. 022 leaves 0600 and 0644 whole, while 077 cuts 0644 down to
    // 0600 and 0477 cuts 0600 down to 0200, so those need the mode set again.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0277), mode_t(0477)}) {
        test::TempDir dir;
        const ScopedUmask umask(mask);
        const auto read = platform::processUmask();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, unsigned(mask)) << std::oct << mask;
        for (const unsigned mode : {0600u, 0644u}) {
            // The mode is written in decimal, so 0600 gives the name f384, used again below, and
            // 0644 gives f420.
            const fs::path file = dir / ("f" + std::to_string(mode));
            auto created = real.createFileUnderUmask(file, mode, *read);
            created->write(bytesOf("data"));
            created->close();
            EXPECT_EQ(modeOf(file), mode) << std::oct << mask << " " << mode;
            EXPECT_EQ(contentOf(real, file), "data");
        }
        // Still exclusive.
        EXPECT_THROW(real.createFileUnderUmask(dir / "f384", 0600, *read), std::system_error);
    }
}

TEST(PlatformFileSystem, DurableWriterReplacesOrRefusesAndLeavesNoTemporary) {
    auto& real = platform::FileSystem::real();
    test::TempDir dir;
    const fs::path file = dir / "config.json";
    const platform::DurableWriteOptions exclusive{.mode = 0600, .temporaryName = {}, .replaceExisting = false};
    EXPECT_TRUE(real.writeDurably(file, bytesOf("first"), exclusive));
    // Without replacement a taken name is an ordinary answer, false, rather than an exception, and
    // the first content stays.
    EXPECT_FALSE(real.writeDurably(file, bytesOf("second"), exclusive));
    EXPECT_EQ(contentOf(real, file), "first");
    EXPECT_TRUE(real.writeDurably(file, bytesOf("third")));
    EXPECT_EQ(contentOf(real, file), "third");
    const auto entries = real.listFolder(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "config.json");
    EXPECT_EQ(entries[0].status.size, 5);
    real.createFolders(dir / "sub", 0700);
    auto kinds = real.listFolder(dir.path(), platform::ListingDetail::namesAndKinds);
    // Folder listings come in no promised order; sorted, config.json stands before sub.
    std::sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_FALSE(kinds[0].status.isDirectory);
    EXPECT_TRUE(kinds[1].status.isDirectory);
    real.remove(dir / "sub");

    // A name of the caller's is used as given; a trailing XXXXXX is drawn at random.
    platform::DurableWrite named(real, file, {.mode = 0600, .temporaryName = "config.json.part.0000ABCD",
                                              .replaceExisting = true});
    EXPECT_EQ(named.temporaryPath(), dir / "config.json.part.0000ABCD");
    platform::DurableWrite drawn(real, file, {.mode = 0600, .temporaryName = ".c.XXXXXX", .replaceExisting = true});
    EXPECT_NE(drawn.temporaryPath().filename().string(), ".c.XXXXXX");
    // Only the six X characters are swapped for others, so the length stays the same.
    EXPECT_EQ(drawn.temporaryPath().filename().string().size(), std::string(".c.XXXXXX").size());
}

TEST(PlatformFileSystem, ReadsAreBoundedBeforeTheyLoad) {
    auto& real = platform::FileSystem::real();
    test::TempDir dir;
    real.writeDurably(dir / "small", bytesOf("12345"));
    // The limit is inclusive: five bytes pass with a maximum of 5 and fail with a maximum of 4.
    EXPECT_EQ(real.readFile(dir / "small", {.maxBytes = 5, .uncached = true})->size(), 5u);
    EXPECT_EQ(errnoOf([&] { real.readFile(dir / "small", {.maxBytes = 4, .uncached = false}); }), EFBIG);
    EXPECT_FALSE(real.readFile(dir / "absent", {}));

    // A sparse 8 GiB file is refused from its size alone, without reading it.
    const fs::path huge = dir / "huge";
    test::writeTextFile(huge, "");
    fs::resize_file(huge, std::uintmax_t(8) << 30);
    EXPECT_EQ(errnoOf([&] { real.readFile(huge, {.maxBytes = 1 << 20, .uncached = false}); }), EFBIG);
}

TEST(PlatformFileSystem, WholeReadsReturnExactlyTheBytesFromWhereTheyStart) {
    auto& real = platform::FileSystem::real();
    test::TempDir dir;
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // Multiplying by 131 alone would repeat every 256 bytes. The added i / 4099 shifts the pattern
    // by one every 4099 bytes, so a block read twice or put in the wrong place shows up. The 17
    // extra bytes make the last part an uneven one.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char((i * 131 + i / 4099) & 0xFF);
    real.writeDurably(dir / "large", bytesOf(content));
    EXPECT_EQ(contentOf(real, dir / "large"), content);
    real.writeDurably(dir / "empty", bytesOf(""));
    EXPECT_EQ(contentOf(real, dir / "empty"), "");

    // A descriptor already moved on gives the rest of the file only, however large it is.
    const int fd = ::open((dir / "large").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
    // Reading starts at the descriptor's own position, so the first 1000 bytes must be missing
    // from the result.
    const auto rest = platform::readAll(fd);
    ::close(fd);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), content.substr(1000));

    // Files whose recorded size says nothing of their content are read to their end.
    const auto status = real.readFile("/proc/self/status", {});
    ASSERT_TRUE(status);
    EXPECT_NE(std::string(status->begin(), status->end()).find("Pid:"), std::string::npos);
}

// A read of data used once drops from the page cache what it brought in, and only that: pages
// that other readers had cached stay where they were.
TEST(PlatformFileSystem, UncachedReadsDropOnlyThePagesTheyBroughtIn) {
    auto& real = platform::FileSystem::real();
    test::TempDir dir;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = 64;
    std::string content(pages * page, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char((i * 7 + i / 977) & 0xFF);
    const fs::path file = dir / "chunk";
    real.writeDurably(file, bytesOf(content));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Another reader's, reading only what it asks for.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    // The mapping exists only so that mincore can be asked about the file's pages. Nothing may
    // read through it, because a page fault would itself bring pages in and spoil the counts.
    void* map = ::mmap(nullptr, content.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto residentPages = [&] {
        std::vector<unsigned char> resident(pages);
        EXPECT_EQ(::mincore(map, content.size(), resident.data()), 0);
        // Only the lowest bit of each byte tells whether the page is resident; the other bits have
        // no defined meaning.
        return std::size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char p) { return p & 1; }));
    };
    // Empties the cache for this file, then reads the first count pages, so each case starts from
    // a known state. Dropping works only on pages already written to disk, which is why the file
    // was written durably.
    const auto cacheFirst = [&](std::size_t count) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        std::string into(count * page, '\0');
        ASSERT_EQ(::pread(fd, into.data(), into.size(), 0), ssize_t(into.size()));
    };
    const auto readUncached = [&] {
        const auto read = real.readFile(file, {.uncached = true});
        return read ? std::string(read->begin(), read->end()) : std::string();
    };
    cacheFirst(0);
    // Where the cache is the only home of the data, as on tmpfs, pages cannot be dropped and the
    // counts below would mean nothing.
    if (residentPages() != 0) {
        ::munmap(map, content.size());
        ::close(fd);
        GTEST_SKIP() << "this file system keeps every page in memory";
    }

    const struct {
        std::size_t cachedBefore;
        std::size_t cachedAfter;
    } cases[] = {{0, 0}, {pages, pages}, {pages / 2, pages / 2}, {1, 1}};
    // With one page cached beforehand, the read brings in the other 63 and must drop just those,
    // leaving 1. With all 64 cached it brings in none and must leave all 64.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cachedBefore) + " pages cached before");
        cacheFirst(c.cachedBefore);
        EXPECT_EQ(residentPages(), c.cachedBefore);
        EXPECT_EQ(readUncached(), content);
        EXPECT_EQ(residentPages(), c.cachedAfter);
    }
    ::munmap(map, content.size());
    ::close(fd);
}

TEST(PlatformFileSystem, RenameNoReplaceNeverReplaces) {
    auto& real = platform::FileSystem::real();
    test::TempDir dir;
    real.writeDurably(dir / "a", bytesOf("a"));
    real.writeDurably(dir / "b", bytesOf("b"));
    // The refusal must also leave the source alone: the next rename still finds a and moves it to
    // c.
    EXPECT_FALSE(real.renameNoReplace(dir / "a", dir / "b"));
    EXPECT_EQ(contentOf(real, dir / "b"), "b");
    EXPECT_TRUE(real.renameNoReplace(dir / "a", dir / "c"));
    EXPECT_FALSE(real.exists(dir / "a"));
    EXPECT_TRUE(real.remove(dir / "c"));
    EXPECT_FALSE(real.remove(dir / "c"));
}

// Below a folder root every call does its work when no link stands in the way, and when one does,
// wherever it points and whoever put it there, fails with ELOOP naming the link and changes
// nothing: neither where the link points nor the link.
TEST(PlatformFileSystem, CallsBelowARootNeverPassThroughALink) {
    auto& real = platform::FileSystem::real();
    test::TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "sub");
    real.writeDurably(outside / "sub/old", bytesOf("old"));
    fs::create_directories(dir / "root/real/sub");
    // Two links with different dangers: away leads out of the root by an absolute path, near leads
    // to a folder inside it. Refusing near as well shows that the rule is about links as such, not
    // about leaving the root.
    fs::create_directory_symlink(outside, dir / "root/away");
    fs::create_directory_symlink("real", dir / "root/near");
    const platform::FolderRoot root(dir / "root");

    // Through a folder that is real, everything works.
    EXPECT_TRUE(real.createFoldersBelow(root, "real/sub/new/deeper", 0750));
    EXPECT_EQ(modeOf(dir / "root/real/sub/new/deeper"), 0750u);
    EXPECT_FALSE(real.createFoldersBelow(root, "real/sub/new", 0700));
    // Its parent already there, a folder is made in one step, with exactly its mode all the same.
    EXPECT_TRUE(real.createFoldersBelow(root, "real/sub/new/open", 0777));
    EXPECT_EQ(modeOf(dir / "root/real/sub/new/open"), 0777u);
    auto file = real.createFileBelow(root, "real/sub/f", 0640);
    file->write(bytesOf("data"));
    file->close();
    EXPECT_EQ(modeOf(dir / "root/real/sub/f"), 0640u);
    EXPECT_TRUE(real.renameNoReplaceBelow(root, "real/sub/f", "real/g"));
    // The target name is taken even when it is the source itself, so this answers false.
    EXPECT_FALSE(real.renameNoReplaceBelow(root, "real/g", "real/g"));
    real.createSymlinkBelow(root, "real/link", "/anywhere/at/all");
    EXPECT_EQ(fs::read_symlink(dir / "root/real/link"), "/anywhere/at/all");
    EXPECT_TRUE(real.statusBelow(root, "real/link")->isSymlink);
    EXPECT_FALSE(real.statusBelow(root, "real/missing/x"));
    const auto entries = real.listFolderBelow(root, "real");
    EXPECT_EQ(entries.size(), 3u);  // g, link, sub
    EXPECT_TRUE(root.setFolderTimeAndMode("real/sub", std::chrono::system_clock::from_time_t(1'500'000'000), 0700));
    EXPECT_EQ(modeOf(dir / "root/real/sub"), 0700u);
    // A link as the last name gives false from this call, whereas the table below expects ELOOP
    // when the link stands earlier in the path.
    EXPECT_FALSE(root.setFolderTimeAndMode("real/link", std::chrono::system_clock::from_time_t(1), 0777));
    EXPECT_TRUE(real.removeBelow(root, "real/g"));
    EXPECT_FALSE(real.removeBelow(root, "real/g"));
    // A parent step is refused as an invalid argument, since it could climb out of the root
    // without any link.
    EXPECT_EQ(errnoOf([&] { real.createFoldersBelow(root, "../escape", 0755); }), EINVAL);

    // Names are sorted because directory iteration has no fixed order. Time and mode are kept
    // separately, as a changed folder time or mode would not show in the list of names.
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(outside)) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }();
    const auto outsideTime = fs::last_write_time(outside / "sub");
    const unsigned outsideMode = modeOf(outside / "sub");
    for (const std::string& link : {std::string("away"), std::string("near")}) {
        const struct {
            const char* name;
            std::function<void()> call;
        } calls[] = {
            {"create a file", [&] { real.createFileBelow(root, link + "/sub/new", 0600); }},
            {"create folders", [&] { real.createFoldersBelow(root, link + "/sub/made", 0755); }},
            {"the link itself as a folder", [&] { real.createFoldersBelow(root, link, 0755); }},
            {"rename into", [&] { real.renameBelow(root, "real/sub/new", link + "/sub/old"); }},
            {"rename out of", [&] { real.renameBelow(root, link + "/sub/old", "real/taken"); }},
            {"remove", [&] { real.removeBelow(root, link + "/sub/old"); }},
            {"make a link", [&] { real.createSymlinkBelow(root, link + "/sub/l", "x"); }},
            {"status", [&] { real.statusBelow(root, link + "/sub/old"); }},
            {"list", [&] { real.listFolderBelow(root, link + "/sub"); }},
            {"times and mode", [&] { root.setFolderTimeAndMode(link + "/sub", {}, 0700); }},
        };
        // None of these calls may change anything, so the order of the table does not matter and
        // each entry meets the same tree.
        for (const auto& c : calls) {
            SCOPED_TRACE(link + ": " + c.name);
            try {
                c.call();
                ADD_FAILURE() << "went through";
            } catch (const fs::filesystem_error& e) {
                EXPECT_EQ(e.code().value(), ELOOP);
                // The error names the link, not the path asked for: a call on away/sub/old must
                // report root/away.
                EXPECT_EQ(e.path1(), dir / "root" / link);
            }
        }
    }
    std::vector<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) after.push_back(entry.path().string());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(contentOf(real, outside / "sub/old"), "old");
    EXPECT_EQ(fs::last_write_time(outside / "sub"), outsideTime);
    EXPECT_EQ(modeOf(outside / "sub"), outsideMode);
    EXPECT_TRUE(fs::is_symlink(dir / "root/away"));
}

TEST(FaultInjectingFileSystem, FailsTheChosenCallAndKeepsTheOldFile) {
    test::TempDir dir;
    test::FaultInjectingFileSystem faulty;
    const fs::path file = dir / "settings.json";
    faulty.writeDurably(file, bytesOf("old"));

    const struct {
        test::FaultInjectingFileSystem::Call call;
        int err;
    } cases[] = {
        {test::FaultInjectingFileSystem::Call::write, ENOSPC},
        {test::FaultInjectingFileSystem::Call::sync, EIO},
        {test::FaultInjectingFileSystem::Call::rename, EDQUOT},
        {test::FaultInjectingFileSystem::Call::createFile, EIO},
    };
    // The faults strike at different stages: createFile before there is a temporary file, write
    // and sync while it is being filled, rename when it is complete. At each stage the old content
    // must survive and the temporary must be gone.
    for (const auto& c : cases) {
        faulty.failNth(c.call, 1, c.err);
        EXPECT_EQ(errnoOf([&] { faulty.writeDurably(file, bytesOf("new")); }), c.err);
        EXPECT_EQ(contentOf(faulty, file), "old");
        EXPECT_EQ(faulty.listFolder(dir.path()).size(), 1u) << "a temporary file was left";
        faulty.clearFaults();
    }
    // The list of failed paths outlives clearFaults, so it holds one entry for each of the four
    // cases.
    EXPECT_EQ(faulty.failedPaths().size(), std::size(cases));

    // Only the n-th matching call fails, or every one from it on.
    faulty.failNth(test::FaultInjectingFileSystem::Call::write, 2, EIO, false, "other");
    // The filter counts only writes matching other: this one is the first, the write to
    // settings.json is skipped, other-2 is the second and fails, and other-3 passes because the
    // fault was for that one call.
    faulty.writeDurably(dir / "other-1", bytesOf("1"));
    faulty.writeDurably(file, bytesOf("not counted"));
    EXPECT_EQ(errnoOf([&] { faulty.writeDurably(dir / "other-2", bytesOf("2")); }), EIO);
    faulty.writeDurably(dir / "other-3", bytesOf("3"));
    faulty.failNth(test::FaultInjectingFileSystem::Call::write, 1, ENOSPC, true);
    // With the repeat flag set, the fault stays in force like a full disk, so all three attempts
    // fail and not just the first.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(errnoOf([&] { faulty.writeDurably(file, bytesOf("full")); }), ENOSPC);
}

TEST(FaultInjectingFileSystem, CrashLosesWhatWasNotDurable) {
    test::TempDir dir;
    test::FaultInjectingFileSystem faulty;
    const fs::path folder = dir / "vault";
    faulty.createFolders(folder, 0700);
    // Makes the name vault itself durable. Without this sync the crash could take the whole
    // folder, along with the files that are meant to survive in it.
    faulty.syncFolder(dir.path());
    faulty.writeDurably(folder / "durable", bytesOf("kept whole"));
    faulty.writeDurably(folder / "replaced", bytesOf("old version"));

    // Written and closed but never synced.
    auto loose = faulty.createFile(folder / "loose", 0600);
    loose->write(bytesOf("gone"));
    loose->close();
    // Synced data under a name that was never made durable.
    auto unnamed = faulty.createFile(folder / "unnamed.part", 0600);
    unnamed->write(bytesOf("data"));
    unnamed->sync();
    unnamed->close();
    // Syncing a file secures its data but not its name; the name would need a sync of the folder
    // after the rename.
    faulty.rename(folder / "unnamed.part", folder / "named");
    // A replacement whose rename was not synced.
    auto next = faulty.createFile(folder / "replaced.part", 0600);
    next->write(bytesOf("new version"));
    next->sync();
    next->close();
    faulty.rename(folder / "replaced.part", folder / "replaced");
    faulty.createFolders(folder / "sub", 0700);

    faulty.simulateCrash();
    EXPECT_EQ(contentOf(faulty, folder / "durable"), "kept whole");
    // The unsynced rename is undone as a whole, so the name leads back to the old version rather
    // than to nothing or to a mixture.
    EXPECT_EQ(contentOf(faulty, folder / "replaced"), "old version");
    EXPECT_FALSE(faulty.exists(folder / "loose"));
    EXPECT_FALSE(faulty.exists(folder / "named"));
    EXPECT_FALSE(faulty.exists(folder / "sub"));

    // After a file-system sync nothing is lost; data written after it is cut off again.
    auto later = faulty.createFile(folder / "later", 0600);
    later->write(bytesOf("synced part"));
    // Covers the content and the name of a file that is still open. The crash then keeps the 11
    // bytes written so far and cuts off the 9 that follow.
    faulty.syncFileSystem(folder);
    later->write(bytesOf(" and more"));
    later->close();
    faulty.simulateCrash();
    EXPECT_EQ(contentOf(faulty, folder / "later"), "synced part");
}
