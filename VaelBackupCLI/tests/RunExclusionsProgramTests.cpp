// What a run leaves out, through the built program on a source tree where sources share their
// names with build folders: the presets take the build folders only, and the run, its history
// and its dry run say what was left out and by which rule.

#include "CLIProgramRunner.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace vael;
using namespace vael::test;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

class RunExclusions : public CLIProgram {
protected:
    BackupConfigStore store() const { return BackupConfigStore(home_ / ".local/share/VaelBackup"); }

    // Sources named like build folders, build folders, and a temporary file.
    void writeTree() const {
        writeTextFile(source_ / "llvm/lib/Target/X86/X86.cpp", "int x86;\n");
        writeTextFile(source_ / "data/target", "a file called target\n");
        writeTextFile(source_ / "go/vendor/lib/lib.go", "package lib\n");
        writeTextFile(source_ / "ios/Pods/Kit/Kit.swift", "struct Kit {}\n");
        writeTextFile(source_ / "rust/src/main.rs", "fn main() {}\n");
        writeTextFile(source_ / "rust/target/debug/app", std::string(1000, 'b'));
        writeTextFile(source_ / "web/node_modules/pkg/index.js", std::string(300, 'n'));
        writeTextFile(source_ / "notes.tmp", "scratch\n");
    }

    BackupPlan plan() const {
        BackupPlan p;
        p.id = Uuid::random();
        p.name = "Work";
        p.sourcePaths = {source_.string()};
        p.destination.kind = BackupDestinationKind::localFolder;
        p.destination.localPath = (dir_ / "vault").string();
        p.encryptionEnabled = false;
        p.exclusionPresets = {SmartExclusionPreset::developerBuildArtifacts, SmartExclusionPreset::macOSSystemNoise,
                              SmartExclusionPreset::browserAndAppCaches};
        return p;
    }

    fs::path source_ = dir_ / "src";
};

}  // namespace

TEST_F(RunExclusions, SourcesNamedLikeBuildFoldersAreKeptAndEveryRunSaysWhatItLeftOut) {
    writeTree();
    store().savePlans({plan()});
    const std::string total = VaelByteFormatter::format(1000 + 300 + 8);

    // The dry run names each item with the rule that takes it.
    ProgramResult r = run({"run", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  Excluded items    : 3\n"));
    EXPECT_THAT(r.out, HasSubstr("Left out by exclusions (3 items, " + total + "):\n"));
    EXPECT_THAT(r.out, HasSubstr("  src/rust/target/  ← target/ (Developer Artifacts preset) · " +
                                 VaelByteFormatter::format(1000) + "\n"));
    EXPECT_THAT(r.out, HasSubstr("  src/web/node_modules/  ← node_modules/ (Developer Artifacts preset) · 300 B\n"));
    EXPECT_THAT(r.out, HasSubstr("  src/notes.tmp  ← *.tmp (Caches & Temp preset) · 8 B\n"));

    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::MatchesRegex("(.|\n)*✅ Snapshot [^\n]*: 5 files, [^\n]*, 3 excluded \\(" + total +
                                               "\\) \\([0-9.]+s\\)\nLeft out by exclusions \\(3 items, " + total +
                                               "\\): [^\n]*\n"));
    for (const char* name : {"src/rust/target/", "src/web/node_modules/", "src/notes.tmp"})
        EXPECT_THAT(r.out, HasSubstr(name));

    const auto history = store().loadHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].excludedItems, 3);
    EXPECT_EQ(history[0].excludedBytes, 1308);
    EXPECT_THAT(history[0].summaryMessage, ::testing::EndsWith(", 3 excluded (" + total + ")"));
    EXPECT_EQ(history[0].totalFiles, 5);

    // What was kept comes back, sources named like build folders included.
    const fs::path restored = dir_ / "restored";
    r = run({"restore", "--to", restored.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTextFile(restored / "src/llvm/lib/Target/X86/X86.cpp"), "int x86;\n");
    EXPECT_EQ(readTextFile(restored / "src/data/target"), "a file called target\n");
    EXPECT_EQ(readTextFile(restored / "src/go/vendor/lib/lib.go"), "package lib\n");
    EXPECT_EQ(readTextFile(restored / "src/ios/Pods/Kit/Kit.swift"), "struct Kit {}\n");
    EXPECT_FALSE(fs::exists(restored / "src/rust/target"));
    EXPECT_FALSE(fs::exists(restored / "src/web/node_modules"));

    // A run that leaves nothing out says nothing of it, and its record carries no counts.
    BackupPlan bare = plan();
    bare.id = store().loadPlans().at(0).id;
    bare.exclusionPresets.clear();
    store().savePlans({bare});
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("excluded"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Left out"), std::string::npos) << r.out;
    EXPECT_EQ(store().loadHistory().at(0).excludedItems, 0);
}
