/*
 * Follows NVMe health data from raw log bytes to a scored report. Synthetic log pages go to the
 * parser, and reports built by make go to the scoring and clamping checks. The engine tests put a
 * device source in front of the same parser: a fake with fixed samples, the system's own devices,
 * or an empty directory tree. A device that cannot be read drops out of the result without an
 * error.
 */
#include "VaelDiskCore/Smart/NVMeSmartEngine.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

using namespace vael;

namespace {

// A SMART / Health Information log page with the given fields, little-endian.
std::vector<std::uint8_t> smartLog(std::size_t size, std::uint8_t warning, std::uint16_t kelvins, std::uint8_t spare,
                                   std::uint8_t threshold, std::uint8_t used, std::uint64_t unitsRead,
                                   std::uint64_t unitsWritten, std::uint64_t mediaErrors) {
    // The fixed writes below reach byte 167, so size must be at least 168; the shortest page asked
    // for here is 175 bytes.
    std::vector<std::uint8_t> log(size, 0);
    // Writes the lowest byte first: 0x013F at offset 1 puts 0x3F in byte 1 and 0x01 in byte 2.
    auto put = [&](std::size_t offset, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) log[offset + i] = std::uint8_t(v >> (8 * i));
    };
    log[0] = warning;
    put(1, kelvins, 2);
    log[3] = spare;
    log[4] = threshold;
    log[5] = used;
    put(32, unitsRead, 8);
    put(48, unitsWritten, 8);
    put(48 + 8, 0xFFFFFFFFFFFFFFFFULL, 8);  // high half of the counter is never read
    // These three counters are the same in each page; the parse test expects them back as 17 power
    // cycles, 4242 hours and 3 unsafe shutdowns.
    put(112, 17, 8);
    put(128, 4242, 8);
    put(144, 3, 8);
    put(160, mediaErrors, 8);
    return log;
}

// Hands the engine a fixed list in place of real hardware. The list is public so a test can fill
// it through its own shared pointer.
class FakeNVMeSource : public NVMeDeviceSource {
public:
    std::vector<NVMeDeviceSample> samples;
    std::vector<NVMeDeviceSample> enumerate() override { return samples; }
};

}  // namespace

TEST(DiskSmartParse, LogFieldsAndConversions) {
    // The shortest page accepted is 176 bytes, so one byte less must give no report.
    EXPECT_FALSE(NVMeSmartEngine::parseNVMeSmartLog(smartLog(175, 0, 0, 0, 0, 0, 0, 0, 0), "nvme0", "m"));
    // 0x013F is 319 kelvins, and 319 - 273 gives 46 degrees. Spare and used are both 150 and come
    // back capped at 100. One data unit is 512000 bytes, so 2 units read make 1024000 bytes and
    // 1000 written make 512000000.
    const auto log = smartLog(176, 0x05, 0x013F, 150, 10, 150, 2, 1000, 1);
    const auto r = NVMeSmartEngine::parseNVMeSmartLog(log, "nvme0", "Model X");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isAvailable);
    EXPECT_EQ(r->criticalWarning, 0x05);
    EXPECT_EQ(r->temperatureCelsius, 46);
    EXPECT_EQ(r->availableSparePercent, 100);
    EXPECT_EQ(r->percentageUsed, 100);
    EXPECT_DOUBLE_EQ(r->totalBytesRead, 1024000.0);
    EXPECT_DOUBLE_EQ(r->totalBytesWritten, 512000000.0);
    EXPECT_DOUBLE_EQ(r->totalTerabytesWritten(), 0.000512);
    EXPECT_EQ(r->powerCycles, 17u);
    EXPECT_EQ(r->powerOnHours, 4242u);
    EXPECT_EQ(r->unsafeShutdowns, 3u);
    EXPECT_EQ(r->mediaErrors, 1u);

    // Readings up to 200 kelvins are reported as 0 degrees, while 201 is converted as usual to
    // -72. A result of 0 can therefore mean that there was no usable reading.
    const std::pair<std::uint16_t, int> temperatures[] = {{0, 0}, {200, 0}, {201, -72}, {0x013F, 46}};
    for (const auto& [k, c] : temperatures)
        EXPECT_EQ(NVMeSmartEngine::parseNVMeSmartLog(smartLog(512, 0, k, 0, 0, 0, 0, 0, 0), "n", "m")->temperatureCelsius, c) << k;
}

TEST(DiskSmartScore, PenaltiesAndClamp) {
    struct Case { bool available; int used; std::uint8_t warning; std::uint64_t errors; int spare, threshold, temp, score; };
    // The score starts at 100 and loses the percentage used, so 5 used gives 95. Each media error
    // costs 10 up to a cap of 30, which keeps UINT64_MAX at 70. Heat costs 10 at 75 degrees and
    // nothing at 74. Spare equal to its threshold is not penalised. The sum stops at 0, and an
    // unavailable report scores 0 whatever else it holds.
    const Case cases[] = {
        {true, 5, 0, 0, 100, 10, 40, 95},   {true, 90, 1, 4, 5, 10, 80, 0},   {true, 0, 0, 0, 100, 10, 75, 90},
        {true, 0, 0, 0, 100, 10, 74, 100},  {true, 0, 0, 0, 10, 10, 40, 100}, {true, 0, 0, 1, 100, 10, 40, 90},
        {true, 0, 0, 2, 100, 10, 40, 80},   {true, 0, 0, UINT64_MAX, 100, 10, 40, 70},
        {true, 100, 0, 0, 100, 10, 40, 0},  {false, 0, 0, 0, 100, 10, 40, 0},
    };
    for (const auto& c : cases) {
        const auto r = NVMeSmartReport::make("nvme0", c.available, "m", c.warning, c.used, c.spare, c.threshold, c.temp,
                                             0, 0, 0, 0, 0, c.errors, {});
        EXPECT_EQ(r.healthScore(), c.score) << c.used << " " << int(c.warning) << " " << c.errors << " " << c.temp;
    }
    // Percentages are held to 0 through 100, and a negative or NaN byte total becomes 0. Without
    // that, a NaN would spread into any figure computed from the total.
    const auto clamped = NVMeSmartReport::make("n", true, "m", 0, 150, -3, 101, 0, -1, std::nan(""), 0, 0, 0, 0, {});
    EXPECT_EQ(clamped.percentageUsed, 100);
    EXPECT_EQ(clamped.availableSparePercent, 0);
    EXPECT_EQ(clamped.availableSpareThreshold, 100);
    EXPECT_EQ(clamped.totalBytesRead, 0);
    EXPECT_EQ(clamped.totalBytesWritten, 0);
}

TEST(DiskSmartJson, AllKeysRequiredNoClamping) {
    // The numbers differ from field to field, so two values swapped in the encoder or decoder
    // would break the comparison.
    auto r = NVMeSmartReport::make("nvme1", true, "m", 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                   IsoDate::fromUnixSeconds(1700000000));
    EXPECT_EQ(NVMeSmartReport::decode(r.encode()), r);
    Json o = json::parse(r.encode());
    o["percentageUsed"] = 150;
    EXPECT_EQ(NVMeSmartReport::decode(o.dump()).percentageUsed, 150);
    o.erase("mediaErrors");
    EXPECT_THROW(NVMeSmartReport::decode(o.dump()), JsonDecodeError);
}

TEST(DiskSmartEngine, SkipsUnreadableDevicesAndNamesModels) {
    auto source = std::make_shared<FakeNVMeSource>();
    const auto log = smartLog(512, 0, 300, 100, 10, 1, 0, 0, 0);
    // The id comes from the position in this list, counting devices that are skipped: the second
    // has no log, so nvme1 is missing and the next stays nvme2. The first property wins over the
    // second, and both are trimmed. The default name stands in when there are no properties at
    // all; a blank first property gives an empty name instead.
    source->samples = {
        {NVMeDeviceProperties{"  Product A \n", "ignored"}, log},
        {NVMeDeviceProperties{std::nullopt, "Model B"}, std::nullopt},
        {NVMeDeviceProperties{std::nullopt, " Model C "}, log},
        {std::nullopt, log},
        {NVMeDeviceProperties{"   ", std::nullopt}, log},
    };
    const auto reports = NVMeSmartEngine(source).readAllNVMeReports();
    ASSERT_EQ(reports.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {
        {"nvme0", "Product A"}, {"nvme2", "Model C"}, {"nvme3", "Apple NVMe SSD"}, {"nvme4", ""}};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].id, expected[i].first);
        EXPECT_EQ(reports[i].modelName, expected[i].second);
    }
}

TEST(DiskSmartEngine, SystemDevicesWhereTheMachineHasThem) {
    // Reading needs NVMe controllers and the right to send admin commands; without either the
    // list is empty, never an error.
    const auto reports = NVMeSmartEngine().readAllNVMeReports();
    std::error_code ec;
    // The error code overloads keep an unreadable directory from throwing. When controllers exist
    // but cannot be read, the list may still be empty and the loop below checks nothing.
    if (!std::filesystem::exists("/sys/class/nvme", ec) || std::filesystem::is_empty("/sys/class/nvme", ec)) {
        EXPECT_TRUE(reports.empty());
        GTEST_SKIP() << "this machine has no NVMe controller";
    }
    for (const auto& r : reports) {
        EXPECT_TRUE(r.isAvailable);
        EXPECT_TRUE(r.id.starts_with("nvme"));
    }
}

TEST(DiskSmartEngine, FakeSysfsWithoutDeviceNodesGivesNoReports) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("vael-nvme-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "class" / "nvme0");
    // This name shares the nvme prefix without being a plain controller entry. The dev directory
    // stays empty, so nvme0 has no node to open either.
    std::filesystem::create_directories(dir / "class" / "nvme-subsys0");
    std::filesystem::create_directories(dir / "dev");
    const auto reports = NVMeSmartEngine(makeSystemNVMeDeviceSource((dir / "class").string(), (dir / "dev").string()))
                             .readAllNVMeReports();
    // A failed EXPECT lets the test go on, so the directory below is still removed; an ASSERT
    // would leave it behind.
    EXPECT_TRUE(reports.empty());
    std::filesystem::remove_all(dir);
}
