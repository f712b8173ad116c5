/*
 * Converts the JSON output of lsblk and findmnt, with hints from sysfs where available, into a
 * property dictionary per device and a JSON list of whole disks. fromToolOutput first gathers what
 * concerns several devices at once: mounts, shared btrfs file systems and the names of all
 * top-level devices. Then the Builder visits each disk, classifies it once and passes that class
 * down to everything stacked on it. Unreadable lsblk output yields no listing, whereas unreadable
 * findmnt output merely costs the mount details. mountedDevicesIn is a separate, smaller query on
 * the lsblk output alone.
 */
#include "VaelDiskCore/Discovery/BlockDeviceListing.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <functional>
#include <set>

namespace vael {
namespace {

// What findmnt knows about one mounted device; avail stays empty when no usable number was given.
struct MountFacts {
    std::string target;
    std::string fstype;
    std::optional<std::int64_t> avail;
    bool readOnly = false;
};

// A missing key, a JSON null and a value of another type all count as absent, so callers can
// supply a fallback with value_or.
std::optional<std::string> str(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// lsblk writes numbers as JSON numbers with -b, older versions as digit strings.
std::optional<std::int64_t> num(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    // Tested before the signed case because the library's integer check also accepts unsigned
    // numbers.
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        // Too large a value is held at the maximum; a plain cast would make it negative.
        return u > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole string must be a number: "512" is accepted, while "512B" and "" are not.
        if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return v;
    }
    return std::nullopt;
}

// Accepts a boolean, the string "1" or a nonzero integer, as the type depends on the lsblk
// version. Missing and null values count as false.
bool flag(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return it->get<std::string>() == "1";
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    return false;
}

// Only absolute paths are mount points; lsblk also prints "[SWAP]" for active swap.
std::vector<std::string> mountpointsOf(const Json& dev) {
    std::vector<std::string> out;
    auto take = [&](const Json& m) {
        if (m.is_string() && m.get_ref<const std::string&>().starts_with('/')) out.push_back(m.get<std::string>());
    };
    // The array form may hold null entries, which take() passes over.
    if (auto it = dev.find("mountpoints"); it != dev.end() && it->is_array())
        for (const auto& m : *it) take(m);
    // The single field is a fallback for output without the array; reading both would list a mount
    // point twice.
    if (out.empty())
        if (auto it = dev.find("mountpoint"); it != dev.end()) take(*it);
    return out;
}

bool isActiveSwap(const Json& dev) {
    auto isSwap = [](const Json& m) { return m.is_string() && m.get_ref<const std::string&>() == "[SWAP]"; };
    if (auto it = dev.find("mountpoints"); it != dev.end() && it->is_array())
        for (const auto& m : *it)
            if (isSwap(m)) return true;
    if (auto it = dev.find("mountpoint"); it != dev.end()) return isSwap(*it);
    return false;
}

// The result is keyed by device path. Input that cannot be parsed gives an empty map, and devices
// are then described from lsblk alone.
std::map<std::string, MountFacts> readMounts(std::string_view findmntJson) {
    std::map<std::string, MountFacts> bySource;
    Json doc;
    try {
        doc = json::parse(findmntJson);
    } catch (const std::exception&) {
        return bySource;
    }
    // findmnt nests a mount under the one that contains it, so the children have to be searched as
    // well.
    std::function<void(const Json&)> walk = [&](const Json& list) {
        if (!list.is_array()) return;
        for (const auto& fs : list) {
            if (!fs.is_object()) continue;
            const auto source = str(fs, "source");
            const auto target = str(fs, "target");
            // Leaves out file systems without a device node, such as proc and tmpfs.
            if (source && target && source->starts_with("/dev/")) {
                MountFacts facts;
                facts.target = *target;
                facts.fstype = str(fs, "fstype").value_or("");
                facts.avail = num(fs, "avail");
                // The added commas let one search find "ro" at either end of the list, while
                // "errors=remount-ro" does not match because no comma stands before its "ro".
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

// A loop device is a disk image whatever its transport says. A transport missing from the table is
// returned as it is, and an empty one stays empty.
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

// Compares with the GPT type identifier and the MBR type number of an EFI system partition; which
// of them appears depends on the disk's partition table.
bool isEfiPartition(const Json& dev) {
    const std::string t = text::asciiLowercased(str(dev, "parttype").value_or(""));
    return t == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" || t == "0xef";
}

// The kernel name is the key for records and sysfs folders. For device-mapper devices it differs
// from the display name, for example dm-0. Empty when neither field is present, and the callers
// then skip the device.
std::string kernelName(const Json& dev) { return str(dev, "kname").value_or(str(dev, "name").value_or("")); }

// A file that cannot be opened gives an empty string, which callers treat as unknown.
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// "mmcblk0" of "mmcblk0", "mmcblk0p2", "mmcblk0boot1" or "mmcblk0rpmb"; empty for other names.
std::string mmcBase(std::string_view name) {
    if (!name.starts_with("mmcblk")) return {};
    std::size_t i = 6;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    // The prefix has six characters, so a name with no digit after it is refused.
    return i > 6 ? std::string(name.substr(0, i)) : std::string();
}

// What sysfs tells beyond lsblk; every answer is "unknown" without a sysfs folder.
struct SysBlock {
    std::optional<std::filesystem::path> root;

    // "MMC" for eMMC, "SD" or "SDIO" for cards.
    std::string mmcType(const std::string& disk) const {
        return root ? firstLine(*root / "block" / disk / "device" / "type") : std::string();
    }
    // Devices stacked on `device` (a whole disk, or a partition of `disk`).
    bool hasHolders(const std::string& disk, const std::string& device) const {
        if (!root) return false;
        // sysfs keeps a partition's folder inside that of its disk: sda1 is found under
        // block/sda/sda1.
        const auto folder = device == disk ? *root / "block" / disk / "holders" : *root / "block" / disk / device / "holders";
        std::error_code ec;
        // If the folder is missing or unreadable, the iterator equals the end iterator, and the
        // answer is the same as for an empty folder.
        return std::filesystem::directory_iterator(folder, ec) != std::filesystem::directory_iterator();
    }
};

// The class a whole disk gives itself and everything on it.
struct DiskClass {
    bool internal = false;
    bool removable = false;
    bool ejectable = false;
    bool isImage = false;
    bool isVirtual = false;
    std::string bus;
};

// Linux puts every MMC device on a hot-pluggable bus; soldered eMMC is told from a card by the
// card type, or by the boot and RPMB areas only eMMC has.
bool isEmmc(const std::string& kname, const std::string& tran, const std::set<std::string>& allNames,
            const SysBlock& sys) {
    const std::string base = mmcBase(kname);
    // Either sign is enough to go on: a name of the mmcblk form or the mmc transport.
    if (base.empty() && tran != "mmc") return false;
    if (!base.empty() && kname != base) return true;  // mmcblkNbootM, mmcblkNrpmb
    const std::string type = sys.mmcType(kname);
    if (type == "MMC") return true;
    if (type == "SD" || type == "SDIO") return false;
    // Reached when sysfs gave no usable type. With mmcblk0boot0 among the top-level devices
    // mmcblk0 is taken for eMMC; without such a neighbour it is taken for a card.
    return !base.empty() && (allNames.count(base + "boot0") || allNames.count(base + "rpmb"));
}

DiskClass classify(const Json& disk, const std::string& kname, const std::set<std::string>& allNames,
                   const SysBlock& sys) {
    const std::string type = str(disk, "type").value_or("");
    const std::string tran = str(disk, "tran").value_or("");
    DiskClass c;
    if (isEmmc(kname, tran, allNames, sys)) {
        c.internal = true;
        c.bus = "eMMC";
        // Returns before the rm and hotplug flags are read, since these would make soldered
        // storage look removable.
        return c;
    }
    const bool rm = flag(disk, "rm"), hotplug = flag(disk, "hotplug");
    c.isImage = type == "loop";
    // One sign of being external is enough. A USB disk with rm 0 and hotplug 1 is neither internal
    // nor removable, but it is ejectable.
    c.internal = !(rm || hotplug || c.isImage || tran == "usb");
    c.removable = rm;
    c.ejectable = rm || hotplug || c.isImage;
    // zram is also recognised by name because lsblk can report its type as an ordinary disk.
    c.isVirtual = isVirtualType(type) || type == "zram" || kname.starts_with("zram");
    c.bus = busText(type, tran);
    return c;
}

// Identifiers of btrfs file systems that span several devices and are mounted somewhere.
std::set<std::string> mountedMultiDeviceBtrfs(const Json& devices, const std::map<std::string, MountFacts>& mounts) {
    std::map<std::string, std::set<std::string>> members;
    std::set<std::string> mounted;
    std::function<void(const Json&)> walk = [&](const Json& list) {
        if (!list.is_array()) return;
        for (const auto& dev : list) {
            if (!dev.is_object()) continue;
            const auto uuid = str(dev, "uuid");
            if (str(dev, "fstype").value_or("") == "btrfs" && uuid && !uuid->empty()) {
                const std::string kname = kernelName(dev);
                // A set of names, so a device that appears twice in the tree still counts as one
                // member.
                members[*uuid].insert(kname);
                if (!mountpointsOf(dev).empty() || mounts.count(str(dev, "path").value_or("/dev/" + kname)))
                    mounted.insert(*uuid);
            }
            if (auto c = dev.find("children"); c != dev.end()) walk(*c);
        }
    };
    walk(devices);
    std::set<std::string> out;
    for (const auto& uuid : mounted)
        if (members[uuid].size() > 1) out.insert(uuid);
    return out;
}

// Holds the state for one conversion. The mounts, sysfs root, name set and btrfs set must be
// complete before the first addDisk call, which reads them and adds to the listing and the two
// JSON arrays.
struct Builder {
    std::map<std::string, MountFacts> mounts;
    SysBlock sys;
    std::set<std::string> allNames;
    std::set<std::string> sharedBtrfs;
    BlockDeviceListing listing;

    // Joins both sources: lsblk decides the mount point when it names one, and findmnt adds file
    // system type, free space and the read-only state. Without either, the device counts as not
    // mounted.
    std::optional<MountFacts> mountOf(const Json& dev, const std::string& kname) const {
        std::vector<std::string> points = mountpointsOf(dev);
        std::optional<MountFacts> facts;
        // Tries the path first and then the kernel name, because a mapped device can be known as
        // /dev/mapper/name in one tool and /dev/dm-0 in the other.
        for (const std::string& source : {str(dev, "path").value_or("/dev/" + kname), "/dev/" + kname})
            if (auto it = mounts.find(source); it != mounts.end()) {
                facts = it->second;
                break;
            }
        if (!points.empty()) {
            // Mounted according to lsblk but unknown to findmnt: the empty facts mean no type, no
            // free space and not read-only.
            if (!facts) facts = MountFacts{};
            // A device mounted in several places is known by its root mount when it has one.
            facts->target = std::find(points.begin(), points.end(), "/") != points.end() ? "/" : points.front();
        }
        return facts;
    }

    // Builds the record of one device. Bus, internal, removable and ejectable come from the class
    // of the whole disk, the rest from the device itself. Keys without a known value are mostly
    // left out, so readers must expect them to be absent.
    DiskInfoDictionary describe(const Json& dev, const std::string& kname, const std::string& wholeDisk,
                                const DiskClass& disk) const {
        DiskInfoDictionary d;
        const bool isWholeDisk = kname == wholeDisk;
        d["DeviceIdentifier"] = kname;
        // Names the disk at the bottom and not the next layer: dm-0 on sda2 gets sda.
        if (!isWholeDisk) d["ParentWholeDisk"] = wholeDisk;
        const auto mount = mountOf(dev, kname);
        if (mount && !mount->target.empty()) d["MountPoint"] = mount->target;
        // lsblk has precedence here and findmnt fills the gap; free space below follows the same
        // order.
        if (auto fs = str(dev, "fstype"); fs && !fs->empty())
            d["FilesystemType"] = *fs;
        else if (mount && !mount->fstype.empty())
            d["FilesystemType"] = mount->fstype;
        // For a whole disk the content is the kind of partition table, for other devices the kind
        // of partition.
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
        d["Internal"] = disk.internal;
        d["RemovableMedia"] = disk.removable;
        d["Ejectable"] = disk.ejectable;
        // Either a read-only device or a read-only mount is enough to rule out writing.
        d["Writable"] = !(flag(dev, "ro") || (mount && mount->readOnly));
        d["BusProtocol"] = disk.bus;
        // Crypt, LVM and RAID devices are as physical as the disk under them.
        d["VirtualOrPhysical"] = std::string(disk.isVirtual ? "Virtual" : "Physical");
        if (auto label = str(dev, "label")) d["VolumeName"] = *label;
        if (auto model = str(dev, "model"); model && !model->empty()) d["MediaName"] = *model;
        if (auto uuid = str(dev, "uuid")) d["VolumeUUID"] = *uuid;
        return d;
    }

    // Whether the running system uses `dev` without a mount point of its own.
    bool usedBySystem(const Json& dev, const std::string& kname, const std::string& wholeDisk) const {
        const std::string fstype = str(dev, "fstype").value_or("");
        // Neither active swap nor a ZFS member has a mount point that would show the use.
        if (isActiveSwap(dev) || fstype == "zfs_member") return true;
        if (fstype == "btrfs" && sharedBtrfs.count(str(dev, "uuid").value_or(""))) return true;
        // The sysfs lookup knows the folders of disks and their partitions, so deeper layers such
        // as dm-0 are not asked about there.
        const bool partitionOrWhole = kname == wholeDisk || str(dev, "type").value_or("") == "part";
        if (partitionOrWhole && sys.hasHolders(wholeDisk, kname)) return true;
        // On a whole disk, partitions are normal and do not count as use, but another child does,
        // such as a volume built directly on the disk. On a partition or deeper layer any child
        // counts: sda2 carrying an encrypted volume is in use.
        if (auto c = dev.find("children"); c != dev.end() && c->is_array())
            for (const auto& child : *c)
                if (child.is_object() && (kname != wholeDisk || str(child, "type").value_or("") != "part")) return true;
        return false;
    }

    // Adds one disk and its whole tree to the listing. Records for the descendants go into the
    // same group as the disk, keyed by kernel name.
    void addDisk(const Json& disk) {
        const auto kname = kernelName(disk);
        if (kname.empty()) return;
        const DiskClass diskClass = classify(disk, kname, allNames, sys);
        auto& records = listing.info[kname];
        records[kname] = describe(disk, kname, kname, diskClass);
        // Gathers the answer for the disk and its descendants; one device in use marks the whole
        // disk.
        bool heldBySystem = usedBySystem(disk, kname, kname);

        Json entry = Json::object();
        entry["DeviceIdentifier"] = kname;
        Json partitions = Json::array(), stacked = Json::array();
        // The flag is false just for the direct children of the disk and true for everything
        // deeper.
        std::function<void(const Json&, bool)> walk = [&](const Json& children, bool underPartition) {
            if (!children.is_array()) return;
            for (const auto& child : children) {
                const auto childName = kernelName(child);
                if (childName.empty()) continue;
                heldBySystem = heldBySystem || usedBySystem(child, childName, kname);
                // RAID over two partitions of this disk shows the array twice.
                if (records.count(childName)) continue;
                auto d = describe(child, childName, kname, diskClass);
                Json item = Json::object();
                item["DeviceIdentifier"] = childName;
                if (auto mp = DiskInfo::textValue(d, "MountPoint")) item["MountPoint"] = *mp;
                // Partitions directly on the disk go into one array. Everything else, including a
                // partition found deeper down, goes into the array for stacked devices.
                if (str(child, "type").value_or("") == "part" && !underPartition) {
                    if (auto content = DiskInfo::textValue(d, "Content")) item["Content"] = *content;
                    partitions.push_back(item);
                } else {
                    item["VolumeName"] = DiskInfo::textValue(d, "VolumeName").value_or("");
                    stacked.push_back(item);
                }
                // The record is moved away, so d must not be read after this. Storing it before
                // the descent lets the duplicate check above see it.
                records[childName] = std::move(d);
                if (auto c = child.find("children"); c != child.end()) walk(*c, true);
            }
        };
        if (auto c = disk.find("children"); c != disk.end()) walk(*c, false);
        // Written after the walk, when the answer is final, and only to the record of the whole
        // disk.
        records[kname]["HeldBySystem"] = heldBySystem;
        entry["Partitions"] = partitions;
        entry["APFSVolumes"] = stacked;
        wholeDisks.push_back(kname);
        all.push_back(entry);
    }

    Json wholeDisks = Json::array();
    Json all = Json::array();
};

// Children are added before their parent, so a mounted device stacked on another comes ahead of
// the one beneath it. A device mounted in several places gives one pair for each mount point.
void collectMounted(const Json& list, std::vector<std::pair<std::string, std::string>>& out) {
    if (!list.is_array()) return;
    for (const auto& dev : list) {
        if (!dev.is_object()) continue;
        if (auto c = dev.find("children"); c != dev.end()) collectMounted(*c, out);
        const auto kname = kernelName(dev);
        for (const auto& point : mountpointsOf(dev))
            if (!kname.empty()) out.emplace_back(kname, point);
    }
}

}  // namespace

std::optional<BlockDeviceListing> BlockDeviceListing::fromToolOutput(
    std::string_view lsblkJson, std::string_view findmntJson, const std::optional<std::filesystem::path>& sysfsRoot) {
    Json doc;
    try {
        doc = json::parse(lsblkJson);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An unexpected shape gives no result, whereas an empty device array gives a valid listing
    // without disks. Callers can thus tell a failed tool from a machine with nothing to show.
    if (!doc.is_object()) return std::nullopt;
    auto devices = doc.find("blockdevices");
    if (devices == doc.end() || !devices->is_array()) return std::nullopt;
    Builder b;
    b.mounts = readMounts(findmntJson);
    b.sys.root = sysfsRoot;
    b.sharedBtrfs = mountedMultiDeviceBtrfs(*devices, b.mounts);
    // Needs a pass of its own: isEmmc looks for names such as mmcblk0boot0, which may come after
    // mmcblk0 in the array.
    for (const auto& disk : *devices)
        if (disk.is_object()) b.allNames.insert(kernelName(disk));
    for (const auto& disk : *devices)
        if (disk.is_object()) b.addDisk(disk);
    Json list = Json::object();
    list["WholeDisks"] = b.wholeDisks;
    list["AllDisksAndPartitions"] = b.all;
    b.listing.listJson = list.dump();
    // The explicit move is needed because a member of a local object is not moved by itself on
    // return.
    return std::move(b.listing);
}

// Unreadable input gives an empty list, the same answer as when nothing is mounted.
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
