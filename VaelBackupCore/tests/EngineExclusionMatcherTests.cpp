#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vael {
namespace {

TEST(BackupExclusionMatcher, ClassifiesTrimsAndDropsPatterns) {
    const BackupExclusionMatcher m({"  /node_modules/ \n", "Caches/", "#comment", "", "   ", "/", "//", "/Build/Out/",
                                    "*.TMP", "logs/*.log", "node_modules", "a/b"});
    EXPECT_EQ(m.exactNames(), (std::unordered_set<std::string>{"node_modules", "caches"}));
    EXPECT_EQ(m.subpathFragments(), (std::vector<std::string>{"build/out", "a/b"}));
    EXPECT_EQ(m.globPatterns(), (std::vector<std::string>{"*.tmp", "logs/*.log"}));

    for (const auto& dropped : std::vector<std::string>{"#x", "", " \t", "/", "//"})
        EXPECT_TRUE(BackupExclusionMatcher({dropped}).isEmpty()) << dropped;
    EXPECT_FALSE(BackupExclusionMatcher().isExcluded("anything", "anything"));
}

struct Case {
    std::vector<std::string> patterns;
    std::string relativePath;
    std::string name;
    bool excluded;
};

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TEST(BackupExclusionMatcher, DecidesEntries) {
    const std::vector<Case> cases = {
        // Exact names: any depth, any case, files and folders alike.
        {{" /node_modules/ "}, "web/app/Node_Modules", "", true},
        {{"Caches/"}, "Library/caches", "", true},
        {{"caches"}, "Library/caches.old", "", false},
        // Fragments match whole components only.
        {{"a/b"}, "a/b", "", true},
        {{"a/b"}, "a/b/c", "", true},
        {{"a/b"}, "x/a/b/c", "", true},
        {{"a/b"}, "x/a/b", "", true},
        {{"a/b"}, "a/bc", "", false},
        {{"a/b"}, "xa/b", "", false},
        {{"A/B"}, "X/a/B/c", "", true},
        // Globs without "/" test the name, with "/" the whole path from its start.
        {{"*.tmp"}, "deep/down/REPORT.TMP", "", true},
        {{"*.tmp"}, "dir.tmp/file", "", false},
        {{"?"}, "x/a", "", true},
        {{"?"}, "x/ab", "", false},
        {{"build/*.tmp"}, "build/x.tmp", "", true},
        {{"build/*.tmp"}, "build/sub/y.tmp", "", true},
        {{"build/*.tmp"}, "src/build/x.tmp", "", false},
        // The documented quirk: a "*" of the text is taken as a literal first.
        {{"*.tmp"}, "*x.tmp", "", false},
        {{"*.tmp"}, "x*.tmp", "", true},
        // "?" is one byte: a two-byte letter needs two.
        {{"?"}, "\xC3\xA9", "", false},
        {{"??"}, "\xC3\xA9", "", true},
        // Unicode lower-casing, independent of any locale.
        {{"\xC3\x84PFEL"}, "obst/\xC3\xA4pfel", "", true},
        {{"INFO"}, "x/info", "", true},
        // Canonically equivalent names and fragments are equal (NFC pattern, NFD path).
        {{"caf\xC3\xA9"}, "docs/cafe\xCC\x81", "", true},
        {{"R\xC3\xA9sum\xC3\xA9/drafts"}, "Re\xCC\x81sume\xCC\x81/drafts/v1", "", true},
        // Names that are not UTF-8 still meet ASCII rules.
        {{"*.TMP"}, "x/\xFF.tmp", "", true},
        {{"\xFFname"}, "x/\xFFNAME", "", true},
    };
    for (const auto& c : cases) {
        const std::string name = c.name.empty() ? lastComponent(c.relativePath) : c.name;
        EXPECT_EQ(BackupExclusionMatcher(c.patterns).isExcluded(c.relativePath, name), c.excluded)
            << c.patterns.front() << " vs " << c.relativePath;
    }
}

TEST(BackupExclusionMatcher, FirstHitAmongManyKinds) {
    const BackupExclusionMatcher m({"*.o", ".git", "vendor/cache", "dist/*"});
    EXPECT_TRUE(m.isExcluded("src/main.o", "main.o"));
    EXPECT_TRUE(m.isExcluded("sub/.git", ".git"));
    EXPECT_TRUE(m.isExcluded("app/vendor/cache/x", "x"));
    EXPECT_TRUE(m.isExcluded("dist/a/b.js", "b.js"));
    EXPECT_FALSE(m.isExcluded("src/main.c", "main.c"));
    EXPECT_FALSE(m.isExcluded("src/dist/a.js", "a.js"));
}

// The default presets and two presets more, with a plan pattern of the user's, over paths that
// real trees hold: a preset's name keeps its case and, ending in "/", takes folders only; the
// user's pattern keeps the plain rules (any case, files and folders alike).
TEST(BackupExclusionMatcher, PresetRulesKeepTheirCaseAndTakeFoldersOnly) {
    BackupPlan plan;
    plan.exclusionPresets = {SmartExclusionPreset::developerBuildArtifacts, SmartExclusionPreset::macOSSystemNoise,
                             SmartExclusionPreset::browserAndAppCaches, SmartExclusionPreset::virtualMachinesAndContainers};
    plan.customExcludePatterns = {"  Scratch ", "logs/*.log"};
    const BackupExclusionMatcher matcher(plan.exclusionRules());
    struct Case {
        const char* path;
        bool isDirectory;
        const char* rule;  // the pattern that takes it, or null
    };
    const Case cases[] = {
        // Build folders, and the sources that share their names.
        {"proj/target", true, "target/"},
        {"llvm/lib/Target", true, nullptr},
        {"data/target", false, nullptr},
        {"web/node_modules", true, "node_modules/"},
        {"web/Node_Modules", true, nullptr},
        {"py/__pycache__", true, "__pycache__/"},
        {"py/.venv", true, ".venv/"},
        // Folders that often hold committed sources are in no preset.
        {"go/vendor", true, nullptr},
        {"js/dist", true, nullptr},
        {"py/venv", true, nullptr},
        {"ios/Pods", true, nullptr},
        // A fragment: the folder itself, a file of its path, and what lies below the folder.
        {"app/Carthage/Build", true, "Carthage/Build/"},
        {"app/Carthage/Build", false, nullptr},
        {"app/Carthage/Build/x.framework", false, "Carthage/Build/"},
        {"app/carthage/build", true, nullptr},
        {"cmake/build/.cmake", true, "build/.cmake/"},
        // Names meant for files take files; folder names only folders.
        {"Photos/.DS_Store", false, ".DS_Store"},
        {"Photos/.ds_store", false, nullptr},
        {"home/.Trash", true, ".Trash/"},
        {"home/.Trash", false, nullptr},
        {"Library/Caches", true, "Caches/"},
        {"Library/caches", true, nullptr},
        {"notes/Caches", false, nullptr},
        {"mac/._Report.pages", false, "._*"},
        // Globs of the presets keep their case as well.
        {"dl/setup.part", false, "*.part"},
        {"dl/REPORT.TMP", false, nullptr},
        {"vm/disk.qcow2", false, "*.qcow2"},
        {"vm/DISK.ISO", false, nullptr},
        // The user's own patterns: any case, files and folders.
        {"a/scratch", true, "Scratch"},
        {"a/SCRATCH", false, "Scratch"},
        {"logs/Today.LOG", false, "logs/*.log"},
        {"src/logs/today.log", false, nullptr},
        {"src/main.c", false, nullptr},
    };
    for (const auto& c : cases) {
        const std::string path = c.path;
        const std::string name = lastComponent(path);
        const ExclusionRule* rule = matcher.matchingRule(path, name, c.isDirectory);
        SCOPED_TRACE(path + (c.isDirectory ? " (folder)" : " (file)"));
        EXPECT_EQ(rule ? std::optional<std::string>(rule->pattern) : std::nullopt,
                  c.rule ? std::optional<std::string>(c.rule) : std::nullopt);
        EXPECT_EQ(matcher.isExcluded(path, name, c.isDirectory), c.rule != nullptr);
    }
    // Each rule names where it comes from.
    EXPECT_EQ(matcher.matchingRule("p/target", "target", true)->origin, "Developer Artifacts preset");
    EXPECT_EQ(matcher.matchingRule("dl/x.swp", "x.swp", false)->origin, "Caches & Temp preset");
    EXPECT_EQ(matcher.matchingRule("a/scratch", "scratch", false)->origin, "plan's own pattern");
}

TEST(BackupExclusionMatcher, WildcardMatchIsBytewiseAndCaseSensitive) {
    struct W {
        const char* pattern;
        const char* text;
        bool match;
    } table[] = {
        {"*", "", true},        {"", "", true},        {"", "a", false},          {"**", "abc", true},
        {"a*b", "a/x/b", true}, {"a*b", "a/x/bc", false}, {"a?c", "abc", true},   {"a?c", "ac", false},
        {"A", "a", false},      {"*.tmp", "*x.tmp", false}, {"*", "*x", false}, {"*a*b", "xxaxxb", true}, {"ab*", "ab", true},
        {"*?", "", false},      {"a*", "b", false},
    };
    for (const auto& w : table)
        EXPECT_EQ(BackupExclusionMatcher::wildcardMatch(w.pattern, w.text), w.match) << w.pattern << " / " << w.text;
}

}  // namespace
}  // namespace vael
