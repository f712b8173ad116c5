#include "VaelBackupCore/Engine/RansomwareAnomalyGuard.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <random>

namespace vael {
namespace {

namespace fs = std::filesystem;
using Level = RansomwareRiskLevel;
using RansomwareAnomalyGuard::ModifiedFile;

BackupFileRecord record(std::string path, BackupEntryKind kind = BackupEntryKind::file) {
    BackupFileRecord r;
    r.relativePath = std::move(path);
    r.kind = kind;
    return r;
}

// `previous` regular files R/f0..., of which the first `gone` are missing now.
RansomwareGuardReport vanished(int previous, int gone, std::int64_t maxPercent) {
    std::vector<BackupFileRecord> records;
    std::unordered_set<std::string> current;
    for (int i = 0; i < previous; ++i) {
        records.push_back(record(fmt::format("R/f{}", i)));
        if (i >= gone) current.insert(fmt::format("R/f{}", i));
    }
    records.push_back(record("R/dir", BackupEntryKind::directory));  // folders and links never count
    records.push_back(record("R/link", BackupEntryKind::symlink));
    return RansomwareAnomalyGuard::evaluate(records, current, {}, maxPercent);
}

TEST(RansomwareAnomalyGuard, VanishedFilesRule) {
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
        EXPECT_EQ(report.deletedFileCount, c.gone);
        EXPECT_EQ(report.reasons, c.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reason});
        EXPECT_EQ(report.shouldBlockBackup(), c.level == Level::blocked);
    }
    EXPECT_EQ(vanished(0, 0, 30).deletedPercent, 0.0);
    EXPECT_EQ(vanished(200, 60, 30).deletedPercent, 30.0);
}

TEST(RansomwareAnomalyGuard, RansomwareExtensionsBlockInAnyCase) {
    const std::unordered_set<std::string> current = {"docs/report.pdf.locked", "Docs/NOTE.WNCRY", "a/b.txt", "c/no-ext",
                                                     "e/locked"};
    const auto report = RansomwareAnomalyGuard::evaluate({}, current, {}, 30);
    EXPECT_EQ(report.riskLevel, Level::blocked);
    EXPECT_EQ(report.currentFileCount, 5);
    EXPECT_EQ(report.suspiciousExtensionFiles,
              (std::vector<std::string>{"Docs/NOTE.WNCRY", "docs/report.pdf.locked"}));
    EXPECT_EQ(report.reasons, std::vector<std::string>{
                                  "Detected 2 files with known ransomware extensions, such as Docs/NOTE.WNCRY."});
    EXPECT_EQ(RansomwareAnomalyGuard::suspiciousExtensions().size(), 28u);
}

class EntropyFiles : public ::testing::Test {
protected:
    fs::path randomFile(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = char(random());
        test::writeTextFile(dir / name, bytes);
        return dir / name;
    }
    fs::path textFile(const std::string& name, std::size_t size) {
        std::string bytes;
        while (bytes.size() < size) bytes += "the quick brown fox jumps over the lazy dog\n";
        bytes.resize(size);
        test::writeTextFile(dir / name, bytes);
        return dir / name;
    }
    std::vector<ModifiedFile> files(std::initializer_list<std::pair<std::string, fs::path>> list) {
        std::vector<ModifiedFile> out;
        for (const auto& [rel, full] : list) out.push_back({rel, full});
        return out;
    }
    RansomwareGuardReport evaluate(const std::vector<ModifiedFile>& modified) {
        return RansomwareAnomalyGuard::evaluate({}, {}, modified, 30);
    }
    test::TempDir dir{"vael-guard"};
    std::mt19937 random{1234};
};

TEST_F(EntropyFiles, OnlyLargeEnoughTextAndCodeDocumentsAreSampled) {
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
    const auto two = randomFile("b.JSON", 2048);
    const auto three = randomFile("c.py", 40'000);

    const auto warned = evaluate(files({{"R/a.txt", one}, {"R/b.JSON", two}}));
    EXPECT_EQ(warned.riskLevel, Level::warning);
    ASSERT_EQ(warned.highEntropySpikeFiles.size(), 2u);
    EXPECT_TRUE(warned.highEntropySpikeFiles[0].starts_with("R/a.txt (7.9")) << warned.highEntropySpikeFiles[0];
    EXPECT_TRUE(warned.highEntropySpikeFiles[0].ends_with(" b/B)"));
    EXPECT_EQ(warned.reasons, std::vector<std::string>{fmt::format("Unusually high entropy observed in 2 documents: {}, {}.",
                                                                   warned.highEntropySpikeFiles[0],
                                                                   warned.highEntropySpikeFiles[1])});

    const auto blocked = evaluate(files({{"R/a.txt", one}, {"R/b.JSON", two}, {"R/c.py", three}}));
    EXPECT_EQ(blocked.riskLevel, Level::blocked);
    EXPECT_EQ(blocked.reasons, std::vector<std::string>{fmt::format(
                                   "Sudden high-entropy encryption spike detected in 3 text/code documents, such as {}.",
                                   blocked.highEntropySpikeFiles[0])});
}

TEST_F(EntropyFiles, SamplesAtMostFortyFiles) {
    std::vector<ModifiedFile> modified;
    for (int i = 0; i < 5; ++i) modified.push_back({"R/tiny.txt", randomFile(fmt::format("tiny{}.txt", i), 100)});
    for (int i = 0; i < 45; ++i) modified.push_back({"R/x.txt", randomFile(fmt::format("x{}.txt", i), 2048)});
    EXPECT_EQ(evaluate(modified).highEntropySpikeFiles.size(), 40u);
}

TEST_F(EntropyFiles, ReasonsComeInRuleOrder) {
    std::vector<BackupFileRecord> previous;
    for (int i = 0; i < 10; ++i) previous.push_back(record(fmt::format("R/f{}", i)));
    const auto report = RansomwareAnomalyGuard::evaluate(previous, {"R/f0.locked"},
                                                         files({{"R/a.txt", randomFile("a.txt", 4096)}}), 30);
    EXPECT_EQ(report.riskLevel, Level::blocked);
    ASSERT_EQ(report.reasons.size(), 3u);
    EXPECT_TRUE(report.reasons[0].starts_with("Detected 1 file with"));
    EXPECT_EQ(report.reasons[1], "Mass deletion detected: 10 of 10 files (100%) vanished since the previous snapshot.");
    EXPECT_TRUE(report.reasons[2].starts_with("Unusually high entropy observed in 1 document: R/a.txt ("));
}

TEST(RansomwareAnomalyGuard, ShannonEntropy) {
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(RansomwareAnomalyGuard::shannonEntropy(Bytes{}), 0.0);
    EXPECT_EQ(RansomwareAnomalyGuard::shannonEntropy(Bytes(100, 7)), 0.0);
    EXPECT_DOUBLE_EQ(RansomwareAnomalyGuard::shannonEntropy(Bytes{1, 2, 1, 2}), 1.0);
    Bytes all(512);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::uint8_t(i);
    EXPECT_DOUBLE_EQ(RansomwareAnomalyGuard::shannonEntropy(all), 8.0);
}

TEST(RansomwareAnomalyGuard, RiskLevelRawValues) {
    for (auto level : {Level::clean, Level::warning, Level::blocked})
        EXPECT_EQ(ransomwareRiskLevelFromRawValue(rawValue(level)), level);
    EXPECT_EQ(ransomwareRiskLevelFromRawValue("Blocked"), std::nullopt);
}

}  // namespace
}  // namespace vael
