/*
 * Checks how extended attributes are captured, filtered and restored, and how ignore files become
 * exclusion patterns. The attribute tests first work on real files, reading and writing raw names
 * through system calls so that the helper's results are judged independently of the helper. Size
 * limits and refused writes then go through an in-memory layer passed as the last argument. The
 * ignore tests write files into a temporary folder, load patterns from them and finally feed those
 * patterns to the matcher.
 */
#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Engine/IgnoreFiles.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <map>

namespace vael {
namespace {

namespace fs = std::filesystem;
namespace meta = MacOSMetadataHelper;
using Bytes = std::vector<std::uint8_t>;

// --- Real attributes on the test folder's file system ---

std::optional<std::string> rawAttribute(const fs::path& item, const std::string& fullName) {
    // The first call asks only for the length, the second fetches the bytes. A missing attribute
    // gives nullopt while an empty one gives an empty string, and the tests depend on that
    // difference.
    const ssize_t size = ::lgetxattr(item.c_str(), fullName.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(std::size_t(size), '\0');
    if (::lgetxattr(item.c_str(), fullName.c_str(), value.data(), value.size()) != size) return std::nullopt;
    return value;
}

// The full name, namespace included, is passed on unchanged, and the l-variant acts on a link
// itself instead of its target.
bool setRaw(const fs::path& item, const std::string& fullName, const std::string& value) {
    return ::lsetxattr(item.c_str(), fullName.c_str(), value.data(), value.size(), 0) == 0;
}

// Skips its tests where user.* attributes cannot be written, since failures there would say
// nothing about the helper.
class RealAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir / "file.txt";
        test::writeTextFile(file, "content");
        // The probe has to be removed again after it succeeds, or captures of this file would list
        // it beside the attributes a test sets.
        if (!setRaw(file, "user.vael-probe", "x"))
            GTEST_SKIP() << "the file system of " << dir.path() << " refuses user.* attributes";
        ::lremovexattr(file.c_str(), "user.vael-probe");
    }
    test::TempDir dir{"vael-xattr"};
    fs::path file;
};

TEST_F(RealAttributes, CapturesTheUserNamespaceUnderBareNamesAndRestoresItThere) {
    ASSERT_TRUE(setRaw(file, "user.alpha", "hello"));
    ASSERT_TRUE(setRaw(file, "user.empty", ""));
    ASSERT_TRUE(setRaw(file, "user.com.apple.quarantine", "0081;"));
    // The result is not asserted because writing trusted.* needs privileges the test run may lack;
    // the expected capture is the same either way.
    setRaw(file, "trusted.vael", "root only");  // other namespaces are never captured
    const auto captured = meta::captureExtendedAttributes(file);
    ASSERT_TRUE(captured);
    // Names lose their "user." prefix and values become Base64, so "hello" turns into "aGVsbG8=".
    // The empty value is kept, while com.apple.quarantine is left out although it sits in the user
    // namespace.
    EXPECT_EQ(*captured, (meta::AttributeMap{{"alpha", "aGVsbG8="}, {"empty", ""}}));

    const fs::path copy = dir / "copy.txt";
    test::writeTextFile(copy, "content");
    EXPECT_EQ(meta::restoreExtendedAttributes(captured, copy), 2);
    EXPECT_EQ(rawAttribute(copy, "user.alpha"), "hello");
    EXPECT_EQ(rawAttribute(copy, "user.empty"), "");
    // Capturing the copy must give the same map, which proves the round trip loses nothing.
    EXPECT_EQ(meta::captureExtendedAttributes(copy), captured);
}

TEST_F(RealAttributes, ForgedNamesNeverLeaveTheUserNamespace) {
    // Names from a manifest are outside input; even for root they must not set capabilities,
    // trusted attributes or ACLs.
    const meta::AttributeMap forged = {
        {"security.capability", "AQAAAgAgAAAAAAAAAAAAAAAAAAA="},
        {"trusted.note", "eA=="},
        {"system.posix_acl_access", "AgAAAA=="},
        {"com.apple.quarantine", "eA=="},
        {"not-base64", "x y"},
        {"unpadded", "eA"},
        {"plain", "eA=="},
    };
    // Four of the seven entries land: the three with foreign prefixes, stored as ordinary user
    // attributes, and "plain". The quarantine name, the value with a space and the value lacking
    // its padding are rejected one by one without stopping the rest.
    EXPECT_EQ(meta::restoreExtendedAttributes(forged, file), 4);
    const std::map<std::string, std::size_t> landedSizes = {
        {"security.capability", 20}, {"trusted.note", 1}, {"system.posix_acl_access", 4}};
    for (const auto& [name, size] : landedSizes) {
        // The bare name must stay unset, because the forged prefix may only appear behind "user.".
        EXPECT_FALSE(rawAttribute(file, name)) << name;
        EXPECT_EQ(rawAttribute(file, "user." + name).value_or("?").size(), size) << name;
    }
    EXPECT_FALSE(rawAttribute(file, "user.com.apple.quarantine"));
    EXPECT_FALSE(rawAttribute(file, "user.not-base64"));
    EXPECT_FALSE(rawAttribute(file, "user.unpadded"));
    EXPECT_EQ(rawAttribute(file, "user.plain"), "x");
    EXPECT_EQ(meta::restoreExtendedAttributes(std::nullopt, file), 0);
    EXPECT_EQ(meta::restoreExtendedAttributes(meta::AttributeMap{}, file), 0);
}

TEST_F(RealAttributes, LinksAreNeverFollowed) {
    ASSERT_TRUE(setRaw(file, "user.alpha", "target's"));
    const fs::path link = dir / "link";
    fs::create_symlink(file, link);
    // The target carries user.alpha, so any result other than nullopt would mean the link had been
    // followed.
    EXPECT_EQ(meta::captureExtendedAttributes(link), std::nullopt);
    EXPECT_EQ(meta::restoreExtendedAttributes(meta::AttributeMap{{"alpha", "bGluaw=="}}, link), 0);
    EXPECT_FALSE(meta::setTimeMachineExcludeTag(link));
    EXPECT_FALSE(meta::hasTimeMachineExcludeTag(link));
    EXPECT_EQ(rawAttribute(file, "user.alpha"), "target's");
}

TEST_F(RealAttributes, TheExclusionTag) {
    EXPECT_FALSE(meta::hasTimeMachineExcludeTag(dir / "missing"));
    EXPECT_FALSE(meta::setTimeMachineExcludeTag(dir / "missing"));
    EXPECT_FALSE(meta::hasTimeMachineExcludeTag(file));
    ASSERT_TRUE(meta::setTimeMachineExcludeTag(file));
    EXPECT_TRUE(meta::hasTimeMachineExcludeTag(file));
    EXPECT_EQ(rawAttribute(file, "user.com.apple.metadata:com_apple_backup_excludeItem"), "com.apple.backupd");

    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    // The tag counts by its presence alone: an empty value is enough, and folders can carry it as
    // well as files.
    ASSERT_TRUE(setRaw(folder, "user.com.apple.metadata:com_apple_backup_excludeItem", ""));
    EXPECT_TRUE(meta::hasTimeMachineExcludeTag(folder));
}

TEST_F(RealAttributes, AFileWithoutAttributesCapturesNothing) {
    // A file with no attributes and a path that does not exist give the same nullopt, so callers
    // cannot tell them apart by this result.
    EXPECT_EQ(meta::captureExtendedAttributes(file), std::nullopt);
    EXPECT_EQ(meta::captureExtendedAttributes(dir / "missing"), std::nullopt);
}

// --- Limits, through a layer that reports what a real file system cannot hold ---

class FakeAttributes final : public platform::ExtendedAttributes {
public:
    std::vector<std::pair<std::string, Bytes>> listed;  // listing order
    // When set, replaces the computed list size without changing what names() returns, so a huge
    // list can be reported without building one.
    std::optional<std::size_t> listSizeOverride;
    std::vector<std::string> refusedNames;
    // Mutable because setValue is const in the interface but has to record what it accepted.
    mutable std::map<std::string, Bytes> written;

    std::optional<std::size_t> nameListSize(const fs::path&) const override {
        if (listSizeOverride) return listSizeOverride;
        std::size_t size = 0;
        // Six bytes per name stand for the "user." prefix and the terminating zero of the system's
        // list format; "a" therefore counts as 7.
        for (const auto& [name, value] : listed) size += name.size() + 6;
        return size;
    }
    std::optional<std::vector<std::string>> names(const fs::path&) const override {
        std::vector<std::string> out;
        for (const auto& [name, value] : listed) out.push_back(name);
        return out;
    }
    std::optional<std::size_t> valueSize(const fs::path&, std::string_view name) const override {
        for (const auto& [n, value] : listed)
            if (n == name) return value.size();
        return std::nullopt;
    }
    std::optional<Bytes> value(const fs::path&, std::string_view name, std::size_t capacity) const override {
        // A value larger than the caller's capacity yields nullopt, not a shortened copy.
        for (const auto& [n, value] : listed)
            if (n == name) return value.size() <= capacity ? std::optional(value) : std::nullopt;
        return std::nullopt;
    }
    bool setValue(const fs::path&, std::string_view name, std::span<const std::uint8_t> value) const override {
        if (std::find(refusedNames.begin(), refusedNames.end(), name) != refusedNames.end()) return false;
        written[std::string(name)] = Bytes(value.begin(), value.end());
        return true;
    }
};

Bytes filled(std::size_t size) { return Bytes(size, 'a'); }

// A nullopt capture and an empty map both come back as an empty list, so cases that keep nothing
// need no special handling.
std::vector<std::string> capturedNames(const FakeAttributes& layer) {
    std::vector<std::string> out;
    if (auto map = meta::captureExtendedAttributes("/item", layer))
        for (const auto& [name, value] : *map) out.push_back(name);
    return out;
}

TEST(AttributeCaptureLimits, SizesDecideWhatIsKept) {
    using Names = std::vector<std::string>;
    // A value over 64 KiB is skipped and the capture goes on, so "c" survives after "b". Passing
    // the total ends it: two values of 65,536 bytes reach exactly 131,072, the single byte of "c"
    // would exceed that, and even the empty "d" behind it is dropped.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> listed;
        Names kept;
    } cases[] = {
        {"only skipped names", {{"com.apple.quarantine", filled(4)}, {"com.apple.macl", filled(4)}}, {}},
        {"64 KiB is kept, one byte more is passed over",
         {{"a", filled(65'536)}, {"b", filled(65'537)}, {"c", filled(10)}},
         {"a", "c"}},
        {"128 KiB in total, then the capture ends",
         {{"a", filled(65'536)}, {"b", filled(65'536)}, {"c", filled(1)}, {"d", {}}},
         {"a", "b"}},
        {"empty values count nothing", {{"a", {}}, {"b", filled(65'536)}, {"c", filled(65'536)}}, {"a", "b", "c"}},
        {"names that are not UTF-8 are dropped", {{"ok", filled(1)}, {"bad\xFF", filled(1)}}, {"ok"}},
    };
    for (const auto& c : cases) {
        FakeAttributes layer;
        layer.listed = c.listed;
        EXPECT_EQ(capturedNames(layer), c.kept) << c.what;
    }
}

TEST(AttributeCaptureLimits, AnOversizedNameListCapturesNothing) {
    FakeAttributes layer;
    layer.listed = {{"a", filled(1)}};
    // One byte above 256 KiB rejects the whole list, although it holds just one small attribute;
    // exactly 262,144 is still accepted.
    layer.listSizeOverride = 262'145;
    EXPECT_EQ(meta::captureExtendedAttributes("/item", layer), std::nullopt);
    layer.listSizeOverride = 262'144;
    EXPECT_EQ(meta::captureExtendedAttributes("/item", layer), (meta::AttributeMap{{"a", "YQ=="}}));
}

TEST(AttributeCaptureLimits, ARefusedWriteDoesNotStopTheRest) {
    FakeAttributes layer;
    layer.refusedNames = {"b"};
    // The count covers successful writes only: "b" is refused, while "a" and the empty "c" are
    // stored.
    EXPECT_EQ(meta::restoreExtendedAttributes(meta::AttributeMap{{"a", "YQ=="}, {"b", "Yg=="}, {"c", ""}}, "/x", layer), 2);
    EXPECT_EQ(layer.written, (std::map<std::string, Bytes>{{"a", {'a'}}, {"c", {}}}));
}

// --- Ignore files ---

class IgnoreFiles : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& content) { test::writeTextFile(dir / name, content); }
    std::vector<std::string> load(std::string_view prefix = "", bool vael = true, bool git = true) {
        return meta::loadIgnorePatterns(dir.path(), prefix, vael, git);
    }
    test::TempDir dir{"vael-ignore"};
};

TEST_F(IgnoreFiles, TurnsLinesIntoPatterns) {
    // Besides \n and \r\n, lines end at \v, \f, U+0085, U+2028, U+2029 and a lone \r. The literals
    // are split after hex escapes because a following c, d or e would otherwise be read as another
    // hex digit.
    write(".vaelbackupignore",
          "# comment\n\n!keep.me\n  /node_modules/  \n*.tmp\r\nbuild/\r\n/\n\\#literal\nsub/dir\v"
          "a\fb\xC2\x85" "c\xE2\x80\xA8" "d\xE2\x80\xA9" "e\r");
    // Blanks are trimmed before the outer slashes, so "  /node_modules/  " becomes "node_modules".
    // Comments, negations and a bare "/" yield nothing, and the backslash in "\#literal" stays.
    EXPECT_EQ(load(), (std::vector<std::string>{"node_modules", "*.tmp", "build", "\\#literal", "sub/dir", "a", "b",
                                                "c", "d", "e"}));
    // The prefix is joined with a slash to each pattern, wildcards included.
    EXPECT_EQ(load("a/b", true, false),
              (std::vector<std::string>{"a/b/node_modules", "a/b/*.tmp", "a/b/build", "a/b/\\#literal", "a/b/sub/dir",
                                        "a/b/a", "a/b/b", "a/b/c", "a/b/d", "a/b/e"}));
}

TEST_F(IgnoreFiles, ReadsTheChosenFilesInOrderAndSkipsUnreadableOnes) {
    write(".gitignore", "\xEF\xBB\xBF" "from-git\n");
    write(".vaelbackupignore", "from-vael\n");
    // Patterns from .vaelbackupignore come first regardless of the order of writing, and a leading
    // byte order mark does not become part of the first pattern.
    EXPECT_EQ(load(), (std::vector<std::string>{"from-vael", "from-git"}));
    EXPECT_EQ(load("", false, true), std::vector<std::string>{"from-git"});
    EXPECT_EQ(load("", false, false), std::vector<std::string>{});

    // Invalid UTF-8 costs only the file that contains it; the other one is still read.
    write(".vaelbackupignore", "bad\xFF\xFE\n");
    EXPECT_EQ(load(), std::vector<std::string>{"from-git"});
    write(".gitignore", "# only\n!comments\n\n   \n/\n");
    EXPECT_EQ(load("", false, true), std::vector<std::string>{});
    EXPECT_EQ(meta::loadIgnorePatterns(dir / "missing", "", true, true), std::vector<std::string>{});
}

TEST_F(IgnoreFiles, FeedTheMatcherAsTheWalkUsesThem) {
    write(".gitignore", "build/\n# note\n!build/keep\n*.log\n");
    const BackupExclusionMatcher fromFolder(load("proj", false, true));
    EXPECT_TRUE(fromFolder.isExcluded("proj/build", "build"));
    EXPECT_TRUE(fromFolder.isExcluded("other/proj/build", "build"));  // fragments match anywhere
    // The prefix ties the pattern to its folder: "proj/build" does not match a plain "build".
    EXPECT_FALSE(fromFolder.isExcluded("build", "build"));
    EXPECT_TRUE(fromFolder.isExcluded("proj/deep/x.log", "x.log"));
    EXPECT_FALSE(fromFolder.isExcluded("x.log", "x.log"));

    // Without a prefix the same lines apply at any depth, as for an ignore file in the root.
    const BackupExclusionMatcher fromRoot(load("", false, true));
    EXPECT_TRUE(fromRoot.isExcluded("any/where/build", "build"));
    EXPECT_TRUE(fromRoot.isExcluded("x.log", "x.log"));
}

}  // namespace
}  // namespace vael
