#pragma once
// SMART / Health Information logs (log page 0x02) of the machine's NVMe controllers, decoded and
// scored. Read-only; a device that cannot be read (no permission, no such log) is left out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VaelDiskCore/Models/SmartAndBenchmarkModels.hpp"

namespace vael {

// What the device publishes about itself; nullopt as a whole when its properties cannot be read.
struct NVMeDeviceProperties {
    std::optional<std::string> productName;  // from a characteristics record, when the device has one
    std::optional<std::string> modelNumber;  // top-level model number
};

// One enumerated controller: its properties and the raw log, nullopt when the log read failed.
struct NVMeDeviceSample {
    std::optional<NVMeDeviceProperties> properties;
    std::optional<std::vector<std::uint8_t>> smartLog;
};

// The platform side: enumerates controllers in order and reads their logs.
class NVMeDeviceSource {
public:
    virtual ~NVMeDeviceSource() = default;
    virtual std::vector<NVMeDeviceSample> enumerate() = 0;
};

// Linux: /sys/class/nvme/nvme<N> in numeric order; the log through the NVMe admin ioctl on
// /dev/nvme<N>; the model from the controller's "model" attribute.
std::shared_ptr<NVMeDeviceSource> makeSystemNVMeDeviceSource(std::string sysClassFolder = "/sys/class/nvme",
                                                              std::string devFolder = "/dev");

class NVMeSmartEngine {
public:
    explicit NVMeSmartEngine(std::shared_ptr<NVMeDeviceSource> source = makeSystemNVMeDeviceSource());

    // One report per readable controller in enumeration order; ids count every enumerated
    // controller, skipped ones included. Never fails.
    std::vector<NVMeSmartReport> readAllNVMeReports() const;

    // nullopt when fewer than 176 bytes are given.
    static std::optional<NVMeSmartReport> parseNVMeSmartLog(std::span<const std::uint8_t> bytes,
                                                            const std::string& id, const std::string& modelName);
    static std::string readModelName(const std::optional<NVMeDeviceProperties>& properties);

private:
    std::shared_ptr<NVMeDeviceSource> source_;
};

}  // namespace vael
