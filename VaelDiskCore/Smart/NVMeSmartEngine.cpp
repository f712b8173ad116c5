/*
 * Lists the machine's NVMe controllers through sysfs, fetches each one's health log with an admin
 * ioctl and decodes the raw bytes into reports. The device source sorts controllers by number and
 * pairs model text with log bytes; the engine then decodes the logs that were obtained. A failed
 * read travels as an empty optional, not as an exception, so one unreadable controller does not
 * hide the others. Decoding and the choice of model name are static and touch no device, so they
 * work on whatever bytes they are handed.
 */
#include "VaelDiskCore/Smart/NVMeSmartEngine.hpp"

#include "VaelDiskCore/Models/DiskModels.hpp"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vael {
namespace {

constexpr const char* fallbackModelName = "Apple NVMe SSD";
constexpr std::size_t smartLogSize = 512;

// Builds a little-endian number byte by byte, so alignment and host byte order do not matter:
// bytes 2C 01 give 0x012C = 300. The width may be at most 8, and the caller must have checked that
// offset + width lies inside the span.
std::uint64_t readLE(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(bytes[offset + i]) << (8 * i);
    return v;
}

std::optional<std::string> readAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<std::vector<std::uint8_t>> readSmartLog(const std::filesystem::path& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(smartLogSize, 0);
    nvme_admin_cmd cmd{};
    cmd.opcode = 0x02;  // Get Log Page
    cmd.nsid = 0xFFFFFFFF;
    // The command carries only the buffer's address as an integer, so the vector must not be
    // resized or destroyed before the ioctl returns.
    cmd.addr = reinterpret_cast<std::uintptr_t>(buffer.data());
    cmd.data_len = smartLogSize;
    // 512 / 4 - 1 = 127 goes in from bit 16 up and the log id into the low byte, giving
    // 0x007F0002.
    cmd.cdw10 = ((smartLogSize / 4 - 1) << 16) | 0x02;  // number of dwords - 1, log id 2
    const int rc = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    ::close(fd);
    // A positive value is an NVMe status: the controller refused the command.
    if (rc != 0) return std::nullopt;
    return buffer;
}

class SystemNVMeDeviceSource final : public NVMeDeviceSource {
public:
    SystemNVMeDeviceSource(std::string sysClass, std::string dev) : sysClass_(std::move(sysClass)), dev_(std::move(dev)) {}

    std::vector<NVMeDeviceSample> enumerate() override {
        std::vector<std::pair<unsigned, std::string>> controllers;
        std::error_code ec;
        // With the error code a missing folder gives an empty range instead of an exception, hence
        // no controllers.
        for (const auto& entry : std::filesystem::directory_iterator(sysClass_, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("nvme")) continue;
            unsigned index = 0;
            const char* first = name.data() + 4;
            const char* last = name.data() + name.size();
            auto [ptr, err] = std::from_chars(first, last, index);
            // The whole rest of the name must be digits: "nvme12" gives 12, while "nvme0n1" stops
            // at the "n" and a bare "nvme" has nothing to parse.
            if (err != std::errc() || ptr != last || first == last) continue;  // nvme-subsys0, nvme0n1...
            controllers.emplace_back(index, name);
        }
        // Pairs compare by number first, so nvme10 comes after nvme2, which sorting by name would
        // reverse.
        std::sort(controllers.begin(), controllers.end());
        std::vector<NVMeDeviceSample> samples;
        for (const auto& [index, name] : controllers) {
            NVMeDeviceSample sample;
            if (auto model = readAttribute(std::filesystem::path(sysClass_) / name / "model"))
                sample.properties = NVMeDeviceProperties{std::nullopt, *model};
            sample.smartLog = readSmartLog(std::filesystem::path(dev_) / name);
            // The sample is added even without a log, because the engine numbers its reports by
            // position in this list.
            samples.push_back(std::move(sample));
        }
        return samples;
    }

private:
    std::string sysClass_;
    std::string dev_;
};

}  // namespace

std::shared_ptr<NVMeDeviceSource> makeSystemNVMeDeviceSource(std::string sysClassFolder, std::string devFolder) {
    return std::make_shared<SystemNVMeDeviceSource>(std::move(sysClassFolder), std::move(devFolder));
}

NVMeSmartEngine::NVMeSmartEngine(std::shared_ptr<NVMeDeviceSource> source) : source_(std::move(source)) {}

std::vector<NVMeSmartReport> NVMeSmartEngine::readAllNVMeReports() const {
    std::vector<NVMeSmartReport> reports;
    if (!source_) return reports;
    std::vector<NVMeDeviceSample> samples;
    try {
        samples = source_->enumerate();
    } catch (const std::exception&) {
        return reports;
    }
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const auto& sample = samples[index];
        if (!sample.smartLog) continue;
        // The index counts skipped samples too: if the first of three logs is missing, the reports
        // are nvme1 and nvme2.
        if (auto report = parseNVMeSmartLog(*sample.smartLog, "nvme" + std::to_string(index),
                                            readModelName(sample.properties)))
            reports.push_back(std::move(*report));
    }
    return reports;
}

std::optional<NVMeSmartReport> NVMeSmartEngine::parseNVMeSmartLog(std::span<const std::uint8_t> bytes,
                                                                  const std::string& id,
                                                                  const std::string& modelName) {
    // The last counter used starts at 160 and is 16 bytes wide, ending at 176, so this one check
    // covers all reads below.
    if (bytes.size() < 176) return std::nullopt;
    const auto kelvins = readLE(bytes, 1, 2);
    NVMeSmartReport r;
    r.id = id;
    r.isAvailable = true;
    r.modelName = modelName;
    r.criticalWarning = bytes[0];
    // The log holds kelvins: 300 becomes 27. A value of 200 or less, such as an unfilled 0, gives
    // 0 rather than a figure like -273.
    r.temperatureCelsius = kelvins > 200 ? int(kelvins) - 273 : 0;
    r.availableSparePercent = std::min<int>(bytes[3], 100);
    r.availableSpareThreshold = std::min<int>(bytes[4], 100);
    r.percentageUsed = std::min<int>(bytes[5], 100);
    // Counters are 16 bytes wide; only their low 8 bytes are read. A data unit is 512,000 bytes.
    r.totalBytesRead = double(readLE(bytes, 32, 8)) * 512000.0;
    r.totalBytesWritten = double(readLE(bytes, 48, 8)) * 512000.0;
    r.powerCycles = readLE(bytes, 112, 8);
    r.powerOnHours = readLE(bytes, 128, 8);
    r.unsafeShutdowns = readLE(bytes, 144, 8);
    r.mediaErrors = readLE(bytes, 160, 8);
    r.sampledAt = std::chrono::system_clock::now();
    return r;
}

std::string NVMeSmartEngine::readModelName(const std::optional<NVMeDeviceProperties>& properties) {
    if (!properties) return fallbackModelName;
    // Emptiness is judged before trimming: a blank name gives an empty model name.
    if (properties->productName && !properties->productName->empty())
        return trimWhitespace(*properties->productName);
    // The sysfs text still has its trailing newline here, which the trim removes. The Linux source
    // leaves the product name unset, so its models come through this branch.
    if (properties->modelNumber && !properties->modelNumber->empty())
        return trimWhitespace(*properties->modelNumber);
    return fallbackModelName;
}

}  // namespace vael
