/*
 * Turns free-form file-system and bus texts into enum values, derives used space and ejectability
 * from disk records, and moves those records to and from JSON. Both detect functions lower-case
 * their text once and take the first table row with a word found inside it. The rawValue labels
 * are also what encode writes and decode maps back through fromRawValue, so relabelling a case
 * makes records already written unreadable. A disk handles its nested volumes with the same two
 * helpers that serve a single volume. make clamps negative byte counts while decode keeps them, so
 * usedBytes and usedFraction must cope with both.
 */
#include "VaelDiskCore/Models/DiskModels.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/EnumNames.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <cctype>

#include <algorithm>
#include <utility>

namespace vael {
namespace {

// Plain, case-sensitive substring test. An empty needle is found in any text, so an empty word in
// one of the tables below would make its row match everything.
bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

template <class List>
bool containsAny(std::string_view haystack, const List& needles) {
    // An empty word list matches nothing. The list elements are string views, so taking them by
    // value copies no text.
    return std::any_of(needles.begin(), needles.end(), [&](auto n) { return contains(haystack, n); });
}

}  // namespace

std::string trimWhitespace(std::string_view text) { return text::trimmed(text); }

// --- DiskFileSystemKind ---------------------------------------------------------------------

std::string_view DiskFileSystemKinds::rawValue(DiskFileSystemKind kind) {
    // There is no default branch, so compilers that check enum switches can point out a newly
    // added kind. The unknown kind, and any value outside the enum, leaves the switch and gets the
    // label after it.
    switch (kind) {
        case DiskFileSystemKind::apfs: return "APFS";
        case DiskFileSystemKind::exFAT: return "ExFAT";
        case DiskFileSystemKind::fat32: return "FAT32";
        case DiskFileSystemKind::ntfs: return "NTFS";
        case DiskFileSystemKind::hfsPlus: return "HFS+";
        case DiskFileSystemKind::udfIso: return "UDF/ISO";
        case DiskFileSystemKind::linuxExt: return "Linux";
        case DiskFileSystemKind::unknown: break;
    }
    return "Other";
}

// Searches allCases by the labels rawValue gives, so a new kind must be added to both before its
// label can be read back. "Other" is a real label here and stands for unknown, whereas nullopt
// means that no kind carries the text.
std::optional<DiskFileSystemKind> DiskFileSystemKinds::fromRawValue(std::string_view label) {
    return caseNamed(allCases, label, &rawValue);
}

// Matches words anywhere in the text: "vfat" contains "fat" and becomes fat32, "ext4" contains
// "ext" and becomes linuxExt. Empty text, or text without a listed word, gives unknown.
DiskFileSystemKind DiskFileSystemKinds::detect(std::string_view fileSystemText) {
    // Order matters: "exfat" must win over "fat", and the first hit decides.
    static const std::pair<std::vector<std::string_view>, DiskFileSystemKind> rules[] = {
        {{"apfs"}, DiskFileSystemKind::apfs},
        {{"exfat"}, DiskFileSystemKind::exFAT},
        {{"msdos", "fat"}, DiskFileSystemKind::fat32},
        {{"ntfs"}, DiskFileSystemKind::ntfs},
        {{"hfs"}, DiskFileSystemKind::hfsPlus},
        {{"udf", "cd9660", "iso"}, DiskFileSystemKind::udfIso},
        {{"ext", "btrfs", "xfs"}, DiskFileSystemKind::linuxExt},
    };
    // The words in the table are lower case and contains is case-sensitive, so without this step
    // "NTFS" would match no row.
    const std::string text = text::asciiLowercased(fileSystemText);
    for (const auto& [words, kind] : rules)
        if (containsAny(text, words)) return kind;
    return DiskFileSystemKind::unknown;
}

// --- DiskBusProtocol ------------------------------------------------------------------------

std::string_view DiskBusProtocols::rawValue(DiskBusProtocol bus) {
    // As with the file systems, unknown leaves the switch and takes the label below it. These
    // labels are what encode writes under busProtocol for both disks and volumes.
    switch (bus) {
        case DiskBusProtocol::appleFabric: return "Apple NVMe";
        case DiskBusProtocol::thunderbolt: return "Thunderbolt";
        case DiskBusProtocol::usb: return "USB";
        case DiskBusProtocol::sata: return "SATA";
        case DiskBusProtocol::sdCard: return "SD Card";
        case DiskBusProtocol::diskImage: return "Disk Image";
        case DiskBusProtocol::network: return "Network";
        case DiskBusProtocol::unknown: break;
    }
    return "Storage";
}

// The label must be one rawValue produces, such as "Apple NVMe". Raw bus text such as "nvme"
// belongs in detect instead.
std::optional<DiskBusProtocol> DiskBusProtocols::fromRawValue(std::string_view label) {
    return caseNamed(allCases, label, &rawValue);
}

// Works down in fixed precedence: the disk image flag, the bus words, the "disk image" text or
// virtual flag, then the network words. Nothing matched gives unknown.
DiskBusProtocol DiskBusProtocols::detect(std::string_view bus, bool isDiskImage, bool isVirtual) {
    // Decides before the text is looked at, so an image whose bus text says "usb" is still
    // reported as diskImage.
    if (isDiskImage) return DiskBusProtocol::diskImage;
    static const std::pair<std::vector<std::string_view>, DiskBusProtocol> busWords[] = {
        {{"apple fabric", "nvme", "pci-express"}, DiskBusProtocol::appleFabric},
        {{"thunderbolt"}, DiskBusProtocol::thunderbolt},
        {{"usb"}, DiskBusProtocol::usb},
        {{"sata"}, DiskBusProtocol::sata},
        {{"secure digital", "sd"}, DiskBusProtocol::sdCard},
    };
    // Lower-cased once for the table and for both fallback tests below, which also use lower-case
    // words.
    const std::string text = text::asciiLowercased(bus);
    for (const auto& [words, kind] : busWords)
        if (containsAny(text, words)) return kind;
    // A virtual device with a recognised bus word has already returned above: "usb" with isVirtual
    // set stays usb, while "virtio" with isVirtual set becomes diskImage.
    if (contains(text, "disk image") || isVirtual) return DiskBusProtocol::diskImage;
    // Reached only when isVirtual is false, so a virtual device whose text says "nfs" counts as
    // diskImage, not network.
    if (containsAny(text, std::vector<std::string_view>{"smb", "nfs", "afp"})) return DiskBusProtocol::network;
    return DiskBusProtocol::unknown;
}

// --- DiskWorkspaceTab -----------------------------------------------------------------------

std::string_view DiskWorkspaceTabs::rawValue(DiskWorkspaceTab tab) {
    // These are lower-case identifiers, unlike the display labels of the two enums above. The
    // vaults tab takes the return after the switch.
    switch (tab) {
        case DiskWorkspaceTab::drives: return "drives";
        case DiskWorkspaceTab::locks: return "locks";
        case DiskWorkspaceTab::flasher: return "flasher";
        case DiskWorkspaceTab::benchmark: return "benchmark";
        case DiskWorkspaceTab::vaults: break;
    }
    return "vaults";
}

std::optional<DiskWorkspaceTab> DiskWorkspaceTabs::fromRawValue(std::string_view text) {
    return caseNamed(allCases, text, &rawValue);
}

// --- DiskVolumeInfo -------------------------------------------------------------------------

DiskVolumeInfo DiskVolumeInfo::make(std::string id, std::string wholeDiskID, std::string name,
                                    std::optional<std::string> mountPoint, std::string fileSystemRaw,
                                    DiskFileSystemKind fileSystem, std::int64_t totalBytes, std::int64_t freeBytes,
                                    bool isMounted, bool isReadOnly, bool isInternal, bool isRemovable,
                                    bool isEjectable, bool isDiskImage, bool isBootVolume,
                                    DiskBusProtocol busProtocol, std::optional<std::string> uuid,
                                    std::string deviceModel) {
    // Filled by position, so the order must follow the field declarations exactly. Seven bools
    // stand in a row, and swapping two of them would still compile. Negative sizes become 0 here:
    // a freeBytes of -1 is stored as 0.
    return DiskVolumeInfo{std::move(id),      std::move(wholeDiskID), std::move(name),
                          std::move(mountPoint), std::move(fileSystemRaw), fileSystem,
                          std::max<std::int64_t>(totalBytes, 0), std::max<std::int64_t>(freeBytes, 0),
                          isMounted,          isReadOnly,           isInternal,
                          isRemovable,        isEjectable,          isDiskImage,
                          isBootVolume,       busProtocol,          std::move(uuid),
                          std::move(deviceModel)};
}

std::int64_t DiskVolumeInfo::usedBytes() const {
    // Decoded records are not clamped, so the subtraction must not overflow either way.
    if (freeBytes >= totalBytes) return 0;
    // Unsigned arithmetic wraps instead of overflowing, and since total exceeds free here the
    // result is the true difference. With total INT64_MAX and free -1 it is 2^63, one more than
    // the signed type holds, so the next line caps it at INT64_MAX.
    const auto used = static_cast<std::uint64_t>(totalBytes) - static_cast<std::uint64_t>(freeBytes);
    return used > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(used);
}

double DiskVolumeInfo::usedFraction() const {
    // Guards the division, and also covers negative totals kept by decode.
    if (totalBytes < 1) return 0;
    // The upper clamp matters for a decoded negative freeBytes: total 100 and free -50 give 150
    // used and a ratio of 1.5, returned as 1.0.
    return std::clamp(double(usedBytes()) / double(totalBytes), 0.0, 1.0);
}

bool DiskVolumeInfo::canSafelyEject() const {
    // Checked first so that no later flag can override it: an internal or boot volume is refused
    // even when it is ejectable, mounted or a disk image.
    if (isBootVolume || isInternal) return false;
    // For an external volume one flag is enough. Only one that is unmounted, not ejectable, not an
    // image and not removable ends up false.
    if (isMounted || isEjectable || isDiskImage) return true;
    return isRemovable;
}

namespace {

// Shared by the volume's own encode and by the volumes array of a disk. Keys must stay the same as
// those read in volumeFromJson, where all but two are required.
Json volumeToJson(const DiskVolumeInfo& v) {
    Json o = Json::object();
    o["id"] = v.id;
    o["wholeDiskID"] = v.wholeDiskID;
    o["name"] = v.name;
    json::putOptional(o, "mountPoint", v.mountPoint, [](const std::string& s) { return s; });
    o["fileSystemRaw"] = v.fileSystemRaw;
    // Stored as the label rather than the enum's number, so reordering the enum does not change
    // what existing records mean.
    o["fileSystem"] = std::string(DiskFileSystemKinds::rawValue(v.fileSystem));
    o["totalBytes"] = v.totalBytes;
    o["freeBytes"] = v.freeBytes;
    o["isMounted"] = v.isMounted;
    o["isReadOnly"] = v.isReadOnly;
    o["isInternal"] = v.isInternal;
    o["isRemovable"] = v.isRemovable;
    o["isEjectable"] = v.isEjectable;
    o["isDiskImage"] = v.isDiskImage;
    o["isBootVolume"] = v.isBootVolume;
    o["busProtocol"] = std::string(DiskBusProtocols::rawValue(v.busProtocol));
    json::putOptional(o, "uuid", v.uuid, [](const std::string& s) { return s; });
    o["deviceModel"] = v.deviceModel;
    return o;
}

// Reads the keys one by one into a default-constructed record that is returned only once all of
// them have been accepted, so a caller never receives a half-filled volume.
DiskVolumeInfo volumeFromJson(const Json& o) {
    json::object(o, "DiskVolumeInfo");
    DiskVolumeInfo v;
    v.id = json::required<std::string>(o, "id");
    v.wholeDiskID = json::required<std::string>(o, "wholeDiskID");
    v.name = json::required<std::string>(o, "name");
    v.mountPoint = json::optional<std::string>(o, "mountPoint");
    v.fileSystemRaw = json::required<std::string>(o, "fileSystemRaw");
    const Json* fs = json::find(o, "fileSystem");
    // The pointer is dereferenced on the next line, so this relies on json::fail not returning.
    // The same holds for busProtocol below.
    if (!fs) json::fail("fileSystem", "missing required key");
    v.fileSystem = json::enumValue<DiskFileSystemKind>(*fs, "fileSystem", DiskFileSystemKinds::fromRawValue);
    // Decoding keeps stored byte counts as they are; only the initialiser clamps.
    v.totalBytes = json::required<std::int64_t>(o, "totalBytes");
    v.freeBytes = json::required<std::int64_t>(o, "freeBytes");
    v.isMounted = json::required<bool>(o, "isMounted");
    v.isReadOnly = json::required<bool>(o, "isReadOnly");
    v.isInternal = json::required<bool>(o, "isInternal");
    v.isRemovable = json::required<bool>(o, "isRemovable");
    v.isEjectable = json::required<bool>(o, "isEjectable");
    v.isDiskImage = json::required<bool>(o, "isDiskImage");
    v.isBootVolume = json::required<bool>(o, "isBootVolume");
    const Json* bus = json::find(o, "busProtocol");
    if (!bus) json::fail("busProtocol", "missing required key");
    v.busProtocol = json::enumValue<DiskBusProtocol>(*bus, "busProtocol", DiskBusProtocols::fromRawValue);
    v.uuid = json::optional<std::string>(o, "uuid");
    v.deviceModel = json::required<std::string>(o, "deviceModel");
    return v;
}

}  // namespace

std::string DiskVolumeInfo::encode() const { return json::encodePretty(volumeToJson(*this)); }

DiskVolumeInfo DiskVolumeInfo::decode(std::string_view text) { return volumeFromJson(json::parse(text)); }

// --- PhysicalDiskInfo -----------------------------------------------------------------------

PhysicalDiskInfo PhysicalDiskInfo::make(std::string id, std::string mediaName, std::string deviceModel,
                                        std::int64_t sizeBytes, bool isInternal, bool isRemovable,
                                        bool isEjectable, bool isDiskImage, bool isVirtualAPFSContainer,
                                        bool containsBootVolume, DiskBusProtocol busProtocol,
                                        std::string partitionScheme, std::string smartStatusText,
                                        std::vector<DiskVolumeInfo> volumes) {
    // Positional like DiskVolumeInfo::make, with six bools in a row. Only the disk's own size is
    // clamped; the volumes are moved in as they are.
    return PhysicalDiskInfo{std::move(id),       std::move(mediaName),       std::move(deviceModel),
                            std::max<std::int64_t>(sizeBytes, 0),
                            isInternal,          isRemovable,                isEjectable,
                            isDiskImage,         isVirtualAPFSContainer,     containsBootVolume,
                            busProtocol,         std::move(partitionScheme), std::move(smartStatusText),
                            std::move(volumes)};
}

// Takes the first non-empty of media name, device model and id. With a mediaName of two spaces, an
// empty model and the id "sdb", the title is "sdb".
std::string PhysicalDiskInfo::displayTitle() const {
    std::string trimmed = trimWhitespace(mediaName);
    // Tests the trimmed text, so a name made only of white space falls through to the model. The
    // model and id are returned untrimmed.
    if (!trimmed.empty()) return trimmed;
    if (!deviceModel.empty()) return deviceModel;
    return id;
}

std::string PhysicalDiskInfo::encode() const {
    Json o = Json::object();
    o["id"] = id;
    o["mediaName"] = mediaName;
    o["deviceModel"] = deviceModel;
    o["sizeBytes"] = sizeBytes;
    o["isInternal"] = isInternal;
    o["isRemovable"] = isRemovable;
    o["isEjectable"] = isEjectable;
    o["isDiskImage"] = isDiskImage;
    o["isVirtualAPFSContainer"] = isVirtualAPFSContainer;
    o["containsBootVolume"] = containsBootVolume;
    o["busProtocol"] = std::string(DiskBusProtocols::rawValue(busProtocol));
    o["partitionScheme"] = partitionScheme;
    o["smartStatusText"] = smartStatusText;
    Json vols = Json::array();
    // Volumes keep their order, which operator== on the vector depends on after a round trip.
    for (const auto& v : volumes) vols.push_back(volumeToJson(v));
    o["volumes"] = std::move(vols);
    return json::encodePretty(o);
}

// Mirrors encode key by key. Every key is required, and there is no clamping, so a negative
// sizeBytes survives decoding.
PhysicalDiskInfo PhysicalDiskInfo::decode(std::string_view text) {
    const Json o = json::parse(text);
    json::object(o, "PhysicalDiskInfo");
    PhysicalDiskInfo d;
    d.id = json::required<std::string>(o, "id");
    d.mediaName = json::required<std::string>(o, "mediaName");
    d.deviceModel = json::required<std::string>(o, "deviceModel");
    d.sizeBytes = json::required<std::int64_t>(o, "sizeBytes");
    d.isInternal = json::required<bool>(o, "isInternal");
    d.isRemovable = json::required<bool>(o, "isRemovable");
    d.isEjectable = json::required<bool>(o, "isEjectable");
    d.isDiskImage = json::required<bool>(o, "isDiskImage");
    d.isVirtualAPFSContainer = json::required<bool>(o, "isVirtualAPFSContainer");
    d.containsBootVolume = json::required<bool>(o, "containsBootVolume");
    const Json* bus = json::find(o, "busProtocol");
    if (!bus) json::fail("busProtocol", "missing required key");
    d.busProtocol = json::enumValue<DiskBusProtocol>(*bus, "busProtocol", DiskBusProtocols::fromRawValue);
    d.partitionScheme = json::required<std::string>(o, "partitionScheme");
    d.smartStatusText = json::required<std::string>(o, "smartStatusText");
    const Json* vols = json::find(o, "volumes");
    // An empty array is accepted and gives a disk without volumes, but a missing key or another
    // JSON type fails. The loop below dereferences the pointer, so this too needs json::fail not
    // to return.
    if (!vols || !vols->is_array()) json::fail("volumes", "expected an array");
    // Nothing catches a failure here, so one bad volume fails the whole disk.
    for (const auto& v : *vols) d.volumes.push_back(volumeFromJson(v));
    return d;
}

}  // namespace vael
