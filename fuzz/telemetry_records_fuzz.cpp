// Telemetry files sit in a folder every program of the user may write to. Any bytes must decode
// to a record or fail with JsonDecodeError, a decoded record must be written back and read back
// equal, its derived figures and the memory summary built from it must hold whatever the numbers
// (sums saturate, percentages stay within 0 to 100), and the bus's reader must treat the same
// bytes as a file: absent or a record, never a crash, and the file left where it was.
#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Suite/Telemetry/VaelSuiteTelemetryBus.hpp"
#include "VaelKit/Suite/VaelSuiteSharedFolder.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <string_view>

namespace {

using namespace vael;

template <class Record>
Record decodeAndRoundTrip(std::string_view text) {
    const Record record = Record::decode(text);
    const auto written = record.encode();
    if (!written || !(Record::decode(*written) == record)) std::abort();
    return record;
}

void check(bool holds) {
    if (!holds) std::abort();
}

void checkSummary(const VaelVirtualMemorySummary& s) {
    for (double percent : {s.physicalUsedPercent(), s.swapUsedPercent(), s.virtualUsedPercent()})
        check(percent >= 0 && percent <= 100);
    check(!s.compactVirtualUsedToken().empty());
    (void)s.compactBadgeText();
    (void)s.virtualSpaceUsageText();
    (void)s.totalEffectiveMemoryCapacityBytes();
    (void)s.totalEffectiveUsedBytes();
}

// A private root for the reader, also standing in for the user's folders, removed at exit.
struct Scratch {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("vael-telemetry-fuzz-" + std::to_string(::getpid()));
    Scratch() {
        VaelSuiteSharedFolder::prepareFolder(root, root / "LiveTiles");
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", root.c_str(), 1);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

const VaelSuiteTelemetryBus& bus() {
    static const Scratch scratch;
    static const VaelSuiteTelemetryBus instance(scratch.root,
                                                std::make_shared<VaelDistributedNotificationCenter>(nullptr));
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 9) {
        case 0: {
            const auto ram = decodeAndRoundTrip<VaelRAMLiveStatus>(text);
            (void)ram.totalVirtualPoolCapacityBytes();
            (void)ram.totalVirtualDiskActualBytes();
            checkSummary(VaelVirtualMemorySummary::merging(platform::KernelMemoryFigures{}, ram));
            if (ram.offloadProgress) (void)roundedToInt64(clampedUnit(ram.offloadProgress->fractionCompleted) * 100);
            break;
        }
        case 1: (void)decodeAndRoundTrip<VaelPulseLiveStatus>(text).headlineTempCelsius(); break;
        case 2: decodeAndRoundTrip<VaelKillLiveStatus>(text); break;
        case 3: {
            const auto mixer = decodeAndRoundTrip<VaelMixerLiveStatus>(text);
            check(mixer.mutedCount() + mixer.activePlayingCount() <= std::int64_t(mixer.channels.size()) * 2);
            break;
        }
        case 4: {
            const double progress = decodeAndRoundTrip<VaelMusicLiveStatus>(text).progress();
            check(progress >= 0 && progress <= 1);
            break;
        }
        case 5: {
            const double progress = decodeAndRoundTrip<VaelFocusLiveStatus>(text).progress();
            check(progress >= 0 && progress <= 1);
            break;
        }
        case 6: {
            const auto task = decodeAndRoundTrip<VaelTaskLiveStatus>(text);
            if (task.miniPanelFrame)
                (void)VaelSuiteTelemetryBus::detectDockDropTarget(task.miniPanelFrame->nsRect(),
                                                                  task.miniPanelFrame->nsRect(),
                                                                  task.studioWindowFrame
                                                                      ? std::optional(task.studioWindowFrame->nsRect())
                                                                      : std::nullopt);
            break;
        }
        case 7: decodeAndRoundTrip<VaelLiveActivityTile>(text); break;
        case 8: decodeAndRoundTrip<VaelRAMOffloadLiveProgress>(text); break;
        }
    } catch (const JsonDecodeError&) {
    }

    // The same bytes as files of the bus.
    const auto& reader = bus();
    const std::string content(text);
    VaelSuiteSharedFolder::writeFile(reader.statusFile(VaelSuiteApp::vaelRAM), content,
                                     VaelSuiteTelemetryBus::maxFileBytes);
    VaelSuiteSharedFolder::writeFile(reader.liveTileFile(VaelSuiteApp::vaelBackup), content,
                                     VaelSuiteTelemetryBus::maxFileBytes);
    const Date now = Clock::system().nowSeconds();
    (void)reader.readRAMStatus(now, 1e12);
    (void)reader.readLiveTiles(now, 1e12);
    checkSummary(reader.readVirtualMemorySummary(now));
    check(std::filesystem::exists(reader.statusFile(VaelSuiteApp::vaelRAM)));
    return 0;
}
