/*
 * Describes where a vault lives in the forms the program needs: a stored JSON object, a line of
 * text, a remote connection profile, and a comparison telling whether two descriptions mean the
 * same vault. Which fields matter depends on the kind, so the methods switch on it, while JSON
 * carries the fields of all kinds. Names, labels and symbols come from one table. The comparison
 * works on normalized text alone and touches neither disk nor network.
 */
#include "VaelBackupCore/Plans/BackupDestination.hpp"

#include "Platform/Folders.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vael {
namespace {

struct KindEntry {
    BackupDestinationKind kind;
    std::string_view name;
    std::string_view en;
    std::optional<std::string_view> tr;  // nullopt: the same text in every language
    std::string_view symbol;
};

// Every kind needs a row here, because entryOf dereferences its search result without a check. The
// second column is the name stored in JSON, so changing it makes saved destinations unreadable.
constexpr KindEntry kKinds[] = {
    {BackupDestinationKind::localFolder, "localFolder", "Local / NAS Folder", "Yerel / NAS Klasörü",
     "folder.fill.badge.gearshape"},
    {BackupDestinationKind::externalDrive, "externalDrive", "External SSD / USB", "Harici SSD / USB",
     "externaldrive.fill.badge.checkmark"},
    {BackupDestinationKind::awsS3, "awsS3", "AWS S3", std::nullopt, "externaldrive.connected.to.line.below.fill"},
    {BackupDestinationKind::cloudflareR2, "cloudflareR2", "Cloudflare R2", std::nullopt, "cloud.bolt.fill"},
    {BackupDestinationKind::s3Compatible, "s3Compatible", "S3-Compatible (MinIO / B2)", "S3 Uyumlu (MinIO / B2)",
     "server.rack"},
    {BackupDestinationKind::sftp, "sftp", "SFTP (SSH)", std::nullopt, "terminal.fill"},
};

// The reference stays valid for the whole run, since the table is static; that is why rawValue and
// symbolName can return views into it.
const KindEntry& entryOf(BackupDestinationKind kind) {
    return *std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindEntry& e) { return e.kind == kind; });
}

// Strips slashes at both ends and keeps the inner ones. For "/a/b/" the first other character is
// at 1 and the last at 3, so 3 - 1 + 1 = 3 characters remain: "a/b".
std::string trimSlashes(const std::string& s) {
    const auto first = s.find_first_not_of('/');
    // Covers both an empty string and one made of slashes only; the subtraction below needs a real
    // position.
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of('/') - first + 1);
}

std::string lastPathComponent(const std::string& path) {
    // Trailing slashes have to go first, because filename() of a path ending in a slash is empty.
    // "/mnt/disk/" becomes "/mnt/disk" and gives "disk".
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return "";
    // The root has no filename, so it is returned as it stands.
    if (p == "/") return "/";
    return std::filesystem::path(p).filename().string();
}

// A folder as a place: "~" expanded, "." and ".." and doubled or trailing slashes taken out.
std::string placeOf(std::string_view path, bool expandHome) {
    // Empty stays empty, which lets samePlace tell a missing place from a real one.
    if (path.empty()) return {};
    // Purely textual, so links are not followed and the folder need not exist. "/a//b/../c/"
    // becomes "/a/c/" here and "/a/c" after the loop.
    std::string normal =
        (expandHome ? platform::expandTilde(path) : std::filesystem::path(path)).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Compares byte by byte without regard to case; texts of different lengths are never equal.
bool sameText(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The cast matters: std::tolower has undefined behaviour for a negative char other than
        // EOF.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// Compares only the fields that locate the vault for the given kind. Key paths, access keys,
// region and addressing style do not count, so changing a credential does not make it another
// vault.
bool BackupDestinationConfig::namesSameVaultAs(const BackupDestinationConfig& other) const {
    if (kind != other.kind) return false;
    const auto samePlace = [](std::string_view a, std::string_view b, bool expandHome) {
        const std::string placeA = placeOf(a, expandHome);
        // Two empty places do not match each other, so unfinished destinations are not taken for
        // the same vault.
        return !placeA.empty() && placeA == placeOf(b, expandHome);
    };
    // Here two empty subpaths do match, since an empty one simply means the top of the drive.
    const bool sameSubpath = placeOf(volumeSubpath, false) == placeOf(other.volumeSubpath, false);
    switch (kind) {
        case BackupDestinationKind::localFolder: return samePlace(localPath, other.localPath, true);
        case BackupDestinationKind::externalDrive:
            // With both identifiers known, the mount path is ignored, so a drive mounted elsewhere
            // is still recognized. If either is missing, the path decides instead.
            if (volumeUUID && other.volumeUUID) return sameText(*volumeUUID, *other.volumeUUID) && sameSubpath;
            return samePlace(localPath, other.localPath, true) && sameSubpath;
        case BackupDestinationKind::sftp:
            // An absolute path such as "/backups" is the same folder for every login. A relative
            // "backups" starts in the login's home folder, so the user names must match too.
            return !remoteHost.empty() && sameText(remoteHost, other.remoteHost) && remotePort == other.remotePort &&
                   (remotePath.starts_with('/') || remoteUsername == other.remoteUsername) &&
                   placeOf(remotePath, false) == placeOf(other.remotePath, false);
        case BackupDestinationKind::awsS3:
        case BackupDestinationKind::cloudflareR2:
        case BackupDestinationKind::s3Compatible:
            // The bucket is compared exactly, the prefix without its outer slashes: "/vaelbackup"
            // equals "vaelbackup/". R2 also needs the same account and a compatible store the same
            // endpoint, as equal bucket names there can be different buckets.
            return !bucket.empty() && bucket == other.bucket && trimSlashes(remotePath) == trimSlashes(other.remotePath) &&
                   (kind != BackupDestinationKind::cloudflareR2 || cloudflareAccountID == other.cloudflareAccountID) &&
                   (kind != BackupDestinationKind::s3Compatible ||
                    sameText(trimSlashes(endpointURL), trimSlashes(other.endpointURL)));
    }
    // Reached only if `kind` holds a value outside the enumeration.
    return false;
}

std::string_view rawValue(BackupDestinationKind kind) { return entryOf(kind).name; }

// The match is exact, including case; an unknown name gives nullopt, which leaves the decision to
// the caller.
std::optional<BackupDestinationKind> backupDestinationKindFromRawValue(std::string_view text) {
    for (const auto& e : kKinds)
        if (e.name == text) return e.kind;
    return std::nullopt;
}

std::string label(BackupDestinationKind kind, std::optional<VaelLanguage> language) {
    const auto& e = entryOf(kind);
    // Returns before any translation, so the requested language has no effect on these labels.
    if (!e.tr) return std::string(e.en);
    return vaelText(e.en, *e.tr, std::nullopt, language);
}

std::string_view symbolName(BackupDestinationKind kind) { return entryOf(kind).symbol; }

// Defined by exclusion: a kind added to the enumeration counts as remote, and has its secret
// looked up, unless it is named here.
bool isRemote(BackupDestinationKind kind) {
    return kind != BackupDestinationKind::localFolder && kind != BackupDestinationKind::externalDrive;
}

std::string BackupDestinationConfig::summaryText() const {
    switch (kind) {
        case BackupDestinationKind::localFolder:
            return localPath.empty() ? std::string("—") : platform::abbreviateHome(localPath);
        case BackupDestinationKind::externalDrive:
            // Without a volume name the last part of the path stands in: "/mnt/disk" with the
            // subpath "VaelBackup" reads "disk/VaelBackup".
            return volumeName.value_or(lastPathComponent(localPath)) + "/" + volumeSubpath;
        case BackupDestinationKind::awsS3:
            // Slashes are trimmed so that the default "/vaelbackup" does not show a doubled slash
            // after the bucket.
            return "s3://" + bucket + "/" + trimSlashes(remotePath);
        case BackupDestinationKind::cloudflareR2:
            return "r2://" + bucket + "/" + trimSlashes(remotePath);
        case BackupDestinationKind::s3Compatible:
            return bucket + " @ " + endpointURL;
        case BackupDestinationKind::sftp:
            // A path without a leading "/" starts at the login's home folder; "/~/" says so, as
            // sftp addresses write it, so the text reads back as the same place.
            return fmt::format("sftp://{}@{}:{}{}{}", remoteUsername, remoteHost, remotePort,
                               remotePath.starts_with('/') ? "" : "/~/", remotePath);
    }
    return "";
}

// Fills in the fields of every remote kind whatever the kind is, so only the protocol differs
// between the cases. No password or secret key is set here; the caller has to supply it
// separately.
std::optional<ConnectionProfile> BackupDestinationConfig::toBeamConnectionProfile(const Uuid& planID,
                                                                                  const std::string& planName) const {
    ConnectionProfile p;
    switch (kind) {
        case BackupDestinationKind::localFolder:
        case BackupDestinationKind::externalDrive: return std::nullopt;
        case BackupDestinationKind::awsS3: p.kind = ConnectionProtocolKind::awsS3; break;
        case BackupDestinationKind::cloudflareR2: p.kind = ConnectionProtocolKind::cloudflareR2; break;
        case BackupDestinationKind::s3Compatible: p.kind = ConnectionProtocolKind::s3Compatible; break;
        case BackupDestinationKind::sftp: p.kind = ConnectionProtocolKind::sftp; break;
    }
    // The profile takes the plan's id and name as its own, which ties the connection to the plan.
    p.id = planID;
    p.name = planName;
    p.host = remoteHost;
    p.port = remotePort;
    p.username = remoteUsername;
    // An empty key path counts as no key, so the profile then asks for password login.
    const bool usesKey = remotePrivateKeyPath && !remotePrivateKeyPath->empty();
    p.sftpAuthMethod = usesKey ? SFTPAuthMethod::sshKey : SFTPAuthMethod::password;
    p.privateKeyPath = remotePrivateKeyPath;
    // An empty path becomes the root in the profile only; the destination itself keeps it empty.
    p.initialRemotePath = remotePath.empty() ? "/" : remotePath;
    p.endpointURL = endpointURL;
    p.region = region;
    p.bucket = bucket;
    p.accessKeyID = accessKeyID;
    p.cloudflareAccountID = cloudflareAccountID;
    p.usePathStyleAddressing = usePathStyleAddressing;
    return p;
}

BackupDestinationConfig BackupDestinationConfig::fromJson(const Json& o) {
    json::object(o, "destination");
    BackupDestinationConfig d;
    const Json* kindValue = json::find(o, "kind");
    // Relies on json::fail not returning, since the next line dereferences the pointer.
    if (!kindValue) json::fail("kind", "missing required key");
    d.kind = json::enumValue<BackupDestinationKind>(*kindValue, "kind", backupDestinationKindFromRawValue);
    // The required keys do not depend on the kind: a local folder must also carry the remote
    // fields, even if empty. The struct's defaults, such as port 22, do not stand in for a missing
    // key.
    d.localPath = json::required<std::string>(o, "localPath");
    d.volumeUUID = json::optional<std::string>(o, "volumeUUID");
    d.volumeName = json::optional<std::string>(o, "volumeName");
    d.volumeSubpath = json::required<std::string>(o, "volumeSubpath");
    d.remoteHost = json::required<std::string>(o, "remoteHost");
    d.remotePort = json::required<std::int64_t>(o, "remotePort");
    d.remoteUsername = json::required<std::string>(o, "remoteUsername");
    d.remotePrivateKeyPath = json::optional<std::string>(o, "remotePrivateKeyPath");
    d.remotePath = json::required<std::string>(o, "remotePath");
    d.endpointURL = json::required<std::string>(o, "endpointURL");
    d.region = json::required<std::string>(o, "region");
    d.bucket = json::required<std::string>(o, "bucket");
    d.accessKeyID = json::required<std::string>(o, "accessKeyID");
    d.cloudflareAccountID = json::required<std::string>(o, "cloudflareAccountID");
    d.usePathStyleAddressing = json::required<bool>(o, "usePathStyleAddressing");
    return d;
}

Json BackupDestinationConfig::toJson() const {
    // The strings are stored unchanged, so the converter that putOptional takes just hands back
    // its argument.
    auto same = [](const std::string& s) { return s; };
    Json o = Json::object();
    // Stored by name rather than by number, so reordering the enumeration does not change what
    // saved files mean.
    o["kind"] = std::string(rawValue(kind));
    o["localPath"] = localPath;
    json::putOptional(o, "volumeUUID", volumeUUID, same);
    json::putOptional(o, "volumeName", volumeName, same);
    o["volumeSubpath"] = volumeSubpath;
    // Written for local kinds as well, because fromJson refuses an object that lacks these keys.
    o["remoteHost"] = remoteHost;
    o["remotePort"] = remotePort;
    o["remoteUsername"] = remoteUsername;
    json::putOptional(o, "remotePrivateKeyPath", remotePrivateKeyPath, same);
    o["remotePath"] = remotePath;
    o["endpointURL"] = endpointURL;
    o["region"] = region;
    o["bucket"] = bucket;
    o["accessKeyID"] = accessKeyID;
    o["cloudflareAccountID"] = cloudflareAccountID;
    o["usePathStyleAddressing"] = usePathStyleAddressing;
    return o;
}

}  // namespace vael
