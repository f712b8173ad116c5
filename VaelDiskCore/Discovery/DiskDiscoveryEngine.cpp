/*
 * Finds disks by running lsblk and findmnt, reshaping their JSON through `BlockDeviceListing`, and
 * building volume records, then disk records, from the result. Parsing and building work on text
 * and dictionaries alone, so they can run without starting a tool. Scanning answers failures with
 * an empty list, whereas mounting, unmounting and ejecting report them by throwing. Those
 * operations first reduce the caller's identifier to an allow-listed kernel name, and only that
 * name is put behind "/dev/" in a tool's arguments. udisksctl is preferred where it resolves, with
 * the plain system tools as the alternative.
 */
#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"

#include "VaelDiskCore/Discovery/BlockDeviceListing.hpp"
#include "VaelDiskCore/Discovery/BlockDeviceName.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

namespace vael {
namespace {

// Both sides are lowercased, so the needle may be written in any case. An empty haystack matches
// no non-empty needle, which lets callers pass "" for a missing field.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return text::lowercased(haystack).find(text::lowercased(needle)) != std::string::npos;
}

// Folds an empty string into nullopt, so that one test at the call site covers both a missing and
// an empty field.
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    if (s && !s->empty()) return s;
    return std::nullopt;
}

// The search restarts from the beginning after each erase, so an occurrence formed by the erase
// itself goes too: removing "/dev/" from "/de/dev/v/sda" leaves "/dev/sda", and the next pass
// leaves "sda". `what` must not be empty, as an empty string is found at position 0 every time and
// the loop would not end.
std::string removeAll(std::string text, std::string_view what) {
    for (std::size_t pos; (pos = text.find(what)) != std::string::npos;) text.erase(pos, what.size());
    return text;
}

}  // namespace

// A configured path is final: if it is empty or not executable the answer is nullopt, with no
// search for a tool of the same name elsewhere. Configuring an empty path therefore switches a
// tool off, and for udisksctl that selects the plain tools in the operations below.
std::optional<std::filesystem::path> DiskToolPaths::resolve(const std::optional<std::filesystem::path>& configured,
                                                            std::string_view tool,
                                                            const std::shared_ptr<VaelProcessLauncher>& launcher) {
    if (configured) {
        if (configured->empty() || !VaelProcessLauncher::orSystem(launcher)->isExecutable(*configured))
            return std::nullopt;
        return configured;
    }
    // System tools live in the sbin folders too, which the locator does not search.
    if (auto found = VaelBinaryLocator::locate(tool, VaelBundle::main(), {"/usr/sbin", "/sbin"})) return found;
    return std::nullopt;
}

// `launcher_` is set from the member `tools_`, not from the parameter, which has been moved from
// by then. Members are initialised in declaration order, so `tools_` has to stay declared before
// `launcher_`.
DiskDiscoveryEngine::DiskDiscoveryEngine(DiskToolPaths tools)
    : tools_(std::move(tools)), launcher_(VaelProcessLauncher::orSystem(tools_.launcher)) {}

// Passes on `launcher_`, so the check for an executable goes through the same launcher that later
// runs the tool.
std::optional<std::filesystem::path> DiskDiscoveryEngine::tool(const std::optional<std::filesystem::path>& configured,
                                                               std::string_view name) const {
    return DiskToolPaths::resolve(configured, name, launcher_);
}

VaelProcessResult DiskDiscoveryEngine::run(const std::filesystem::path& tool, std::vector<std::string> args) const {
    return launcher_->run({.executable = tool, .arguments = std::move(args), .captureFullStdout = true});
}

// --- Scanning -------------------------------------------------------------------------------

std::vector<PhysicalDiskInfo> DiskDiscoveryEngine::scanAllDisks() const {
    // Without a usable lsblk there is nothing to list, so a missing tool, a non-zero status and an
    // exception all end in an empty result. The caller can't tell these from a machine without
    // disks.
    try {
        const auto lsblk = tool(tools_.lsblk, "lsblk");
        if (!lsblk) return {};
        const auto listed = run(*lsblk, {"-J", "-b", "-O"});
        if (listed.exitCode != 0) return {};
        // findmnt is optional: if it is missing or exits with an error, `mounts` stays empty and
        // the scan goes on with what lsblk reported.
        std::string mounts;
        if (const auto findmnt = tool(tools_.findmnt, "findmnt")) {
            const auto found = run(*findmnt, {"-J", "-b", "-o", "TARGET,SOURCE,FSTYPE,OPTIONS,AVAIL"});
            if (found.exitCode == 0) mounts = found.stdoutString();
        }
        return disksFromToolOutput(listed.stdoutString(), mounts, tools_.sysfsRoot);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<PhysicalDiskInfo> DiskDiscoveryEngine::disksFromToolOutput(
    std::string_view lsblkJson, std::string_view findmntJson, const std::optional<std::filesystem::path>& sysfsRoot) {
    const auto listing = BlockDeviceListing::fromToolOutput(lsblkJson, findmntJson, sysfsRoot);
    if (!listing) return {};
    // Records are looked up by whole disk first, then by device, because a stacked device has one
    // under each disk it spans: with dm-0 over sda and sdb, ("sda", "dm-0") and ("sdb", "dm-0")
    // are separate records. The returned pointers refer into `listing` and are valid only while it
    // lives.
    auto infoFor = [&](const std::string& wholeDisk, const std::string& id) -> const DiskInfoDictionary* {
        auto disk = listing->info.find(wholeDisk);
        if (disk == listing->info.end()) return nullptr;
        auto it = disk->second.find(id);
        return it == disk->second.end() ? nullptr : &it->second;
    };
    std::vector<PhysicalDiskInfo> disks;
    for (const auto& wholeDisk : parseWholeDiskIdentifiers(listing->listJson)) {
        const DiskInfoDictionary* diskInfo = infoFor(wholeDisk, wholeDisk);
        if (!diskInfo) continue;
        std::vector<DiskVolumeInfo> volumes;
        for (const auto& id : parsePartitionIdentifiers(listing->listJson, wholeDisk))
            if (const DiskInfoDictionary* info = infoFor(wholeDisk, id))
                if (auto volume = buildVolumeInfo(*info, wholeDisk)) volumes.push_back(std::move(*volume));
        // Media formatted without a partition table carries its file system directly.
        if (volumes.empty() && nonEmpty(DiskInfo::textValue(*diskInfo, "MountPoint")))
            if (auto volume = buildVolumeInfo(*diskInfo, wholeDisk)) volumes.push_back(std::move(*volume));
        if (auto disk = buildPhysicalDiskInfo(*diskInfo, std::move(volumes))) disks.push_back(std::move(*disk));
    }
    sortDisks(disks);
    return disks;
}

// Three keys in order: external physical disks first, then the other disks that are not internal,
// then the internal ones, with the identifier deciding inside each group. The sort is stable, so
// disks that compare equal keep their listing order.
void DiskDiscoveryEngine::sortDisks(std::vector<PhysicalDiskInfo>& disks) {
    std::stable_sort(disks.begin(), disks.end(), [](const PhysicalDiskInfo& a, const PhysicalDiskInfo& b) {
        if (a.isExternalPhysical() != b.isExternalPhysical()) return a.isExternalPhysical();
        if (a.isInternal != b.isInternal) return !a.isInternal;
        return text::compareLocalizedStandard(a.id, b.id) < 0;
    });
}

std::vector<std::string> DiskDiscoveryEngine::parseWholeDiskIdentifiers(std::string_view listJson) {
    std::vector<std::string> ids;
    try {
        const Json doc = json::parse(listJson);
        if (!doc.is_object()) return {};
        // "WholeDisks" is used only if every entry is a string; a single entry of another type
        // rejects the whole array and the second list is tried. An empty array passes `all_of`, so
        // it counts as a valid answer of no disks and does not reach the second list.
        if (auto it = doc.find("WholeDisks"); it != doc.end() && it->is_array() &&
                                             std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_string(); })) {
            for (const auto& v : *it) ids.push_back(v.get<std::string>());
            return ids;
        }
        // One entry that is not an object discards this list as a whole, but an object without a
        // string identifier is only skipped.
        if (auto it = doc.find("AllDisksAndPartitions"); it != doc.end() && it->is_array() &&
                                                        std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_object(); })) {
            for (const auto& entry : *it)
                if (auto id = entry.find("DeviceIdentifier"); id != entry.end() && id->is_string())
                    ids.push_back(id->get<std::string>());
        }
    } catch (const std::exception&) {
        return {};
    }
    return ids;
}

// Returns partitions first, then stacked volumes, each in document order. Helper partitions and
// volumes are left out unless they are mounted, because a mounted one is in use and has to stay
// visible.
std::vector<std::string> DiskDiscoveryEngine::parsePartitionIdentifiers(std::string_view listJson,
                                                                        std::string_view wholeDisk) {
    std::vector<std::string> ids;
    try {
        const Json doc = json::parse(listJson);
        if (!doc.is_object()) return {};
        auto all = doc.find("AllDisksAndPartitions");
        if (all == doc.end() || !all->is_array()) return {};
        const Json* entry = nullptr;
        for (const auto& e : *all)
            if (e.is_object())
                if (auto id = e.find("DeviceIdentifier"); id != e.end() && id->is_string() && *id == wholeDisk) {
                    // The first entry with this identifier wins. `entry` points into `doc`, which
                    // outlives every use below.
                    entry = &e;
                    break;
                }
        if (!entry) return {};
        auto textOf = [](const Json& o, const char* key) -> std::string {
            auto it = o.find(key);
            return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto listOf = [&](const char* key) -> const Json* {
            auto it = entry->find(key);
            return it != entry->end() && it->is_array() ? &*it : nullptr;
        };
        if (const Json* parts = listOf("Partitions"))
            for (const auto& p : *parts) {
                if (!p.is_object() || !p.contains("DeviceIdentifier") || !p["DeviceIdentifier"].is_string()) continue;
                const std::string content = text::lowercased(textOf(p, "Content"));
                // "efi" must be the entire content text, whereas the other two may appear anywhere
                // in it. So "EFI" is hidden when unmounted, while "EFI System" is kept.
                const bool hidden = content == "efi" || content.find("apple_apfs_isc") != std::string::npos ||
                                    content.find("apple_apfs_recovery") != std::string::npos;
                if (!hidden || !textOf(p, "MountPoint").empty()) ids.push_back(p["DeviceIdentifier"].get<std::string>());
            }
        if (const Json* vols = listOf("APFSVolumes"))
            for (const auto& v : *vols) {
                if (!v.is_object() || !v.contains("DeviceIdentifier") || !v["DeviceIdentifier"].is_string()) continue;
                const std::string name = text::lowercased(textOf(v, "VolumeName"));
                const bool mounted = !textOf(v, "MountPoint").empty();
                if (mounted || (name != "preboot" && name != "recovery" && name != "vm" && name != "update"))
                    ids.push_back(v["DeviceIdentifier"].get<std::string>());
            }
    } catch (const std::exception&) {
        return {};
    }
    return ids;
}

// Yields nullopt only for a record without an identifier; other missing fields get defaults, such
// as 0 for sizes and false for flags. A mount point of nothing but whitespace counts as not
// mounted.
std::optional<DiskVolumeInfo> DiskDiscoveryEngine::buildVolumeInfo(const DiskInfoDictionary& info,
                                                                   const std::string& fallbackWholeDisk) {
    using namespace DiskInfo;
    const auto id = nonEmpty(textValue(info, "DeviceIdentifier"));
    if (!id) return std::nullopt;
    std::optional<std::string> mountPoint;
    if (auto mp = textValue(info, "MountPoint")) mountPoint = nonEmpty(trimWhitespace(*mp));
    const std::string fileSystemRaw =
        textValue(info, "FilesystemName").value_or(textValue(info, "FilesystemType").value_or(textValue(info, "Content").value_or("")));
    const auto total = int64Value(info, "TotalSize") ? int64Value(info, "TotalSize") : int64Value(info, "Size");
    // The first field that is present wins, even with the value 0: a container reporting 0 bytes
    // free is shown as full and the later fields are not consulted.
    auto free = int64Value(info, "APFSContainerFree");
    if (!free) free = int64Value(info, "FreeSpace");
    if (!free) free = int64Value(info, "VolumeFreeSpace");
    bool isReadOnly = false;
    // Comparing with `false` is true only when the field is present and false, so a missing
    // "WritableVolume" falls through to "Writable". With "WritableVolume" true and "Writable"
    // false the volume is read-only; with both missing it counts as writable.
    if (boolean(info, "WritableVolume") == false)
        isReadOnly = true;
    else if (auto writable = boolean(info, "Writable"))
        isReadOnly = !*writable;
    const std::string bus = textValue(info, "BusProtocol").value_or("");
    const std::string mediaName = textValue(info, "MediaName").value_or("");
    // "virtual" alone marks a disk image only when no bus is reported, so a virtual device that
    // names its bus is not taken for one.
    const bool isDiskImage = containsIgnoringCase(bus, "disk image") || containsIgnoringCase(mediaName, "disk image") ||
                             (containsIgnoringCase(textValue(info, "VirtualOrPhysical").value_or(""), "virtual") && bus.empty());
    std::string name = trimWhitespace(textValue(info, "VolumeName").value_or(""));
    if (name.empty()) name = mediaName.empty() ? *id : mediaName;
    const bool isBoot = mountPoint && *mountPoint == "/";
    return DiskVolumeInfo::make(
        *id, textValue(info, "ParentWholeDisk").value_or(fallbackWholeDisk), name, mountPoint, fileSystemRaw,
        DiskFileSystemKinds::detect(fileSystemRaw), total.value_or(0), free.value_or(0), mountPoint.has_value(),
        isReadOnly, boolean(info, "Internal").value_or(false),
        boolean(info, "RemovableMedia").value_or(boolean(info, "Removable").value_or(false)),
        boolean(info, "Ejectable").value_or(false), isDiskImage, isBoot,
        DiskBusProtocols::detect(bus, isDiskImage, isDiskImage), textValue(info, "VolumeUUID"),
        textValue(info, "IORegistryEntryName").value_or(mediaName));
}

// Takes over `volumes`, which must be complete by now because the boot flag is derived from them.
std::optional<PhysicalDiskInfo> DiskDiscoveryEngine::buildPhysicalDiskInfo(const DiskInfoDictionary& info,
                                                                           std::vector<DiskVolumeInfo> volumes) {
    using namespace DiskInfo;
    const auto id = nonEmpty(textValue(info, "DeviceIdentifier"));
    if (!id) return std::nullopt;
    const auto media = textValue(info, "MediaName");
    const std::string mediaName = media ? trimWhitespace(*media) : *id;
    const auto size = int64Value(info, "TotalSize") ? int64Value(info, "TotalSize") : int64Value(info, "Size");
    const std::string bus = textValue(info, "BusProtocol").value_or("");
    const bool isVirtual = has(info, "APFSPhysicalStores") || containsIgnoringCase(mediaName, "apple apfs media") ||
                           text::lowercased(textValue(info, "VirtualOrPhysical").value_or("")) == "virtual";
    const bool isDiskImage = containsIgnoringCase(bus, "disk image") || containsIgnoringCase(mediaName, "disk image");
    // A disk also counts as a boot disk when the running system holds it without a mount point,
    // for example as a RAID member or active swap. Looking for a volume at "/" would miss those.
    // This has to be computed before `volumes` is moved out below.
    const bool containsBoot =
        boolean(info, "HeldBySystem").value_or(false) ||
        std::any_of(volumes.begin(), volumes.end(), [](const DiskVolumeInfo& v) { return v.isBootVolume; });
    return PhysicalDiskInfo::make(
        *id, mediaName, textValue(info, "IORegistryEntryName").value_or(mediaName), size.value_or(0),
        boolean(info, "Internal").value_or(false),
        boolean(info, "RemovableMedia").value_or(boolean(info, "Removable").value_or(false)),
        boolean(info, "Ejectable").value_or(false), isDiskImage, isVirtual && !isDiskImage, containsBoot,
        DiskBusProtocols::detect(bus, isDiskImage, isVirtual), textValue(info, "Content").value_or(""),
        textValue(info, "SMARTStatus").value_or(""), std::move(volumes));
}

// Gives either an allow-listed kernel name or an empty string, which callers must treat as a
// refusal. " /dev/sda1 " becomes "sda1"; "/dev/../sda" is reduced to "../sda", matches no device
// family and comes back empty.
std::string DiskDiscoveryEngine::sanitizeDiskIdentifier(std::string_view identifier) {
    const std::string reduced = trimWhitespace(removeAll(std::string(identifier), "/dev/"));
    return BlockDeviceName::isAllowed(reduced) ? reduced : std::string();
}

// --- Operations -----------------------------------------------------------------------------

namespace {

enum class Failure { eject, mount };

// The exit-status rule: status 0 gives the trimmed output; anything
// else throws with standard error trimmed, else standard output (trimmed for eject only).
std::string checked(const VaelProcessResult& result, const std::string& id, Failure failure,
                    bool untrimmedFallback) {
    // `untrimmedFallback` matters only if standard error is blank. For standard output "busy\n"
    // the reason is then "busy\n" with the flag set and "busy" without it.
    if (result.exitCode != 0) {
        std::string reason = trimWhitespace(result.stderrString());
        if (reason.empty()) reason = untrimmedFallback ? result.stdoutString() : trimWhitespace(result.stdoutString());
        if (failure == Failure::mount) throw DiskOperationError::mountFailed(id, reason);
        throw DiskOperationError::ejectFailed(id, reason);
    }
    return trimWhitespace(result.stdoutString());
}

// Empty parts add no blank line: {"a", "", "b"} gives "a\nb".
std::string joinOutputs(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += '\n';
        out += p;
    }
    return out;
}

}  // namespace

// Expects an identifier that has already been through `sanitizeDiskIdentifier`, as it is appended
// to "/dev/" unchecked. Throws on a non-zero exit status.
std::string DiskDiscoveryEngine::unmountOne(const std::string& id) const {
    if (const auto udisksctl = tool(tools_.udisksctl, "udisksctl"))
        return checked(run(*udisksctl, {"unmount", "-b", "/dev/" + id}), id, Failure::eject, true);
    const auto umount = tool(tools_.umount, "umount");
    return checked(run(umount.value_or("/usr/bin/umount"), {"/dev/" + id}), id, Failure::eject, true);
}

// Every mounted file system on the device or stacked on it, deepest first.
std::string DiskDiscoveryEngine::unmountMountedBelow(const std::string& id) const {
    // The tree is read afresh at this point, so the unmounts follow the current mounts and not
    // those of an earlier scan.
    const auto lsblk = tool(tools_.lsblk, "lsblk");
    const auto listed = run(lsblk.value_or("/usr/bin/lsblk"), {"-J", "-b", "-O", "/dev/" + id});
    if (listed.exitCode != 0) {
        std::string reason = trimWhitespace(listed.stderrString());
        throw DiskOperationError::ejectFailed(id, reason.empty() ? listed.stdoutString() : reason);
    }
    std::vector<std::string> outputs;
    std::set<std::string> done;
    for (const auto& [device, mountPoint] : mountedDevicesIn(listed.stdoutString())) {
        // The kernel name comes from lsblk: it is allow-listed again before it reaches a tool.
        const std::string name = sanitizeDiskIdentifier(device);
        // `insert` reports false for a name already handled, so a device listed more than once is
        // unmounted once. Names the allow-list refuses are skipped without an error. If an unmount
        // throws, the loop ends there and the earlier unmounts stay done.
        if (name.empty() || !done.insert(name).second) continue;
        outputs.push_back(unmountOne(name));
    }
    return joinOutputs(outputs);
}

std::string DiskDiscoveryEngine::eject(const std::string& identifier) const {
    const std::string id = sanitizeDiskIdentifier(identifier);
    if (id.empty()) throw DiskOperationError::invalidDiskIdentifier(identifier);
    const auto udisksctl = tool(tools_.udisksctl, "udisksctl");
    if (!udisksctl) {
        // util-linux eject unmounts the device's file systems itself.
        const auto ejectTool = tool(tools_.eject, "eject");
        return checked(run(ejectTool.value_or("/usr/bin/eject"), {"/dev/" + id}), id, Failure::eject, false);
    }
    // Unmounting comes first because udisks refuses to power off a drive that is still in use. If
    // it throws, the verb below is never run and the device stays attached.
    std::vector<std::string> outputs{unmountMountedBelow(id)};
    // A loop device has no drive to power off, so it is detached from its backing file instead:
    // "loop3" gets loop-delete, "sdb" gets power-off.
    const std::string verb = id.starts_with("loop") ? "loop-delete" : "power-off";
    outputs.push_back(checked(run(*udisksctl, {verb, "-b", "/dev/" + id}), id, Failure::eject, false));
    return joinOutputs(outputs);
}

std::string DiskDiscoveryEngine::mount(const std::string& identifier) const {
    const std::string id = sanitizeDiskIdentifier(identifier);
    if (id.empty()) throw DiskOperationError::invalidDiskIdentifier(identifier);
    if (const auto udisksctl = tool(tools_.udisksctl, "udisksctl"))
        return checked(run(*udisksctl, {"mount", "-b", "/dev/" + id}), id, Failure::mount, true);
    const auto mountTool = tool(tools_.mount, "mount");
    return checked(run(mountTool.value_or("/usr/bin/mount"), {"/dev/" + id}), id, Failure::mount, true);
}

// With `wholeDisk` set, everything mounted on the device or stacked on it is unmounted, and having
// nothing mounted is a success with empty output. Otherwise only the named device is handed to the
// tool, whose error for an unmounted device is thrown.
std::string DiskDiscoveryEngine::unmount(const std::string& identifier, bool wholeDisk) const {
    const std::string id = sanitizeDiskIdentifier(identifier);
    if (id.empty()) throw DiskOperationError::invalidDiskIdentifier(identifier);
    return wholeDisk ? unmountMountedBelow(id) : unmountOne(id);
}

// Ejects one disk after another and catches failures per disk, so one busy disk does not keep the
// rest from being tried. Each external physical disk ends up in either `ejected` or `failed`, in
// input order; other disks appear in neither.
EjectAllResult DiskDiscoveryEngine::ejectAllExternal(const std::vector<PhysicalDiskInfo>& disks) const {
    EjectAllResult result;
    for (const auto& disk : disks) {
        if (!disk.isExternalPhysical()) continue;
        try {
            eject(disk.id);
            result.ejected.push_back(disk.id);
        } catch (const DiskOperationError& e) {
            result.failed.emplace_back(disk.id, e.localizedDescription());
        } catch (const VaelProcessError& e) {
            result.failed.emplace_back(disk.id, e.errorDescription());
        } catch (const std::exception& e) {
            // The general handler has to stay last, since the first matching one is taken and the
            // two above supply their own message text.
            result.failed.emplace_back(disk.id, e.what());
        }
    }
    return result;
}

}  // namespace vael
