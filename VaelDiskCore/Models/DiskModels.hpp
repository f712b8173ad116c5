#pragma once
// Disks and volumes as discovery finds them, and the two small vocabularies that classify the
// free-form file-system and bus texts of the system's block-device tools.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

enum class DiskFileSystemKind { apfs, exFAT, fat32, ntfs, hfsPlus, udfIso, linuxExt, unknown };

namespace DiskFileSystemKinds {
inline constexpr std::array allCases{DiskFileSystemKind::apfs,   DiskFileSystemKind::exFAT,
                                     DiskFileSystemKind::fat32,  DiskFileSystemKind::ntfs,
                                     DiskFileSystemKind::hfsPlus, DiskFileSystemKind::udfIso,
                                     DiskFileSystemKind::linuxExt, DiskFileSystemKind::unknown};
// The label is at once the display text and the JSON form.
std::string_view rawValue(DiskFileSystemKind kind);
std::optional<DiskFileSystemKind> fromRawValue(std::string_view label);
DiskFileSystemKind detect(std::string_view fileSystemText);
}  // namespace DiskFileSystemKinds

enum class DiskBusProtocol { appleFabric, thunderbolt, usb, sata, sdCard, diskImage, network, unknown };

namespace DiskBusProtocols {
inline constexpr std::array allCases{DiskBusProtocol::appleFabric, DiskBusProtocol::thunderbolt,
                                     DiskBusProtocol::usb,         DiskBusProtocol::sata,
                                     DiskBusProtocol::sdCard,      DiskBusProtocol::diskImage,
                                     DiskBusProtocol::network,     DiskBusProtocol::unknown};
std::string_view rawValue(DiskBusProtocol bus);
std::optional<DiskBusProtocol> fromRawValue(std::string_view label);
// isVirtual counts only once every bus word has failed to match.
DiskBusProtocol detect(std::string_view bus, bool isDiskImage, bool isVirtual);
}  // namespace DiskBusProtocols

enum class DiskWorkspaceTab { drives, locks, flasher, benchmark, vaults };

namespace DiskWorkspaceTabs {
inline constexpr std::array allCases{DiskWorkspaceTab::drives, DiskWorkspaceTab::locks, DiskWorkspaceTab::flasher,
                                     DiskWorkspaceTab::benchmark, DiskWorkspaceTab::vaults};
std::string_view rawValue(DiskWorkspaceTab tab);
std::optional<DiskWorkspaceTab> fromRawValue(std::string_view text);
}  // namespace DiskWorkspaceTabs

struct DiskVolumeInfo {
    std::string id;
    std::string wholeDiskID;
    std::string name;
    std::optional<std::string> mountPoint;
    std::string fileSystemRaw;
    DiskFileSystemKind fileSystem = DiskFileSystemKind::unknown;
    std::int64_t totalBytes = 0;
    std::int64_t freeBytes = 0;
    bool isMounted = false;
    bool isReadOnly = false;
    bool isInternal = false;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isDiskImage = false;
    bool isBootVolume = false;
    DiskBusProtocol busProtocol = DiskBusProtocol::unknown;
    std::optional<std::string> uuid;
    std::string deviceModel;

    // Memberwise in field order; negative byte counts are stored as 0.
    static DiskVolumeInfo make(std::string id, std::string wholeDiskID, std::string name,
                               std::optional<std::string> mountPoint, std::string fileSystemRaw,
                               DiskFileSystemKind fileSystem, std::int64_t totalBytes, std::int64_t freeBytes,
                               bool isMounted, bool isReadOnly, bool isInternal, bool isRemovable,
                               bool isEjectable, bool isDiskImage, bool isBootVolume,
                               DiskBusProtocol busProtocol, std::optional<std::string> uuid,
                               std::string deviceModel);

    std::int64_t usedBytes() const;
    double usedFraction() const;
    bool isExternal() const { return !isInternal && !isDiskImage; }
    bool isNTFSReadOnly() const { return fileSystem == DiskFileSystemKind::ntfs && isReadOnly; }
    bool canSafelyEject() const;

    // Strict: every key but mountPoint and uuid is required; unknown labels fail.
    std::string encode() const;
    static DiskVolumeInfo decode(std::string_view json);

    bool operator==(const DiskVolumeInfo&) const = default;
};

struct PhysicalDiskInfo {
    std::string id;
    std::string mediaName;
    std::string deviceModel;
    std::int64_t sizeBytes = 0;
    bool isInternal = false;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isDiskImage = false;
    bool isVirtualAPFSContainer = false;
    bool containsBootVolume = false;
    DiskBusProtocol busProtocol = DiskBusProtocol::unknown;
    std::string partitionScheme;
    std::string smartStatusText;
    std::vector<DiskVolumeInfo> volumes;

    // Memberwise in field order; a negative size is stored as 0.
    static PhysicalDiskInfo make(std::string id, std::string mediaName, std::string deviceModel,
                                 std::int64_t sizeBytes, bool isInternal, bool isRemovable, bool isEjectable,
                                 bool isDiskImage, bool isVirtualAPFSContainer, bool containsBootVolume,
                                 DiskBusProtocol busProtocol, std::string partitionScheme,
                                 std::string smartStatusText, std::vector<DiskVolumeInfo> volumes);

    bool isExternalPhysical() const {
        return !isInternal && !isDiskImage && !isVirtualAPFSContainer && !containsBootVolume;
    }
    // Linux has no separate raw node for a block device: both paths name the same node.
    std::string rawDevicePath() const { return "/dev/" + id; }
    std::string blockDevicePath() const { return "/dev/" + id; }
    std::string displayTitle() const;

    std::string encode() const;
    static PhysicalDiskInfo decode(std::string_view json);

    bool operator==(const PhysicalDiskInfo&) const = default;
};

// Unicode white space and line breaks trimmed at both ends.
std::string trimWhitespace(std::string_view text);

}  // namespace vael
