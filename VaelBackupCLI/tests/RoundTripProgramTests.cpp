// A real folder backed up by the built program and restored by it, compared with the source item
// by item: bytes, every mode bit, times to the nanosecond (folders included), names and link
// targets to the byte, and attributes. Between two runs one file's mode and another's attribute
// change, and the restore, run as a user who is not root, must bring back what the second run saw,
// private, read-only and shared folders included. Set-id bits come back only with the owner or
// group they name, and each one left off is named.

#include "CLIProgramRunner.hpp"

#include "Platform/ExtendedAttributes.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

using namespace vael;
using namespace vael::test;

namespace {

namespace fs = std::filesystem;

class RoundTripProgram : public CLIProgram {
protected:
    // What a comparison looks at of one item, links not followed.
    struct Item {
        char kind = '?';  // 'f' file, 'd' folder, 'l' link
        unsigned mode = 0;
        std::int64_t modified = 0;  // nanoseconds
        std::string content;        // a file's bytes or a link's target
        std::optional<std::string> tag;

        bool operator==(const Item&) const = default;
    };

    static std::optional<std::string> tagOf(const fs::path& path) {
        const auto value = platform::ExtendedAttributes::system().value(path, "tag", 256);
        if (!value) return std::nullopt;
        return std::string(value->begin(), value->end());
    }

    static bool setTag(const fs::path& path, std::string_view value) {
        return platform::ExtendedAttributes::system().setValue(
            path, "tag", std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    }

    static void setTime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
        const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    // Every item below `root` (the root included, as "."), links not followed.
    static std::map<std::string, Item> itemsBelow(const fs::path& root) {
        std::map<std::string, Item> items;
        const auto describe = [](const fs::path& path) {
            struct stat st {};
            EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
            Item item;
            item.mode = st.st_mode & 07777;
            item.modified = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            if (S_ISLNK(st.st_mode)) {
                item.kind = 'l';
                item.mode = 0;  // a link's own mode means nothing on Linux
                item.modified = 0;
                item.content = fs::read_symlink(path).string();
            } else if (S_ISDIR(st.st_mode)) {
                item.kind = 'd';
            } else {
                item.kind = 'f';
                item.content = readTextFile(path);
            }
            if (!S_ISLNK(st.st_mode)) item.tag = tagOf(path);
            return item;
        };
        items["."] = describe(root);
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            items[it->path().lexically_relative(root).string()] = describe(it->path());
        return items;
    }

    BackupPlan plan() const {
        BackupPlan p;
        p.id = *Uuid::parse("D0C5D0C5-0000-4000-8000-0000000000F1");
        p.name = "Round trip";
        p.sourcePaths = {source_.string()};
        p.destination.kind = BackupDestinationKind::localFolder;
        p.destination.localPath = (dir_ / "vault").string();
        p.encryptionEnabled = false;
        p.exclusionPresets.clear();
        return p;
    }

    // Runs the restore as a user who is not root when the test runs as root, so modes that keep
    // the owner out count as they would for a user; otherwise as the user the test runs as.
    ProgramResult restoreAsUser(const fs::path& to) {
        if (::geteuid() != 0) return run({"restore", "--to", to.string()});
        // The program reads its plans and the vault and writes its log as that user.
        const auto giveAway = [](const fs::path& path) {
            EXPECT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
        };
        fs::permissions(dir_.path(), fs::perms(0755));
        for (const fs::path& owned : {home_, dir_ / "vault"}) {
            giveAway(owned);
            for (const auto& entry : fs::recursive_directory_iterator(owned)) giveAway(entry.path());
        }
        fs::create_directory(to);
        giveAway(to);
        return run({"--reuid=65534", "--regid=65534", "--clear-groups", VAEL_CLI_PROGRAM, "restore", "--to", to.string()},
                   "/usr/bin/setpriv");
    }

    fs::path source_ = dir_ / "src";
};

}  // namespace

TEST_F(RoundTripProgram, ARestoreBringsBackWhatTheLastRunSawFolderTimesAndLinksIncluded) {
    const fs::path outside = dir_ / "outside";
    writeTextFile(outside / "kept-out.txt", "not part of the backup");
    writeTextFile(source_ / "secret.txt", "a secret");
    writeTextFile(source_ / "notes.txt", "notes");
    writeTextFile(source_ / "private/key", "key");
    writeTextFile(source_ / "readonly/a.txt", "read only a");
    writeTextFile(source_ / "readonly/sub/b.txt", "read only b");
    fs::create_directories(source_ / "empty");
    fs::create_symlink("/usr/share", source_ / "absolute");
    fs::create_symlink("../secret.txt", source_ / "private/up");
    fs::create_symlink("nowhere/at/all", source_ / "dangling");
    fs::create_directory_symlink(outside, source_ / "outside-folder");
    writeTextFile(source_ / "caf\xE9.txt", "a name in Latin-1");
    writeTextFile(source_ / "old\xFF/inside.txt", "in a folder named in another encoding");
    fs::create_symlink("target\xC3", source_ / "bad-target");
    writeTextFile(source_ / "shared/mine.txt", "in a folder anyone may write to");
    const bool tags = setTag(source_ / "notes.txt", "first");
    fs::permissions(source_ / "secret.txt", fs::perms(0644));
    fs::permissions(source_ / "readonly/a.txt", fs::perms(0444));
    // Times well before the runs, deepest first, with the modes that keep the owner out last.
    std::int64_t time = 1'600'000'000;
    // A different part of a second each: none of them whole.
    long nanoseconds = 1;
    const auto nextNanoseconds = [&] { return nanoseconds = (nanoseconds * 7 + 123'457) % 1'000'000'000; };
    for (const char* file : {"secret.txt", "notes.txt", "private/key", "readonly/a.txt", "readonly/sub/b.txt",
                             "caf\xE9.txt", "old\xFF/inside.txt", "shared/mine.txt"})
        setTime(source_ / file, time += 3600, nextNanoseconds());
    for (const char* folder : {"readonly/sub", "readonly", "private", "empty", "old\xFF", "shared", ""})
        setTime(source_ / folder, time += 3600, nextNanoseconds());
    fs::permissions(source_ / "shared", fs::perms(01777));
    fs::permissions(source_ / "readonly/sub", fs::perms(0555));
    fs::permissions(source_ / "readonly", fs::perms(0555));
    fs::permissions(source_ / "private", fs::perms(0700));
    BackupConfigStore(home_ / ".local/share/VaelBackup").savePlans({plan()});

    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the status changes: size, inode and time stay, so the next run reuses the chunks.
    fs::permissions(source_ / "secret.txt", fs::perms(0600));
    if (tags) {
        ASSERT_TRUE(setTag(source_ / "notes.txt", "second"));
    }
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;

    const fs::path restored = dir_ / "restored";
    r = restoreAsUser(restored);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto expected = itemsBelow(source_);
    const auto got = itemsBelow(restored / "src");
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [path, item] : expected) {
        SCOPED_TRACE(path);
        if (!got.contains(path)) {
            ADD_FAILURE() << "not restored";
            continue;
        }
        EXPECT_EQ(got.at(path).kind, item.kind);
        EXPECT_EQ(got.at(path).mode, item.mode) << std::oct << got.at(path).mode << " instead of " << item.mode;
        EXPECT_EQ(got.at(path).modified, item.modified);
        EXPECT_EQ(got.at(path).content, item.content);
        EXPECT_EQ(got.at(path).tag, item.tag);
    }
    EXPECT_EQ(got.at("secret.txt").mode, 0600u);
    if (tags) {
        EXPECT_EQ(got.at("notes.txt").tag, "second");
    }
    EXPECT_EQ(readTextFile(outside / "kept-out.txt"), "not part of the backup");
    EXPECT_EQ(fs::read_symlink(restored / "src/outside-folder"), outside);

    // Open again so the folders can be cleaned up.
    for (const char* folder : {"readonly", "readonly/sub"}) {
        fs::permissions(source_ / folder, fs::perms(0755));
        fs::permissions(restored / "src" / folder, fs::perms(0755));
    }
}

// A set-id bit runs a program as the owner or group it was set with, so it comes back only with
// that owner or group: root restores them whole, owners included; a user who may not give them
// gets the rest of the mode, sticky bit included, and a line on standard error for each bit left
// off. The restore still succeeds: every file is there.
TEST_F(RoundTripProgram, SetIdBitsComeBackOnlyWithTheOwnersTheyName) {
    const bool root = ::geteuid() == 0;
    // Root gives the items a group no user here is in; a user, their own.
    const gid_t group = root ? 4242 : ::getegid();
    writeTextFile(source_ / "tool", "runs as its owner");
    writeTextFile(source_ / "group-tool", "runs as its group");
    writeTextFile(source_ / "team/plan.txt", "shared by a group");
    fs::create_directories(source_ / "drop");
    for (const char* item : {"group-tool", "team"}) ASSERT_EQ(::chown((source_ / item).c_str(), -1, group), 0);
    fs::permissions(source_ / "tool", fs::perms(04755));
    fs::permissions(source_ / "group-tool", fs::perms(02755));
    fs::permissions(source_ / "team", fs::perms(02775));
    fs::permissions(source_ / "drop", fs::perms(01777));
    BackupConfigStore(home_ / ".local/share/VaelBackup").savePlans({plan()});
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;

    const auto statOf = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    };
    const struct {
        const char* item;
        unsigned mode;
        unsigned asAnotherUser;  // restored by a user who is neither the owner nor in the group
    } items[] = {{"tool", 04755, 0755}, {"group-tool", 02755, 0755}, {"team", 02775, 0775}, {"drop", 01777, 01777}};

    r = run({"restore", "--to", (dir_ / "as-owner").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& expected : items) {
        SCOPED_TRACE(expected.item);
        const struct stat source = statOf(source_ / expected.item);
        const struct stat got = statOf(dir_ / "as-owner/src" / expected.item);
        EXPECT_EQ(got.st_mode & 07777, expected.mode) << std::oct << (got.st_mode & 07777);
        EXPECT_EQ(got.st_uid, source.st_uid);
        EXPECT_EQ(got.st_gid, source.st_gid);
    }
    if (!root) return;  // no other user to restore as

    r = restoreAsUser(dir_ / "as-another-user");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "NOTE: 3 items were restored without some of their permission bits:\n"
                     "  src/team: setgid bit left off: it does not belong to group 4242, as it did\n"
                     "  src/group-tool: setgid bit left off: it does not belong to group 4242, as it did\n"
                     "  src/tool: setuid bit left off: it does not belong to user 0, as it did\n");
    for (const auto& expected : items) {
        SCOPED_TRACE(expected.item);
        const struct stat got = statOf(dir_ / "as-another-user/src" / expected.item);
        EXPECT_EQ(got.st_mode & 07777, expected.asAnotherUser) << std::oct << (got.st_mode & 07777);
        EXPECT_EQ(got.st_uid, 65534u);
    }
}
