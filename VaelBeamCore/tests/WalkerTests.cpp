/*
 * Checks the recursive folder walk and its path helpers against real temporary folders. The
 * fixture builds a tree on disk and walks it through a provider that forwards to the local one
 * while recording the listed folders. Tests compare both the returned files and that record, so a
 * walk that finds the right files but opens too many folders still fails. The last two tests need
 * no disk and run on plain path strings.
 */
#include "VaelBeamCore/Providers/LocalFileProvider.hpp"
#include "VaelBeamCore/Providers/RecursiveDirectoryWalker.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// Real listings of a local folder, counted, with a hook that runs before each one (to fail a
// chosen folder or to cancel mid-walk).
class ObservedProvider final : public BeamStorageProvider {
public:
    // Runs inside listDirectory, before the real listing; an exception thrown here takes the place
    // of the listing's result.
    std::function<void(const std::string&)> beforeListing;
    // Paths in the order they were asked for. Mutable because listDirectory is const in the
    // provider interface.
    mutable std::vector<std::string> listed;

    std::string displayName() const override { return local_.displayName(); }
    std::vector<BeamFileEntry> listDirectory(const std::string& path, std::stop_token stop) const override {
        // Recorded before the hook runs, so a listing that the hook fails or cancels still counts.
        listed.push_back(path);
        if (beforeListing) beforeListing(path);
        return local_.listDirectory(path, stop);
    }
    BeamDownloadResult downloadFile(const std::string& r, const fs::path& l, const BeamProgressCallback& p,
                                    std::stop_token s) const override {
        return local_.downloadFile(r, l, p, s);
    }
    void uploadFile(const fs::path& l, const std::string& r, const std::optional<std::string>& h,
                    const BeamProgressCallback& p, std::stop_token s) const override {
        local_.uploadFile(l, r, h, p, s);
    }
    void createDirectory(const std::string& p, std::stop_token s) const override { local_.createDirectory(p, s); }
    void deleteItem(const std::string& p, bool d, std::stop_token s) const override { local_.deleteItem(p, d, s); }
    void renameItem(const std::string& f, const std::string& t, bool d, std::stop_token s) const override {
        local_.renameItem(f, t, d, s);
    }
    void testConnection(std::stop_token s) const override { local_.testConnection(s); }

private:
    LocalFileProvider local_{"Observed"};
};

// Keeps the order of the nodes, so a comparison with the result checks sorting as well as content.
std::vector<std::string> relativePaths(const std::vector<RelativeFileNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.relativePath);
    return out;
}

// GoogleTest builds a new fixture for each test, so files, hook and recorded listings do not carry
// over from one test to the next.
class WalkerTest : public ::testing::Test {
protected:
    // The content is the relative path itself, which makes the size predictable: it equals the
    // length of the path.
    void file(const std::string& relative) {
        fs::create_directories((dir_ / relative).parent_path());
        test::writeTextFile(dir_ / relative, relative);
    }
    std::vector<std::string> walk(const std::vector<std::string>& patterns, std::int64_t maxDepth) {
        return relativePaths(RecursiveDirectoryWalker::collectFiles(root(), provider_, patterns, maxDepth));
    }
    std::string root() const { return dir_.path().string(); }

    // Declared first, so it is set up before the folder and the provider and torn down after them.
    test::TestHome home_;
    test::TempDir dir_;
    ObservedProvider provider_;
};

}  // namespace

TEST_F(WalkerTest, CollectsFilesDepthFirstSortedByRelativePath) {
    // The expected order puts file9 before file10, so digits compare as numbers, and sub before
    // Sub2 despite the capital. The hidden folder yields no file and is missing from the four
    // listings too.
    for (const char* f : {"file10.txt", "file9.txt", "sub/b.txt", "Sub2/deep/c.txt", "a.txt", ".hidden/x"}) file(f);
    const auto nodes = RecursiveDirectoryWalker::collectFiles(root(), provider_, {}, 12);
    EXPECT_EQ(relativePaths(nodes), (std::vector<std::string>{"a.txt", "file9.txt", "file10.txt", "sub/b.txt",
                                                              "Sub2/deep/c.txt"}));
    EXPECT_EQ(nodes[3].entry.path, (dir_.path() / "sub/b.txt").string());
    // "sub/b.txt" has nine characters, and file() wrote exactly those.
    EXPECT_EQ(nodes[3].entry.sizeBytes, 9);
    EXPECT_EQ(provider_.listed.size(), 4u);  // root, sub, Sub2, Sub2/deep
}

// The root has depth 0, so a limit of 1 reaches sub/b.txt but not sub/deeper/c.txt. A limit of -1
// forbids even listing the root. Limits of 2 and 12 give the same result because the tree ends at
// depth 2.
TEST_F(WalkerTest, FilesBelowTheDepthLimitAreLeftOut) {
    file("a.txt");
    file("sub/b.txt");
    file("sub/deeper/c.txt");

    const struct {
        std::int64_t maxDepth;
        std::vector<std::string> files;
        std::size_t listings;
    } cases[] = {
        {-1, {}, 0},
        {0, {"a.txt"}, 1},
        {1, {"a.txt", "sub/b.txt"}, 2},
        {2, {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}, 3},
        {12, {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxDepth);
        // The cases share one provider, so listings of the previous case would be added to this
        // count.
        provider_.listed.clear();
        EXPECT_EQ(walk({}, c.maxDepth), c.files);
        // A folder below the limit is never listed.
        EXPECT_EQ(provider_.listed.size(), c.listings);
    }
}

TEST_F(WalkerTest, ExclusionPatternsMatchNamesWithoutRegardToCase) {
    for (const char* f : {"App.LOG", "catalog", "thumbs.db", "sub/Thumbs.DB", "sub/keep.txt", "x.Tmp", "cache1",
                          "cache*", "node_modules/pkg/index.js", "report.tmp.bak"})
        file(f);
    // Surrounding white space is trimmed and the empty pattern excludes nothing. The whole name
    // must match: "*.tmp" drops x.Tmp but keeps report.tmp.bak, and "*.log" keeps catalog, which
    // has no dot. A star at the end is an ordinary character, so "cache*" removes the file of that
    // very name and keeps cache1.
    const std::vector<std::string> patterns{"*.log", "Thumbs.db", "  *.tmp \n", "", "cache*", "NODE_MODULES"};
    EXPECT_EQ(walk(patterns, 12), (std::vector<std::string>{"cache1", "catalog", "report.tmp.bak", "sub/keep.txt"}));
    // The excluded folder was never listed.
    for (const auto& path : provider_.listed) EXPECT_EQ(path.find("node_modules"), std::string::npos) << path;
}

TEST_F(WalkerTest, AFailedListingAnywhereFailsTheWholeWalk) {
    file("a.txt");
    file("sub/b.txt");
    provider_.beforeListing = [](const std::string& path) {
        // Matches the subfolder but not the root, so the walk has already listed a.txt when the
        // failure comes. The error must still reach the caller with its message unchanged instead
        // of a partial list.
        if (path.ends_with("/sub")) throw BeamError::remoteCommandFailed("sub: permission denied");
    };
    try {
        walk({}, 12);
        ADD_FAILURE() << "walk succeeded";
    } catch (const BeamError& e) {
        EXPECT_EQ(e.message(), "sub: permission denied");
    }
    // A missing folder is no failure: it lists as empty.
    EXPECT_TRUE(RecursiveDirectoryWalker::collectFiles(root() + "/missing", provider_, {}, 12).empty());
}

TEST_F(WalkerTest, CancellationIsNoticedBeforeEachListing) {
    file("a.txt");
    file("sub/b.txt");
    std::stop_source stop;
    // Stop is requested during the root's listing, after the walk has begun, so a check made just
    // once at the start would miss it.
    provider_.beforeListing = [&](const std::string&) { stop.request_stop(); };
    try {
        RecursiveDirectoryWalker::collectFiles(root(), provider_, {}, 12, stop.get_token());
        ADD_FAILURE() << "walk succeeded";
    } catch (const BeamError& e) {
        EXPECT_EQ(e.kind(), BeamError::Kind::cancelled);
    }
    // The root alone was listed: sub was still to come when the stop was requested.
    EXPECT_EQ(provider_.listed.size(), 1u);
}

// Folders come out by depth first and then in byte order, which puts "B" before "a" and both
// before "a/y", so creating them in sequence finds each parent in place. Leading and doubled
// slashes vanish and shared parents appear once. In "a//y/4/" the trailing slash is ignored: 4
// counts as the file, not as a folder.
TEST(WalkerPaths, RequiredParentDirectoriesComeParentsFirst) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> folders;
    };
    const std::vector<Case> cases = {
        {{"a/b/c.txt", "a/d.txt", "e.txt"}, {"a", "a/b"}},
        {{"/x/y/z.txt"}, {"x", "x/y"}},
        {{"b/z/1", "a/y/2", "B/3", "a//y/4/"}, {"B", "a", "b", "a/y", "b/z"}},
        {{"single", "", "/"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(RecursiveDirectoryWalker::requiredParentDirectories(c.files), c.folders);
}

// A path with nothing before its last slash has no parent, whether it is "c.txt" or "/c.txt". Here
// a trailing slash does count: "a/" gives "a".
TEST(WalkerPaths, ParentRelativeDirectory) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a/b/c.txt", "a/b"}, {"c.txt", std::nullopt}, {"/c.txt", std::nullopt}, {"a/", "a"}};
    for (const auto& [path, parent] : cases)
        EXPECT_EQ((RelativeFileNode{path, {}}.parentRelativeDirectory()), parent) << path;
}
