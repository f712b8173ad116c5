/*
 * Checks that files displaced by a mirror run can be listed and restored from the _VaelSafetyNet
 * folder inside the destination. The fixture builds real source and mirror folders and runs the
 * mirror engine three times on a manual clock, so each fixture test starts from the same two
 * archived runs. Those tests take run ids from Net::list and pass them to Net::restore, which
 * writes to the plan's source or to a chosen folder. Run dates come from the clock, so it has to
 * move forward before each run.
 */
#include "Platform/FileClone.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/Mirror/MirrorSafetyNet.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vael {
namespace {

namespace fs = std::filesystem;
namespace Net = MirrorSafetyNet;
using namespace std::chrono_literals;
using test::readTextFile;
using test::writeTextFile;

// cloneFile reports failure without touching a file, so the engine has to carry contents over by
// other means and the results do not hang on the file system's clone support.
struct NoClones final : platform::FileCloner {
    bool cloneFile(const fs::path&, const fs::path&) const override { return false; }
};

// Keeps the order of run.files, so comparing the result also checks the order in which files are
// listed.
std::vector<std::string> idsOf(const MirrorSafetyNetRun& run) {
    std::vector<std::string> ids;
    for (const auto& file : run.files) ids.push_back(file.id());
    return ids;
}

// Two real mirror runs after the first: one replaces a.txt, the next replaces it again and
// finds sub/b.txt removed from the source.
class SafetyNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The source folder's own name becomes the first part of the archived ids, as in
        // Documents/a.txt.
        src = dir / "Documents";
        dst = dir / "Mirror";
        plan.name = "Mirror";
        plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
        plan.sourcePaths = {src.string()};
        // The guard is on by default, and the third run removes one of only two files. Switched
        // off, it has no say in these runs.
        plan.ransomwareGuardEnabled = false;
        // The first run has nothing to displace and leaves no run folder. The three versions of
        // a.txt are 3, 4 and 5 bytes long, so a listed size tells which one was archived.
        writeTextFile(src / "a.txt", "one");
        writeTextFile(src / "sub/b.txt", "bravo");
        runMirror();
        clock.advance(1h);
        writeTextFile(src / "a.txt", "two!");
        runMirror();
        clock.advance(1h);
        writeTextFile(src / "a.txt", "three");
        fs::remove(src / "sub/b.txt");
        runMirror();
    }

    void runMirror() {
        // The changed file gets a time of its own, whatever the file system's granularity.
        clock.advance(10s);
        MirrorCloneEngine::runMirrorClone(plan, dst, nullptr, {}, {}, {&clock, &noClones});
    }

    test::TempDir dir{"vael-safetynet"};
    fs::path src, dst;
    BackupPlan plan;
    ManualClock clock{Clock::WallTime{std::chrono::seconds{1'765'900'000}}};
    NoClones noClones;
};

TEST_F(SafetyNetTest, ListsRunFoldersNewestFirstWithTheirDatesAndFiles) {
    const auto runs = Net::list(dst);
    ASSERT_EQ(runs.size(), 2u);
    // Checked before the dates are dereferenced below.
    ASSERT_TRUE(runs[0].startedAt && runs[1].startedAt);
    // SetUp advances one hour between runs and runMirror adds ten seconds. The clock has not moved
    // since the last run, so its time, cut to whole seconds, is the newest run's start.
    EXPECT_EQ(*runs[0].startedAt - *runs[1].startedAt, 1h + 10s);
    EXPECT_EQ(*runs[0].startedAt, std::chrono::floor<std::chrono::seconds>(clock.now()));
    // The newer run holds what the third mirror run displaced: the second version of a.txt and the
    // removed b.txt, 4 + 5 bytes together.
    EXPECT_EQ(idsOf(runs[0]), (std::vector<std::string>{"Documents/a.txt", "Documents/sub/b.txt"}));
    EXPECT_EQ(idsOf(runs[1]), (std::vector<std::string>{"Documents/a.txt"}));
    EXPECT_EQ(runs[0].files[0].sizeBytes, 4);  // "two!"
    EXPECT_EQ(runs[0].totalBytes, 4 + 5);
    EXPECT_EQ(runs[1].files[0].sizeBytes, 3);  // "one"
    // The listed time must match the archived file to the nanosecond, so both parts of st_mtim are
    // added up.
    struct stat st {};
    ASSERT_EQ(::lstat((dst / "_VaelSafetyNet" / runs[1].id / "Documents/a.txt").c_str(), &st), 0);
    EXPECT_EQ(runs[1].files[0].modifiedAt.time_since_epoch(),
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));

    // A destination that does not exist gives an empty list, not an error.
    EXPECT_TRUE(Net::list(dir / "nothing-here").empty());
}

TEST(SafetyNetNames, RunDatesComeFromTheFolderNameOnly) {
    using namespace std::chrono;
    EXPECT_EQ(Net::runDate("20261214-210500-ab12cd"), sys_days(2026y / 12 / 14) + 21h + 5min);
    // Month 13 and hour 25 are refused although their digits are in the right places. The sixth
    // name has 15 characters like a plain date and time, but its hyphen sits one place early. The
    // last one has an extra character straight after the time.
    for (const char* name : {"", "notes", "20261314-210500-ab12cd", "20261214-250500", "20261214_210500",
                             "2026121-2105001", "20261214-210500x"})
        EXPECT_EQ(Net::runDate(name), std::nullopt) << name;
}

TEST_F(SafetyNetTest, RestoresAFileOrAWholeRunBesideWhatIsThereAndKeepsTheArchive) {
    const auto runs = Net::list(dst);
    const std::string older = runs[1].id, newer = runs[0].id;

    // Back to the source: a.txt exists there, so the old version is written beside it.
    auto report = Net::restore(plan, dst, older, {"Documents/a.txt"});
    EXPECT_EQ(report.written, (std::vector<fs::path>{src / "a (restored 1).txt"}));
    EXPECT_EQ(report.renamed, (std::vector<std::string>{"Documents/a.txt"}));
    EXPECT_EQ(readTextFile(src / "a.txt"), "three");
    EXPECT_EQ(readTextFile(src / "a (restored 1).txt"), "one");
    EXPECT_EQ(readTextFile(dst / "_VaelSafetyNet" / older / "Documents/a.txt"), "one");

    // The whole newer run: the removed file and its folder come back under their own name.
    report = Net::restore(plan, dst, newer, {});
    // "(restored 1)" was taken by the step before, so the numbering goes on to 2, while b.txt has
    // nothing in its way. An empty id list stands for the whole run.
    EXPECT_EQ(report.written, (std::vector<fs::path>{src / "a (restored 2).txt", src / "sub/b.txt"}));
    EXPECT_EQ(readTextFile(src / "sub/b.txt"), "bravo");
    EXPECT_EQ(readTextFile(src / "a (restored 2).txt"), "two!");
    // A restored file carries the archived modification time, not the time of the restore.
    EXPECT_EQ(fs::last_write_time(src / "sub/b.txt"),
              fs::last_write_time(dst / "_VaelSafetyNet" / newer / "Documents/sub/b.txt"));

    // Skip and overwrite, the other two answers to a file in the way.
    report = Net::restore(plan, dst, older, {"Documents/a.txt"}, std::nullopt, RestoreConflictPolicy::skipExisting);
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"Documents/a.txt"}));
    EXPECT_TRUE(report.written.empty());
    // Overwrite replaces the file in place, so a.txt goes from "three" back to "one".
    Net::restore(plan, dst, older, {"Documents/a.txt"}, std::nullopt, RestoreConflictPolicy::overwrite);
    EXPECT_EQ(readTextFile(src / "a.txt"), "one");

    // Into a chosen folder, under the source's name.
    report = Net::restore(plan, dst, newer, {"Documents/sub/b.txt"}, dir / "Elsewhere");
    // With a chosen folder the root name stays in the path, while a restore to the source maps
    // Documents back onto src.
    EXPECT_EQ(report.written, (std::vector<fs::path>{dir / "Elsewhere/Documents/sub/b.txt"}));
    EXPECT_EQ(readTextFile(dir / "Elsewhere/Documents/sub/b.txt"), "bravo");
    // No temporary file may be left behind in the source, the mirror or the chosen folder.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(SafetyNetTest, HostileNamesAndLinksInTheSafetyNetAreRefused) {
    const auto runs = Net::list(dst);
    const std::string runID = runs[0].id;
    const fs::path runFolder = dst / "_VaelSafetyNet" / runID;
    writeTextFile(dir / "secret/passwd", "root:x:0:0");
    // Links planted in the safety net: a file, a folder and a whole run.
    fs::create_symlink(dir / "secret/passwd", runFolder / "Documents/passwd");
    fs::create_symlink(dir / "secret", runFolder / "Documents/linked");
    fs::create_symlink(dir / "secret", runFolder / "Elsewhere");
    fs::create_symlink(dir / "secret", dst / "_VaelSafetyNet/20300101-000000-abcdef");

    const auto again = Net::list(dst);
    // The linked run is not counted although its name is well formed, and the links inside the
    // real run do not show up among its files.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(idsOf(again[0]), idsOf(runs[0]));

    // Some of these would reach a real file if the parts were simply joined: Documents//a.txt and
    // the run name with /../ in it both lead to an archived a.txt, so the spelling alone must get
    // them refused. Documents by itself is a folder, not a file.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {runID, "Documents/passwd"},         {runID, "Documents/linked/passwd"},
        {runID, "Elsewhere/passwd"},         {runID, "Documents/../../../secret/passwd"},
        {runID, "/etc/passwd"},              {runID, "Documents//a.txt"},
        {runID, "Documents"},                {"20300101-000000-abcdef", "Documents/passwd"},
        {"..", "Mirror/Documents/a.txt"},    {runID + "/../" + runID, "Documents/a.txt"},
    };
    for (const auto& [run, id] : refused) {
        SCOPED_TRACE(run + " " + id);
        EXPECT_THROW(Net::restore(plan, dst, run, {id}, dir / "Out"), BackupError);
    }
    EXPECT_FALSE(fs::exists(dir / "Out/Documents/passwd"));
    EXPECT_FALSE(fs::exists(dir / "Out/Elsewhere"));

    // A link at the restore target is not followed into another folder either.
    fs::create_directories(dir / "Out");
    // create_symlink throws if the name exists, so this step also relies on the refused restores
    // having left no Out/Documents behind.
    fs::create_symlink(dir / "secret", dir / "Out/Documents");
    EXPECT_THROW(Net::restore(plan, dst, runID, {"Documents/sub/b.txt"}, dir / "Out"), BackupError);
    // Not even the sub folder may be created through the link.
    EXPECT_FALSE(fs::exists(dir / "secret/sub"));
    // And a root name that is no source of the plan has nowhere to go back to.
    writeTextFile(runFolder / "Pictures/p.jpg", "jpg");
    // Without a chosen folder the first part of the id has to match a source, and the plan's only
    // one is Documents.
    EXPECT_THROW(Net::restore(plan, dst, runID, {"Pictures/p.jpg"}), BackupError);
    EXPECT_EQ(readTextFile(dir / "secret/passwd"), "root:x:0:0");
}

}  // namespace
}  // namespace vael
