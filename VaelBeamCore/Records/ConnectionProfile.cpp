/*
 * Turns connection profiles and pane endpoints into JSON and back, and derives the endpoint,
 * signing region and display texts that follow from a profile's kind. Two constant tables tie each
 * enumerator to its persisted name; the raw-value functions, the JSON converters and the profile's
 * own reading all go through them, so a name is spelled in one place. Decoding builds a complete
 * value first and assigns it last. The hash at the end covers the same fields as the defaulted
 * equality.
 */
#include "VaelBeamCore/Records/ConnectionProfile.hpp"

#include "VaelBeamCore/Records/JsonFields.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

namespace vael {
namespace {

// Shared by the endpoint and the signing region, so an AWS profile with an empty region is
// addressed and signed for the same one.
constexpr std::string_view kDefaultRegion = "us-east-1";

struct KindInfo {
    ConnectionProtocolKind kind;
    std::string_view value;
    std::string_view symbol;
    bool objectStorage;
};

// Rows must stand in the enumerators' declaration order, because info() uses the enum value as the
// index: cloudflareR2 is 2 and reads the third row. The second column is persisted, so changing it
// makes stored profiles unreadable.
constexpr std::array<KindInfo, 4> kKinds{{
    {ConnectionProtocolKind::sftp, "sftp", "terminal.fill", false},
    {ConnectionProtocolKind::awsS3, "awsS3", "externaldrive.connected.to.line.below.fill", true},
    {ConnectionProtocolKind::cloudflareR2, "cloudflareR2", "cloud.bolt.fill", true},
    {ConnectionProtocolKind::s3Compatible, "s3Compatible", "server.rack", true},
}};

const KindInfo& info(ConnectionProtocolKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

// Indexed by SFTPAuthMethod in both directions, so the order must follow the enum: "password" sits
// at 1 and is cast back to SFTPAuthMethod::password.
constexpr std::array<std::string_view, 3> kAuthMethods{"sshKey", "password", "sshAgent"};

}  // namespace

std::string_view rawValue(ConnectionProtocolKind kind) { return info(kind).value; }

// Compares exactly, letter case included: "awsS3" is found, "awss3" gives nullopt.
std::optional<ConnectionProtocolKind> connectionProtocolKindFromRawValue(std::string_view value) {
    for (const auto& k : kKinds)
        if (k.value == value) return k.kind;
    return std::nullopt;
}

// Product names return directly; s3Compatible breaks out of the switch to reach the one text that
// depends on the language.
std::string label(ConnectionProtocolKind kind, std::optional<VaelLanguage> language) {
    switch (kind) {
    case ConnectionProtocolKind::sftp: return "SFTP (SSH)";
    case ConnectionProtocolKind::awsS3: return "AWS S3";
    case ConnectionProtocolKind::cloudflareR2: return "Cloudflare R2";
    case ConnectionProtocolKind::s3Compatible: break;
    }
    return vaelText("S3-Compatible", "S3 Uyumlu", std::nullopt, language);
}

std::string_view symbolName(ConnectionProtocolKind kind) { return info(kind).symbol; }
bool isObjectStorage(ConnectionProtocolKind kind) { return info(kind).objectStorage; }

std::string_view rawValue(SFTPAuthMethod method) {
    return kAuthMethods[static_cast<std::size_t>(method)];
}

std::optional<SFTPAuthMethod> sftpAuthMethodFromRawValue(std::string_view value) {
    for (std::size_t i = 0; i < kAuthMethods.size(); ++i)
        if (kAuthMethods[i] == value) return static_cast<SFTPAuthMethod>(i);
    return std::nullopt;
}

std::string ConnectionProfile::resolvedObjectStorageEndpoint() const {
    const std::string endpoint = text::trimmed(endpointURL);
    switch (kind) {
    case ConnectionProtocolKind::sftp:
        return {};
    case ConnectionProtocolKind::awsS3:
        if (!endpoint.empty()) return endpoint;
        return fmt::format("https://s3.{}.amazonaws.com", region.empty() ? kDefaultRegion : region);
    case ConnectionProtocolKind::cloudflareR2: {
        if (!endpoint.empty()) return endpoint;
        const std::string account = text::trimmed(cloudflareAccountID);
        // The account is the first label of the R2 host name, so without it there is no URL to
        // form and the caller gets an empty string.
        if (account.empty()) return {};
        return fmt::format("https://{}.r2.cloudflarestorage.com", account);
    }
    case ConnectionProtocolKind::s3Compatible:
        return endpoint;
    }
    // Each enumerator has returned by now; this only covers a value outside the enum.
    return {};
}

std::string ConnectionProfile::resolvedSigningRegion() const {
    if (!region.empty()) return region;
    return std::string(kind == ConnectionProtocolKind::cloudflareR2 ? "auto" : kDefaultRegion);
}

std::string ConnectionProfile::summarySubtitle() const {
    switch (kind) {
    case ConnectionProtocolKind::sftp: return fmt::format("{}@{}:{}", username, host, port);
    case ConnectionProtocolKind::awsS3: return fmt::format("s3://{} ({})", bucket, resolvedSigningRegion());
    case ConnectionProtocolKind::cloudflareR2: return "r2://" + bucket;
    case ConnectionProtocolKind::s3Compatible:
        return fmt::format("{} @ {}", bucket, resolvedObjectStorageEndpoint());
    }
    return {};
}

void to_json(Json& j, ConnectionProtocolKind kind) { j = std::string(rawValue(kind)); }

// Here j is the enum's own JSON value, not an object holding it; "kind" is passed along as the key
// name, as requiredEnum does.
void from_json(const Json& j, ConnectionProtocolKind& kind) {
    kind = json::enumValue<ConnectionProtocolKind>(j, "kind", connectionProtocolKindFromRawValue);
}

void to_json(Json& j, SFTPAuthMethod method) { j = std::string(rawValue(method)); }

void from_json(const Json& j, SFTPAuthMethod& method) {
    method = json::enumValue<SFTPAuthMethod>(j, "sftpAuthMethod", sftpAuthMethodFromRawValue);
}

// Empty strings are written too, because from_json requires their keys. Only privateKeyPath is
// left out when absent, which its optional read accepts. The kind and auth method go through the
// overloads above and are stored as names.
void to_json(Json& j, const ConnectionProfile& p) {
    j = Json::object();
    j["id"] = p.id.string();
    j["name"] = p.name;
    j["kind"] = p.kind;
    j["host"] = p.host;
    j["port"] = p.port;
    j["username"] = p.username;
    j["sftpAuthMethod"] = p.sftpAuthMethod;
    if (p.privateKeyPath) j["privateKeyPath"] = *p.privateKeyPath;
    j["initialRemotePath"] = p.initialRemotePath;
    j["endpointURL"] = p.endpointURL;
    j["region"] = p.region;
    j["bucket"] = p.bucket;
    j["accessKeyID"] = p.accessKeyID;
    j["cloudflareAccountID"] = p.cloudflareAccountID;
    j["usePathStyleAddressing"] = p.usePathStyleAddressing;
}

// Fields are read into a local profile, and p is assigned only after the last one succeeds, so a
// decoding failure leaves the caller's object as it was.
void from_json(const Json& j, ConnectionProfile& p) {
    json::object(j, "ConnectionProfile");
    ConnectionProfile r;
    r.id = json::required<Uuid>(j, "id");
    r.name = json::required<std::string>(j, "name");
    r.kind = json::requiredEnum<ConnectionProtocolKind>(j, "kind", connectionProtocolKindFromRawValue);
    r.host = json::required<std::string>(j, "host");
    r.port = json::required<std::int64_t>(j, "port");
    r.username = json::required<std::string>(j, "username");
    r.sftpAuthMethod = json::requiredEnum<SFTPAuthMethod>(j, "sftpAuthMethod", sftpAuthMethodFromRawValue);
    r.privateKeyPath = json::optional<std::string>(j, "privateKeyPath");
    r.initialRemotePath = json::required<std::string>(j, "initialRemotePath");
    r.endpointURL = json::required<std::string>(j, "endpointURL");
    r.region = json::required<std::string>(j, "region");
    r.bucket = json::required<std::string>(j, "bucket");
    r.accessKeyID = json::required<std::string>(j, "accessKeyID");
    r.cloudflareAccountID = json::required<std::string>(j, "cloudflareAccountID");
    r.usePathStyleAddressing = json::required<bool>(j, "usePathStyleAddressing");
    p = std::move(r);
}

// The case is the single outer key: {"local":{}} or {"remote":{"profileID":"..."}}. A pane that is
// not local holds an id, so the dereference has a value.
void to_json(Json& j, const PaneEndpoint& e) {
    if (e.isLocal()) {
        j = Json{{"local", Json::object()}};
    } else {
        j = Json{{"remote", Json{{"profileID", e.profileID()->string()}}}};
    }
}

void from_json(const Json& j, PaneEndpoint& e) {
    json::object(j, "PaneEndpoint");
    const bool hasLocal = j.contains("local");
    const bool hasRemote = j.contains("remote");
    // Equal flags mean both keys or neither, and either is rejected. Other keys are not looked at.
    if (hasLocal == hasRemote) throw JsonDecodeError("Invalid number of keys found, expected one.");
    if (hasLocal) {
        json::object(j.at("local"), "local");  // its keys carry nothing, but it must be an object
        e = PaneEndpoint::local();
        return;
    }
    const Json& payload = json::object(j.at("remote"), "remote");
    e = PaneEndpoint::remote(json::required<Uuid>(payload, "profileID"));
}

}  // namespace vael

// Every field that equality compares is mixed in, and equal profiles hash alike. A field added to
// the struct should be added here too, or profiles differing only in it will collide.
std::size_t std::hash<vael::ConnectionProfile>::operator()(const vael::ConnectionProfile& p) const noexcept {
    std::size_t h = std::hash<vael::Uuid>{}(p.id);
    // Each step depends on the hash so far, so the same text in name and in host leads to
    // different results.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    const std::hash<std::string> s;
    for (const std::string* f : {&p.name, &p.host, &p.username, &p.initialRemotePath, &p.endpointURL,
                                 &p.region, &p.bucket, &p.accessKeyID, &p.cloudflareAccountID})
        mix(s(*f));
    mix(static_cast<std::size_t>(p.kind));
    mix(std::hash<std::int64_t>{}(p.port));
    mix(static_cast<std::size_t>(p.sftpAuthMethod));
    // The added 1 keeps a present path's contribution apart from the 0 of an absent one, barring
    // wraparound.
    mix(p.privateKeyPath ? s(*p.privateKeyPath) + 1 : 0);
    mix(p.usePathStyleAddressing ? 1 : 0);
    return h;
}
