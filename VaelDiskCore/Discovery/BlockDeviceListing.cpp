#include "VaelDiskCore/Discovery/BlockDeviceListing.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

namespace vael {
namespace {

struct MountFacts {
    std::string target;
    std::string fstype;
    std::optional<std::int64_t> avail;
    bool readOnly = false;
};

std::optional<std::string> str(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// lsblk writes numbers as JSON numbers with -b, older versions as digit strings.
std::optional<std::int64_t> num(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return v;
    }
    return std::nullopt;
}

bool flag(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return it->get<std::string>() == "1";
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    return false;
}

std::vector<std::string> mountpointsOf(const Json& dev) {
    std::vector<std::string> out;
    if (auto it = dev.find("mountpoints"); it != dev.end() && it->is_array()) {
        for (const auto& m : *it)
            if (m.is_string() && !m.get<std::string>().empty()) out.push_back(m.get<std::string>());
    }
    if (out.empty())
        if (auto m = str(dev, "mountpoint"); m && !m->empty()) out.push_back(*m);
    return out;
}

std::map<std::string, MountFacts> readMounts(std::string_view findmntJson) {
    std::map<std::string, MountFacts> bySource;
    Json doc;
    try {
        doc = json::parse(findmntJson);
    } catch (const std::exception&) {
        return bySource;
    }
    std::function<void(const Json&)> walk = [&](const Json& list) {
        if (!list.is_array()) return;
        for (const auto& fs : list) {
            if (!fs.is_object()) continue;
            const auto source = str(fs, "source");
            const auto target = str(fs, "target");
            if (source && target && source->starts_with("/dev/")) {
                MountFacts facts;
                facts.target = *target;
                facts.fstype = str(fs, "fstype").value_or("");
                facts.avail = num(fs, "avail");
                const std::string options = "," + str(fs, "options").value_or("") + ",";
                facts.readOnly = options.find(",ro,") != std::string::npos;
                // The root mount wins over later bind mounts of the same device.
                auto [it, inserted] = bySource.emplace(*source, facts);
                if (!inserted && *target == "/") it->second = facts;
            }
            if (auto c = fs.find("children"); c != fs.end()) walk(*c);
        }
    };
    if (doc.is_object())
        if (auto it = doc.find("filesystems"); it != doc.end()) walk(*it);
    return bySource;
}

std::string busText(const std::string& type, const std::string& tran) {
    if (type == "loop") return "Disk Image";
    static const std::map<std::string, std::string> names = {
        {"usb", "USB"}, {"sata", "SATA"}, {"ata", "SATA"}, {"nvme", "NVMe"}, {"mmc", "Secure Digital"},
    };
    if (auto it = names.find(tran); it != names.end()) return it->second;
    return tran;
}

bool isVirtualType(const std::string& type) {
    return type == "loop" || type == "crypt" || type == "lvm" || type == "dm" || type.starts_with("raid") ||
           type == "md" || type == "mpath";
}

bool isEfiPartition(const Json& dev) {
    const std::string t = text::asciiLowercased(str(dev, "parttype").value_or(""));
    return t == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" || t == "0xef";
}

struct Builder {
    std::map<std::string, MountFacts> mounts;
    BlockDeviceListing listing;

    std::optional<MountFacts> mountOf(const Json& dev, const std::string& kname) const {
        std::vector<std::string> points = mountpointsOf(dev);
        std::optional<MountFacts> facts;
        for (const std::string& source : {str(dev, "path").value_or("/dev/" + kname), "/dev/" + kname})
            if (auto it = mounts.find(source); it != mounts.end()) {
                facts = it->second;
                break;
            }
        if (!points.empty()) {
            if (!facts) facts = MountFacts{};
            // A device mounted in several places is known by its root mount when it has one.
            facts->target = std::find(points.begin(), points.end(), "/") != points.end() ? "/" : points.front();
        }
        return facts;
    }

    DiskInfoDictionary describe(const Json& dev, const std::string& kname, const std::string& wholeDisk,
                                bool isWholeDisk, bool parentRemovable, bool parentHotplug,
                                const std::string& parentTran, const std::string& wholeType) {
        DiskInfoDictionary d;
        const std::string type = str(dev, "type").value_or("");
        const std::string tran = str(dev, "tran").value_or(parentTran);
        const bool rm = flag(dev, "rm") || parentRemovable;
        const bool hotplug = flag(dev, "hotplug") || parentHotplug;
        d["DeviceIdentifier"] = kname;
        if (!isWholeDisk) d["ParentWholeDisk"] = wholeDisk;
        const auto mount = mountOf(dev, kname);
        if (mount && !mount->target.empty()) d["MountPoint"] = mount->target;
        if (auto fs = str(dev, "fstype"); fs && !fs->empty())
            d["FilesystemType"] = *fs;
        else if (mount && !mount->fstype.empty())
            d["FilesystemType"] = mount->fstype;
        if (isWholeDisk) {
            if (auto pt = str(dev, "pttype")) d["Content"] = *pt;
        } else if (isEfiPartition(dev)) {
            d["Content"] = std::string("EFI");
        } else if (auto name = str(dev, "parttypename")) {
            d["Content"] = *name;
        }
        if (auto size = num(dev, "size")) d["TotalSize"] = *size;
        if (auto avail = num(dev, "fsavail"))
            d["FreeSpace"] = *avail;
        else if (mount && mount->avail)
            d["FreeSpace"] = *mount->avail;
        const bool image = wholeType == "loop";
        d["Internal"] = !(rm || hotplug || image || tran == "usb");
        d["RemovableMedia"] = rm;
        d["Ejectable"] = rm || hotplug || image;
        d["Writable"] = !(flag(dev, "ro") || (mount && mount->readOnly));
        d["BusProtocol"] = busText(wholeType, tran);
        if (isVirtualType(type) || type == "zram" || kname.starts_with("zram"))
            d["VirtualOrPhysical"] = std::string("Virtual");
        else
            d["VirtualOrPhysical"] = std::string("Physical");
        if (auto label = str(dev, "label")) d["VolumeName"] = *label;
        if (auto model = str(dev, "model"); model && !model->empty()) d["MediaName"] = *model;
        if (auto uuid = str(dev, "uuid")) d["VolumeUUID"] = *uuid;
        return d;
    }

    void addDisk(const Json& disk) {
        const auto kname = str(disk, "kname").value_or(str(disk, "name").value_or(""));
        if (kname.empty()) return;
        const std::string type = str(disk, "type").value_or("");
        const bool rm = flag(disk, "rm"), hotplug = flag(disk, "hotplug");
        const std::string tran = str(disk, "tran").value_or("");
        listing.info[kname] = describe(disk, kname, kname, true, false, false, "", type);

        Json entry = Json::object();
        entry["DeviceIdentifier"] = kname;
        Json partitions = Json::array(), stacked = Json::array();
        std::function<void(const Json&, bool)> walk = [&](const Json& children, bool underPartition) {
            if (!children.is_array()) return;
            for (const auto& child : children) {
                const auto childName = str(child, "kname").value_or(str(child, "name").value_or(""));
                if (childName.empty()) continue;
                const std::string childType = str(child, "type").value_or("");
                // A device stacked on several parents (RAID, LVM over two disks) is listed once.
                if (listing.info.count(childName)) continue;
                auto d = describe(child, childName, kname, false, rm, hotplug, tran, type);
                Json item = Json::object();
                item["DeviceIdentifier"] = childName;
                if (auto mp = DiskInfo::textValue(d, "MountPoint")) item["MountPoint"] = *mp;
                if (childType == "part" && !underPartition) {
                    if (auto content = DiskInfo::textValue(d, "Content")) item["Content"] = *content;
                    partitions.push_back(item);
                } else {
                    item["VolumeName"] = DiskInfo::textValue(d, "VolumeName").value_or("");
                    stacked.push_back(item);
                }
                listing.info[childName] = std::move(d);
                if (auto c = child.find("children"); c != child.end()) walk(*c, true);
            }
        };
        if (auto c = disk.find("children"); c != disk.end()) walk(*c, false);
        entry["Partitions"] = partitions;
        entry["APFSVolumes"] = stacked;
        wholeDisks.push_back(kname);
        all.push_back(entry);
    }

    Json wholeDisks = Json::array();
    Json all = Json::array();
};

void collectMounted(const Json& list, std::vector<std::pair<std::string, std::string>>& out) {
    if (!list.is_array()) return;
    for (const auto& dev : list) {
        if (!dev.is_object()) continue;
        if (auto c = dev.find("children"); c != dev.end()) collectMounted(*c, out);
        const auto kname = str(dev, "kname").value_or(str(dev, "name").value_or(""));
        for (const auto& point : mountpointsOf(dev))
            if (!kname.empty()) out.emplace_back(kname, point);
    }
}

}  // namespace

std::optional<BlockDeviceListing> BlockDeviceListing::fromToolOutput(std::string_view lsblkJson,
                                                                     std::string_view findmntJson) {
    Json doc;
    try {
        doc = json::parse(lsblkJson);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
    auto devices = doc.find("blockdevices");
    if (devices == doc.end() || !devices->is_array()) return std::nullopt;
    Builder b;
    b.mounts = readMounts(findmntJson);
    for (const auto& disk : *devices)
        if (disk.is_object()) b.addDisk(disk);
    Json list = Json::object();
    list["WholeDisks"] = b.wholeDisks;
    list["AllDisksAndPartitions"] = b.all;
    b.listing.listJson = list.dump();
    return std::move(b.listing);
}

std::vector<std::pair<std::string, std::string>> mountedDevicesIn(std::string_view lsblkJson) {
    std::vector<std::pair<std::string, std::string>> out;
    try {
        const Json doc = json::parse(lsblkJson);
        if (doc.is_object())
            if (auto it = doc.find("blockdevices"); it != doc.end()) collectMounted(*it, out);
    } catch (const std::exception&) {
    }
    return out;
}

}  // namespace vael
