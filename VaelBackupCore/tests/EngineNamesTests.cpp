/*
 * Checks the static BackupEngine helpers that turn plain inputs into names and records: snapshot
 * IDs from an instant and a UUID, root names from source paths, scanned entries from items on
 * disk, and warnings from a path and an error text. The tests call the helpers directly, with no
 * engine object and no vault. The scan tests share a fixture that owns a temporary directory and
 * passes a fixed relative path and root index.
 */
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ctime>
#include <regex>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so the text must be a valid instant in whole
// seconds; callers add fractions themselves.
Date at(const char* iso) { return *IsoDate::parseSeconds(iso); }

TEST(SnapshotID, IsTheUtcInstantAndSixLowerCaseHexDigitsOfAnUpperCaseUuid) {
    const Uuid uuid = *Uuid::parse("ABCDEF12-3456-4789-8ABC-DEF012345678");
    // The 999 ms are cut off, not rounded up: 05:06:07.999 still gives 050607.
    EXPECT_EQ(BackupEngine::makeSnapshotID(at("2026-03-04T05:06:07Z") + 999ms, uuid), "20260304-050607-abcdef");
    EXPECT_EQ(BackupEngine::makeSnapshotID(at("1999-12-31T23:59:59Z"), uuid), "19991231-235959-abcdef");
}

TEST(SnapshotID, IgnoresTheLocalTimeZoneAndVariesOnlyInItsSuffix) {
    // 22:30 UTC is already 07:30 on 2 July in Tokyo and still 15:30 in Los Angeles, so any use of
    // local time would change the ID.
    const Date instant = at("2026-07-01T22:30:00Z");
    const std::regex form("20260701-223000-[0-9a-f]{6}");
    std::vector<std::string> ids;
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles"}) {
        test::ScopedEnv tz("TZ", zone);
        ::tzset();
        ids.push_back(BackupEngine::makeSnapshotID(instant));
        EXPECT_TRUE(std::regex_match(ids.back(), form)) << ids.back();
    }
    ::tzset();
    EXPECT_TRUE(ids[0] != ids[1] || ids[1] != ids[2]);  // 3 equal random suffixes: 1 in 2^48
    // The time comes first and has a fixed width, so text order is time order whatever the
    // suffixes are: 223000 sorts before 223001.
    EXPECT_LT(BackupEngine::makeSnapshotID(instant), BackupEngine::makeSnapshotID(instant + 1s));
}

TEST(RootNames, NamesEverySourceDistinctly) {
    test::TestHome home;
    const std::string homeName = home.home().filename().string();
    using Names = std::vector<std::string>;
    // Order decides who keeps a plain name; a later duplicate takes the first free number from 2
    // up. With Photos-2 handed out first, the second Photos becomes Photos-3, while a Photos-2
    // that comes last becomes Photos-2-2. Names differing only in case count as distinct.
    struct Case {
        Names paths;
        Names names;
    } cases[] = {
        {{}, {}},
        {{"~/Documents", "/Volumes/x/Documents", "/srv/Documents/"}, {"Documents", "Documents-2", "Documents-3"}},
        {{"/a/b/"}, {"b"}},
        {{"/a/b//", "/a/./c/", "/a/d/../e"}, {"b", "c", "e"}},
        {{"~/x/.."}, {homeName}},
        {{"~"}, {homeName}},
        {{"/", "", ".", "..", "/a/.."}, {"Root", "Root-2", "Root-3", "Root-4", "Root-5"}},
        {{"relative/dir"}, {"dir"}},
        // A source named like a suffixed name never takes a name already handed out.
        {{"/p/Photos", "/q/Photos", "/r/Photos-2"}, {"Photos", "Photos-2", "Photos-2-2"}},
        {{"/r/Photos-2", "/p/Photos", "/q/Photos"}, {"Photos-2", "Photos", "Photos-3"}},
        {{"/p/photos", "/q/Photos"}, {"photos", "Photos"}},
        {{std::string("/p/a\0b", 6)}, {"ab"}},
        {{"~user/x"}, {"x"}},
    };
    for (const auto& c : cases) {
        const Names names = BackupEngine::uniqueRootNames(c.paths);
        EXPECT_EQ(names, c.names) << (c.paths.empty() ? "(none)" : c.paths.front());
        // The explicit length 2 keeps the NUL in the search set; without it the string would end
        // there and only slashes would be looked for.
        for (const auto& n : names) EXPECT_EQ(n.find_first_of(std::string("/\0", 2)), std::string::npos) << n;
    }
}

class ScannedEntries : public ::testing::Test {
protected:
    // An empty result means the item gets no entry, as for a pipe, a socket or a missing path.
    std::optional<ScannedEntry> build(const fs::path& p) { return BackupEngine::buildScannedEntry(p, "R/x", 3); }
    test::TempDir dir{"vael-scan"};
};

TEST_F(ScannedEntries, DescribesFilesWithEveryModeBitTheirOwnersAndNanosecondTimes) {
    const fs::path file = dir / "tool";
    test::writeTextFile(file, "12345");
    // The leading 4 is the set-user-ID bit. It is set after the write because writing to a file
    // can clear it.
    ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
    // UTIME_OMIT leaves the access time alone. The odd nanoseconds make any rounding of the
    // modification time show.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'123, 456'789'012}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    // Owner, group and inode depend on the machine, so the expected values are read from the file.
    struct stat st {};
    ::lstat(file.c_str(), &st);

    const auto entry = build(file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->fullURL, file);
    EXPECT_EQ(entry->relativePath, "R/x");
    EXPECT_EQ(entry->sourceRootIndex, 3);
    EXPECT_EQ(entry->kind, BackupEntryKind::file);
    EXPECT_EQ(entry->sizeBytes, 5);
    EXPECT_EQ(entry->posixPermissions, 04755);
    EXPECT_EQ(entry->ownerID, st.st_uid);
    EXPECT_EQ(entry->groupID, st.st_gid);
    EXPECT_EQ(entry->inode, std::uint64_t(st.st_ino));
    EXPECT_EQ(entry->modifiedAt, Date{} + 1'700'000'123s + 456'789'012ns);
    EXPECT_EQ(entry->symlinkTarget, std::nullopt);
}

TEST_F(ScannedEntries, FoldersLinksAndWhatIsSkipped) {
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    test::writeTextFile(folder / "big", std::string(1000, 'x'));
    const auto dirEntry = build(folder);
    ASSERT_TRUE(dirEntry);
    EXPECT_EQ(dirEntry->kind, BackupEntryKind::directory);
    // The 1000 bytes inside belong to the file, not to the folder holding it.
    EXPECT_EQ(dirEntry->sizeBytes, 0);

    const fs::path dangling = dir / "dangling";
    fs::create_symlink("../nowhere/at all", dangling);
    const auto link = build(dangling);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, BackupEntryKind::symlink);
    EXPECT_EQ(link->sizeBytes, 0);
    // The link text is kept exactly as written, with its relative part and space, though it leads
    // nowhere.
    EXPECT_EQ(link->symlinkTarget, "../nowhere/at all");

    const fs::path toFolder = dir / "to-folder";
    fs::create_directory_symlink(folder, toFolder);
    EXPECT_EQ(build(toFolder)->kind, BackupEntryKind::symlink);

    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(build(fifo), std::nullopt);

    const fs::path socketPath = dir / "sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, so the temporary directory's path must be short enough to
    // fit.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(build(socketPath), std::nullopt);
    ::close(fd);

    EXPECT_EQ(build(dir / "missing"), std::nullopt);
}

TEST(WalkErrorWarning, NamesTheItemAndTheError) {
    EXPECT_EQ(BackupEngine::walkErrorWarning("/src/private", "Permission denied"), "private: Permission denied");
    EXPECT_EQ(BackupEngine::walkErrorWarning("/src/private/", "Permission denied"), "private: Permission denied");
}

}  // namespace
}  // namespace vael
