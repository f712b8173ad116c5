/*
 * Tests the checks that hold a backup run when the source looks damaged. The guard's evaluate gets
 * the previous records, the paths present now and the modified files, and turns them into a risk
 * level, ordered reasons and a block message. Helper functions build those inputs from plain
 * counts, so a case can be read as numbers; only the entropy and move tests write real files, each
 * into its own temporary folder. The second half covers findMoved, which pairs files gone from the
 * previous state with new files of the same content. Paths reported as moved can then be passed to
 * evaluate, which leaves them out of the deleted count.
 */
#include "VaelBackupCore/Engine/MovedFileFinder.hpp"
#include "VaelBackupCore/Engine/RansomwareAnomalyGuard.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <stop_token>

namespace vael {
namespace {

namespace fs = std::filesystem;
using Level = RansomwareRiskLevel;
using RansomwareAnomalyGuard::ModifiedFile;

// Size, digest, inode and time keep their defaults, which is enough for the rules that look at
// path and kind. Tests that compare content fill in the rest themselves.
BackupFileRecord record(std::string path, BackupEntryKind kind = BackupEntryKind::file) {
    BackupFileRecord r;
    r.relativePath = std::move(path);
    r.kind = kind;
    return r;
}

// `previous` regular files R/f0..., of which the first `gone` are missing now.
RansomwareGuardReport vanished(int previous, int gone, std::int64_t maxPercent) {
    // Needs gone to be no larger than previous: the loop drops the lowest indexes from the current
    // set, so 10 previous and 1 gone leaves f1 to f9 present.
    std::vector<BackupFileRecord> records;
    std::unordered_set<std::string> current;
    for (int i = 0; i < previous; ++i) {
        records.push_back(record(fmt::format("R/f{}", i)));
        if (i >= gone) current.insert(fmt::format("R/f{}", i));
    }
    // Both are also missing from the current set. If they counted, the case with 0 previous files
    // would report 2 of 2 gone.
    records.push_back(record("R/dir", BackupEntryKind::directory));  // folders and links never count
    records.push_back(record("R/link", BackupEntryKind::symlink));
    // The modified list is empty and the paths have no extension, so a reason in this report can
    // come only from the deletion rule.
    return RansomwareAnomalyGuard::evaluate(records, current, {}, maxPercent);
}

TEST(RansomwareAnomalyGuard, VanishedFilesRule) {
    // The cases sit on the edges of the rule. Nine of nine gone stays clean while 1 of 10 blocks
    // at a limit of 5, so a small previous state is exempt. A share equal to the limit blocks: 60
    // of 200 is 30%, held at 30 and let go at 31. The shown percentage is rounded for the text
    // only: 1000 of 8000 is 12.5%, above the limit of 12, and prints as 12.
    struct Case {
        int previous, gone;
        std::int64_t maxPercent;
        Level level;
        std::string reason;
    } cases[] = {
        {0, 0, 30, Level::clean, ""},
        {9, 9, 30, Level::clean, ""},
        {10, 1, 5, Level::blocked, "Mass deletion detected: 1 of 10 files (10%) vanished since the previous snapshot."},
        {10, 0, 5, Level::clean, ""},
        {200, 60, 30, Level::blocked, "Mass deletion detected: 60 of 200 files (30%) vanished since the previous snapshot."},
        {200, 60, 31, Level::clean, ""},
        {40, 25, 50, Level::blocked, "Mass deletion detected: 25 of 40 files (62%) vanished since the previous snapshot."},
        {8000, 1000, 12, Level::blocked,
         "Mass deletion detected: 1000 of 8000 files (12%) vanished since the previous snapshot."},
    };
    for (const auto& c : cases) {
        const auto report = vanished(c.previous, c.gone, c.maxPercent);
        EXPECT_EQ(report.riskLevel, c.level) << c.previous << "/" << c.gone;
        EXPECT_EQ(report.previousFileCount, c.previous);
        // The count is reported in clean cases too, such as the 9 of 9, so callers can show it
        // without a block.
        EXPECT_EQ(report.deletedFileCount, c.gone);
        // Compares the whole list, so a second reason added by another rule would fail the case as
        // well.
        EXPECT_EQ(report.reasons, c.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reason});
        EXPECT_EQ(report.shouldBlockBackup(), c.level == Level::blocked);
    }
    // With no previous files the share would be 0 divided by 0. NaN equals nothing, so this line
    // also proves that the division is avoided.
    EXPECT_EQ(vanished(0, 0, 30).deletedPercent, 0.0);
    // The value is on a scale of 0 to 100, not a fraction: 60 of 200 gives 30.0.
    EXPECT_EQ(vanished(200, 60, 30).deletedPercent, 30.0);
}

TEST(RansomwareAnomalyGuard, RansomwareExtensionsBlockInAnyCase) {
    // Two names should match, one of them in capitals. The name e/locked has no dot, so the word
    // alone must not be taken for an extension.
    const std::unordered_set<std::string> current = {"docs/report.pdf.locked", "Docs/NOTE.WNCRY", "a/b.txt", "c/no-ext",
                                                     "e/locked"};
    // The one previous file is still present, which rules out a deletion reason. It also has to be
    // there: with no previous files the same finding would only warn.
    const auto report = RansomwareAnomalyGuard::evaluate({record("a/b.txt")}, current, {}, 30);
    EXPECT_EQ(report.riskLevel, Level::blocked);
    EXPECT_EQ(report.currentFileCount, 5);
    // The input is an unordered set, so the guard has to sort for a stable report. Sorting is by
    // byte, which puts the capital D of Docs before docs and makes that file the example in the
    // message.
    EXPECT_EQ(report.suspiciousExtensionFiles,
              (std::vector<std::string>{"Docs/NOTE.WNCRY", "docs/report.pdf.locked"}));
    EXPECT_EQ(report.reasons, std::vector<std::string>{
                                  "Detected 2 files with known ransomware extensions, such as Docs/NOTE.WNCRY."});
    // The advice leaves out the deletion limit, because raising it would not release a run held by
    // extensions.
    EXPECT_EQ(report.blockMessage(),
              "Detected 2 files with known ransomware extensions, such as Docs/NOTE.WNCRY. If these changes are yours, "
              "turn the guard off in the plan editor, then run again.");
    // Pins the size of the list, so adding or dropping an extension means changing this number
    // too.
    EXPECT_EQ(RansomwareAnomalyGuard::suspiciousExtensions().size(), 28u);

    // A file the previous state holds as it is now is no new sign.
    const std::unordered_set<std::string_view> unchanged = {"Docs/NOTE.WNCRY"};
    // The run facts are given by position: moved paths, missing sources, then a pointer to the
    // unchanged paths. The set is not handed over, so it has to live until the call returns.
    EXPECT_EQ(RansomwareAnomalyGuard::evaluate({record("a/b.txt")}, current, {}, 30, platform::FileSystem::real(),
                                               {{}, {}, &unchanged})
                  .suspiciousExtensionFiles,
              std::vector<std::string>{"docs/report.pdf.locked"});
}

// Paths R/f0... of `previous` files; the first `gone` are missing now and the first `moved` of
// those were found elsewhere.
RansomwareGuardReport withMoves(int previous, int gone, int moved, std::int64_t maxPercent) {
    // Expects moved to be at most gone and gone at most previous, since both loops index the same
    // records from the front. With 15 gone and 8 moved, f0 to f7 are moved and f8 to f14 are truly
    // deleted.
    std::vector<BackupFileRecord> records;
    std::unordered_set<std::string> current;
    RansomwareAnomalyGuard::RunFacts facts;
    for (int i = 0; i < previous; ++i) records.push_back(record(fmt::format("R/f{}", i)));
    for (int i = 0; i < previous; ++i)
        if (i >= gone) current.insert(records[std::size_t(i)].relativePath);
    for (int i = 0; i < moved; ++i) facts.moved.insert(records[std::size_t(i)].relativePath);
    return RansomwareAnomalyGuard::evaluate(records, current, {}, maxPercent, platform::FileSystem::real(), facts);
}

TEST(RansomwareAnomalyGuard, MovedFilesAreNotVanishedAndAHoldSaysWhichLimitLetsTheRunGoOn) {
    // All cases use 20 previous files, and moved ones are taken off the gone ones first: 15 less 9
    // is 6, or 30%, below the limit of 35; 15 less 8 is 7, exactly 35%, which blocks. As an equal
    // share blocks, the lowest limit that would let it pass is 36, the number in the message.
    struct Case {
        int gone, moved;
        std::int64_t maxPercent;
        Level level;
        std::string message;
    } cases[] = {
        {15, 15, 35, Level::clean, ""},
        {15, 9, 35, Level::clean, ""},
        {15, 8, 35, Level::blocked,  // 7 of 20: the limit itself holds the run
         "Mass deletion detected: 7 of 20 files (35%) vanished since the previous snapshot. If these changes are "
         "yours, raise the deletion limit to 36% or more, or turn the guard off in the plan editor, then run again."},
        {20, 1, 35, Level::blocked,  // no limit the plan editor offers lets 95% go
         "Mass deletion detected: 19 of 20 files (95%) vanished since the previous snapshot. If these changes are "
         "yours, turn the guard off in the plan editor, then run again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} gone, {} moved", c.gone, c.moved));
        const auto report = withMoves(20, c.gone, c.moved, c.maxPercent);
        EXPECT_EQ(report.riskLevel, c.level);
        EXPECT_EQ(report.movedFileCount, c.moved);
        // Moved files leave the numerator only. They stay among the previous files, which is why
        // the message still says 7 of 20.
        EXPECT_EQ(report.deletedFileCount, c.gone - c.moved);
        // The message is asked for only when the run is held, so the clean cases compare an empty
        // text.
        EXPECT_EQ(report.shouldBlockBackup() ? report.blockMessage() : "", c.message);
    }
}

TEST(RansomwareAnomalyGuard, FilesOfAMissingSourceFolderAreNamedWithTheFolderAndItsDrive) {
    std::vector<BackupFileRecord> previous;
    // 32 photos and 8 documents make the 40 files of the messages below. Losing the photos alone
    // is 80%, far over the limit of 35 that the helper passes.
    for (int i = 0; i < 32; ++i) previous.push_back(record(fmt::format("Photos/p{}.jpg", i)));
    for (int i = 0; i < 8; ++i) previous.push_back(record(fmt::format("Docs/d{}.txt", i)));
    std::unordered_set<std::string> docs;
    // With this set each document is present, so the missing folder explains all that is gone. The
    // third check keeps only d0: 32 photos and 7 documents are then gone, 39 of 40 or 97.5%,
    // printed as 98%.
    for (int i = 0; i < 8; ++i) docs.insert(fmt::format("Docs/d{}.txt", i));
    // Holds the folder's full path, the prefix its files have in the records, and the drive with a
    // flag telling whether it is mounted. The prefix ends in a slash so that it matches whole
    // folder names only.
    const RansomwareAnomalyGuard::MissingSource unplugged{
        "/media/alice/USB/Photos", "Photos/", {"/media/alice/USB", false}};
    // Same prefix and same files gone, but the drive is mounted. Only that flag changes the
    // explanation and the advice from mounting the drive to putting the folder back.
    const RansomwareAnomalyGuard::MissingSource deleted{"/home/alice/Photos", "Photos/", {"/home", true}};
    const auto evaluate = [&](const std::unordered_set<std::string>& current,
                              const RansomwareAnomalyGuard::MissingSource& missing) {
        return RansomwareAnomalyGuard::evaluate(previous, current, {}, 35, platform::FileSystem::real(),
                                                {{}, {missing}})
            .blockMessage();
    };
    // No mass deletion sentence may appear here although 80% is gone, because the missing folder
    // accounts for all of it.
    EXPECT_EQ(evaluate(docs, unplugged),
              "Source folder /media/alice/USB/Photos is missing: no drive is mounted at /media/alice/USB. 32 of the 40 "
              "files of the previous snapshot were in it. Mount the drive, then run again; to back up without it, "
              "remove it from the plan's sources in the plan editor.");
    EXPECT_EQ(evaluate(docs, deleted),
              "Source folder /home/alice/Photos is missing, though the drive it is on is mounted at /home: it was "
              "moved, renamed or deleted. 32 of the 40 files of the previous snapshot were in it. Put the folder "
              "back, then run again; to back up without it, remove it from the plan's sources in the plan editor.");
    // Other files gone as well: the folder is named, then the share that vanished in all.
    EXPECT_EQ(evaluate({"Docs/d0.txt"}, unplugged),
              "Source folder /media/alice/USB/Photos is missing: no drive is mounted at /media/alice/USB. 32 of the 40 "
              "files of the previous snapshot were in it. Mass deletion detected: 39 of 40 files (98%) vanished since "
              "the previous snapshot. If these changes are yours, turn the guard off in the plan editor, then run "
              "again.");
    // The note starts with a space and stands in brackets, ready to be appended to another
    // sentence; for a mounted drive it is empty, so callers can append it without a test.
    EXPECT_EQ(RansomwareAnomalyGuard::unmountedDriveNote(unplugged.drive),
              " (no drive is mounted at /media/alice/USB)");
    EXPECT_EQ(RansomwareAnomalyGuard::unmountedDriveNote(deleted.drive), "");
}

// Writes files of known randomness for the entropy rule to sample. GoogleTest builds a new fixture
// for each test, so the folder starts empty and the generator starts from its seed again.
class EntropyFiles : public ::testing::Test {
protected:
    fs::path randomFile(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        // The cast keeps the low 8 bits of each draw, which spreads the bytes evenly over 256
        // values and brings a long file close to the maximum of 8 bits per byte.
        for (auto& b : bytes) b = char(random());
        test::writeTextFile(dir / name, bytes);
        return dir / name;
    }
    // The sentence uses 26 letters, a space and a line break. With 28 different bytes the entropy
    // cannot pass log2(28), about 4.8 bits per byte, however long the file is.
    fs::path textFile(const std::string& name, std::size_t size) {
        std::string bytes;
        while (bytes.size() < size) bytes += "the quick brown fox jumps over the lazy dog\n";
        // The loop adds whole sentences of 44 bytes and can overshoot, so the text is cut to the
        // exact size.
        bytes.resize(size);
        test::writeTextFile(dir / name, bytes);
        return dir / name;
    }
    // Pairs the path shown in reports with the path that is read from disk. The two need not
    // agree, which lets a test reuse one reported path for many files.
    std::vector<ModifiedFile> files(std::initializer_list<std::pair<std::string, fs::path>> list) {
        std::vector<ModifiedFile> out;
        for (const auto& [rel, full] : list) out.push_back({rel, full});
        return out;
    }
    // With a previous state to protect.
    RansomwareGuardReport evaluate(const std::vector<ModifiedFile>& modified) {
        // The one previous file is still there: that allows a block, which needs a previous state,
        // and adds no deletion reason.
        return RansomwareAnomalyGuard::evaluate({record("R/kept")}, {"R/kept"}, modified, 30);
    }
    test::TempDir dir{"vael-guard"};
    // The fixed seed makes the bytes the same on each run, as the output of mt19937 is set by the
    // C++ standard. The entropy results therefore do not vary.
    std::mt19937 random{1234};
};

TEST_F(EntropyFiles, OnlyLargeEnoughTextAndCodeDocumentsAreSampled) {
    // Four different causes keep these five clean: 300 bytes are too few, png and zip are not
    // sampled though they are random, plain.md is ordinary text, and missing.txt cannot be read.
    // The last one must be passed over without an exception.
    const auto report = evaluate(files({
        {"R/short.txt", randomFile("short.txt", 300)},
        {"R/photo.png", randomFile("photo.png", 20'000)},
        {"R/archive.zip", randomFile("archive.zip", 20'000)},
        {"R/plain.md", textFile("plain.md", 20'000)},
        {"R/missing.txt", dir / "missing.txt"},
    }));
    EXPECT_EQ(report.riskLevel, Level::clean);
    EXPECT_TRUE(report.highEntropySpikeFiles.empty());
    EXPECT_TRUE(report.reasons.empty());
}

TEST_F(EntropyFiles, OneOrTwoSpikesWarnThreeBlock) {
    const auto one = randomFile("a.txt", 16'384);
    // The capitals show that the extension is matched in either case, and 2048 bytes are already
    // enough to be sampled.
    const auto two = randomFile("b.JSON", 2048);
    const auto three = randomFile("c.py", 40'000);

    const auto warned = evaluate(files({{"R/a.txt", one}, {"R/b.JSON", two}}));
    EXPECT_EQ(warned.riskLevel, Level::warning);
    // An assertion, not an expectation, because the lines below index both entries.
    ASSERT_EQ(warned.highEntropySpikeFiles.size(), 2u);
    // Only the first decimal is checked: a random sample stays a little under 8, and the digits
    // after that depend on the bytes drawn.
    EXPECT_TRUE(warned.highEntropySpikeFiles[0].starts_with("R/a.txt (7.9")) << warned.highEntropySpikeFiles[0];
    EXPECT_TRUE(warned.highEntropySpikeFiles[0].ends_with(" b/B)"));
    // A warning names both documents in the order they were passed in, while the block below gives
    // a count and the first one as an example.
    EXPECT_EQ(warned.reasons, std::vector<std::string>{fmt::format("Unusually high entropy observed in 2 documents: {}, {}.",
                                                                   warned.highEntropySpikeFiles[0],
                                                                   warned.highEntropySpikeFiles[1])});

    const auto blocked = evaluate(files({{"R/a.txt", one}, {"R/b.JSON", two}, {"R/c.py", three}}));
    EXPECT_EQ(blocked.riskLevel, Level::blocked);
    EXPECT_EQ(blocked.reasons, std::vector<std::string>{fmt::format(
                                   "Sudden high-entropy encryption spike detected in 3 text/code documents, such as {}.",
                                   blocked.highEntropySpikeFiles[0])});
}

TEST_F(EntropyFiles, WithoutPreviousFilesWhatWouldHoldTheRunOnlyWarns) {
    // Both the extension and the three random documents would block if there were a previous file.
    // The empty record list is what lowers the result to a warning.
    const auto report = RansomwareAnomalyGuard::evaluate({}, {"R/game.play"},
                                                         files({{"R/a.txt", randomFile("a.txt", 4096)},
                                                                {"R/b.md", randomFile("b.md", 4096)},
                                                                {"R/c.json", randomFile("c.json", 4096)}}),
                                                         30);
    EXPECT_EQ(report.riskLevel, Level::warning);
    ASSERT_EQ(report.reasons.size(), 3u);
    EXPECT_EQ(report.reasons[0], "Detected 1 file with known ransomware extensions, such as R/game.play.");
    EXPECT_TRUE(report.reasons[1].starts_with("Sudden high-entropy encryption spike detected in 3 text/code"));
    // This explanation comes last, after the findings it refers to, which keep the wording they
    // have in a blocked report.
    EXPECT_EQ(report.reasons[2], "The run went on: there is no earlier copy of these files to protect yet.");
    // Nothing is held, so there is no step to suggest.
    EXPECT_EQ(report.wayForward, "");
}

TEST_F(EntropyFiles, SamplesAtMostFortyFiles) {
    std::vector<ModifiedFile> modified;
    // These are too short to be sampled and come first in the list. If they used up places, only
    // 35 of the 40 would be left for the larger files.
    for (int i = 0; i < 5; ++i) modified.push_back({"R/tiny.txt", randomFile(fmt::format("tiny{}.txt", i), 100)});
    // All 45 share one reported path but lie in separate files, so the limit of 40 counts entries
    // and not distinct paths.
    for (int i = 0; i < 45; ++i) modified.push_back({"R/x.txt", randomFile(fmt::format("x{}.txt", i), 2048)});
    EXPECT_EQ(evaluate(modified).highEntropySpikeFiles.size(), 40u);
}

TEST_F(EntropyFiles, ReasonsComeInRuleOrder) {
    std::vector<BackupFileRecord> previous;
    // None of these ten is in the current set, whose only path is R/f0.locked. The renamed file
    // thus sets off the extension rule and the deletion rule together.
    for (int i = 0; i < 10; ++i) previous.push_back(record(fmt::format("R/f{}", i)));
    const auto report = RansomwareAnomalyGuard::evaluate(previous, {"R/f0.locked"},
                                                         files({{"R/a.txt", randomFile("a.txt", 4096)}}), 30);
    EXPECT_EQ(report.riskLevel, Level::blocked);
    ASSERT_EQ(report.reasons.size(), 3u);
    EXPECT_TRUE(report.reasons[0].starts_with("Detected 1 file with"));
    EXPECT_EQ(report.reasons[1], "Mass deletion detected: 10 of 10 files (100%) vanished since the previous snapshot.");
    // One such document would only warn by itself. It is still listed when other rules have
    // already blocked the run.
    EXPECT_TRUE(report.reasons[2].starts_with("Unusually high entropy observed in 1 document: R/a.txt ("));
}

TEST(RansomwareAnomalyGuard, ShannonEntropy) {
    using Bytes = std::vector<std::uint8_t>;
    // Empty input must give 0 rather than divide by a length of 0.
    EXPECT_EQ(RansomwareAnomalyGuard::shannonEntropy(Bytes{}), 0.0);
    // The parentheses ask for 100 bytes of value 7. A single value has probability 1, and log2(1)
    // is 0.
    EXPECT_EQ(RansomwareAnomalyGuard::shannonEntropy(Bytes(100, 7)), 0.0);
    // Two values with probability 1/2 each need one bit per byte.
    EXPECT_DOUBLE_EQ(RansomwareAnomalyGuard::shannonEntropy(Bytes{1, 2, 1, 2}), 1.0);
    Bytes all(512);
    // The cast wraps at 256, so each byte value occurs twice in 512. Each then has probability
    // 1/256, which gives the maximum of 8 bits.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::uint8_t(i);
    EXPECT_DOUBLE_EQ(RansomwareAnomalyGuard::shannonEntropy(all), 8.0);
}

TEST(RansomwareAnomalyGuard, RiskLevelRawValues) {
    // Each level must survive the way to text and back, so a renamed value has to change in both
    // directions.
    for (auto level : {Level::clean, Level::warning, Level::blocked})
        EXPECT_EQ(ransomwareRiskLevelFromRawValue(rawValue(level)), level);
    // Matching is exact as to case, and unknown text gives no value instead of a default level.
    EXPECT_EQ(ransomwareRiskLevelFromRawValue("Blocked"), std::nullopt);
}

}  // namespace
}  // namespace vael

// ---- telling moved files from deleted ones ----

namespace vael {
namespace {

using namespace std::chrono_literals;

// Puts new files on disk and keeps gone ones as records only, which is how the finder meets them
// during a run.
class MovedFiles : public ::testing::Test {
protected:
    // A file new in this run, as the scan describes it.
    ScannedEntry arrived(const std::string& name, const std::string& content) {
        test::writeTextFile(dir.path() / name, content);
        // The struct keyword is needed because stat is also the name of the function called below.
        struct stat st {};
        EXPECT_EQ(::stat((dir.path() / name).c_str(), &st), 0);
        ScannedEntry entry;
        entry.fullURL = dir.path() / name;
        entry.relativePath = "R/" + name;
        entry.sizeBytes = st.st_size;
        entry.inode = st.st_ino;
        // Size, inode and time are taken from the file just written, so the finder sees an entry
        // that agrees with the disk.
        entry.modifiedAt = Date(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        return entry;
    }
    // A file of the previous state, with the digest of `content` as its record.
    static BackupFileRecord gone(const std::string& path, const std::string& content) {
        // Inode and time stay at their defaults, so such a record can be matched by digest only,
        // unless the test sets them.
        BackupFileRecord r = record(path);
        r.sizeBytes = std::int64_t(content.size());
        r.sha256 = Sha256Hasher::hex(ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        return r;
    }
    static std::vector<const ScannedEntry*> pointers(const std::vector<ScannedEntry>& entries) {
        // The result points into the vector passed in, which must stay alive and must not grow
        // while the pointers are in use.
        std::vector<const ScannedEntry*> out;
        for (const auto& e : entries) out.push_back(&e);
        return out;
    }
    static std::vector<const BackupFileRecord*> pointers(const std::vector<BackupFileRecord>& records) {
        std::vector<const BackupFileRecord*> out;
        for (const auto& r : records) out.push_back(&r);
        return out;
    }

    test::TempDir dir{"vael-moved"};
};

TEST_F(MovedFiles, EachGoneFileIsPairedWithOneNewFileOfTheSameContent) {
    // All five contents are 5 bytes long, so size alone cannot tell them apart and the pairing has
    // to rest on something stronger.
    const std::vector<ScannedEntry> now = {arrived("a", "alpha"), arrived("b", "beta!"), arrived("c", "gamma"),
                                           arrived("d", "delta"), arrived("f", "zeta!")};
    // Two old files share the content of b, while GAMMA has the size of gamma but another digest
    // and must stay unpaired.
    std::vector<BackupFileRecord> before = {gone("R/old-a", "alpha"),      gone("R/old-b1", "beta!"),
                                            gone("R/old-b2", "beta!"),     gone("R/old-c", "GAMMA"),
                                            gone("R/old-d", "never read"), gone("R/old-f", "")};
    // old-d is the renamed d: same inode, size and time, its digest never compared.
    before[4].sizeBytes = now[3].sizeBytes;
    before[4].inode = now[3].inode;
    before[4].modifiedAt = now[3].modifiedAt;
    // old-f has no digest; its content is still where a mirror keeps it.
    before[5].sizeBytes = 5;
    // Without a digest the finder has to obtain the old content through contentOf, which here
    // returns the mirror file.
    before[5].sha256.clear();
    test::writeTextFile(dir.path() / "mirror-f", "zeta!");
    // Ten seconds after the file's time, so that time lies before the limit and equal inode, size
    // and time are accepted as proof.
    MovedFileFinder::Options options{.statusTrustedBefore = now[3].modifiedAt + 10s};
    options.contentOf = [&](const BackupFileRecord&) { return dir.path() / "mirror-f"; };

    const auto moved =
        MovedFileFinder::findMoved(pointers(before), pointers(now), options, platform::FileSystem::real());
    // The four are old-a, old-d, old-f and one of the two old-b files; old-c is left as deleted.
    EXPECT_EQ(moved.size(), 4u);
    for (const char* path : {"R/old-a", "R/old-d", "R/old-f"}) EXPECT_TRUE(moved.contains(path)) << path;
    EXPECT_NE(moved.contains("R/old-b1"), moved.contains("R/old-b2"));  // one copy explains one file

    // A time in the second the parent run began proves nothing: the file must be read, and differs.
    options.statusTrustedBefore = now[3].modifiedAt;
    // The record's digest belongs to the text "never read" while the file holds "delta", so once
    // the content is read the pair is refused.
    EXPECT_TRUE(MovedFileFinder::findMoved(std::vector<const BackupFileRecord*>{&before[4]},
                                           std::vector<const ScannedEntry*>{&now[3]}, options,
                                           platform::FileSystem::real())
                    .empty());
}

TEST_F(MovedFiles, ReadingEndsOnceEnoughArePairedAndAtAStop) {
    std::vector<ScannedEntry> now;
    std::vector<BackupFileRecord> before;
    for (int i = 0; i < 4; ++i) {
        // Sizes run from 100 to 103 with a different letter each, so each content has one size and
        // the order by size is known.
        const std::string content(std::size_t(100 + i), char('a' + i));
        now.push_back(arrived(fmt::format("n{}", i), content));
        before.push_back(gone(fmt::format("R/o{}", i), content));
    }
    // Adds a second entry of the same size as the last file but with a path that does not exist.
    // The finder must skip it without throwing.
    now.push_back(now.back());
    now.back().fullURL = dir.path() / "unreadable";  // gone since the scan
    before.push_back(before.back());
    // Two old files now share one content, but only one readable new file holds it, so just one of
    // them can be paired.
    before.back().relativePath = "R/o3-copy";

    std::vector<std::size_t> asked;
    // Called with the number of pairs found so far; returning true ends the search.
    const MovedFileFinder::Options options{.enough = [&](std::size_t paired) {
        asked.push_back(paired);
        return paired >= 2;
    }};
    EXPECT_EQ(MovedFileFinder::findMoved(pointers(before), pointers(now), options, platform::FileSystem::real()),
              (std::unordered_set<std::string_view>{"R/o0", "R/o1"}));  // the smallest first
    // The question comes before the first file is read and again after each pair: 0 and 1 go on, 2
    // stops.
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2}));
    // With no such callback the search runs to the end: o0, o1, o2 and one of the two records with
    // the last content make 4.
    EXPECT_EQ(MovedFileFinder::findMoved(pointers(before), pointers(now), {}, platform::FileSystem::real()).size(), 4u);

    std::stop_source stop;
    // The stop is requested before the call, so the finder has to notice it itself and throw
    // rather than return a partial set.
    stop.request_stop();
    EXPECT_THROW(
        MovedFileFinder::findMoved(pointers(before), pointers(now), {}, platform::FileSystem::real(), stop.get_token()),
        OperationCancelled);
}

}  // namespace
}  // namespace vael
