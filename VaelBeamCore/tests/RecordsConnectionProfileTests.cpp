/*
 * Fixes what connection profiles and pane endpoints mean and how they are stored as JSON. Profiles
 * are checked for the endpoint, region and subtitle they derive from their kind, then for a strict
 * round trip in which bad or absent required values raise a decode error. Pane endpoints have a
 * form of their own, an object whose single recognised key names the case. Two helpers build the
 * profiles that the tests share.
 */
#include "VaelBeamCore/Records/ConnectionProfile.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace vael;

namespace {

// Sets just the fields that endpoint, region and subtitle depend on; the rest keep the defaults of
// `ConnectionProfile`. The bucket is the same throughout, so subtitles differ by kind, region and
// endpoint.
ConnectionProfile objectStoreProfile(ConnectionProtocolKind kind, std::string endpoint, std::string region,
                                     std::string account = "") {
    ConnectionProfile p;
    p.kind = kind;
    p.bucket = "vault";
    p.endpointURL = std::move(endpoint);
    p.region = std::move(region);
    p.cloudflareAccountID = std::move(account);
    return p;
}

// A complete SFTP profile without a private key path. The id is fixed, so two calls give equal
// profiles and tests can compare against a fresh copy.
ConnectionProfile sampleProfile() {
    ConnectionProfile p;
    // `parse` yields an optional; dereferencing it directly is fine just because the literal is a
    // valid UUID.
    p.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    p.name = "Office NAS";
    p.kind = ConnectionProtocolKind::sftp;
    p.host = "nas.local";
    p.port = 2222;
    p.username = "backup";
    p.sftpAuthMethod = SFTPAuthMethod::password;
    p.initialRemotePath = "/srv/vault";
    p.usePathStyleAddressing = true;
    return p;
}

}  // namespace

TEST(RecordsConnectionProfile, ResolvesEndpointRegionAndSubtitleByKind) {
    using K = ConnectionProtocolKind;
    struct Case {
        ConnectionProfile profile;
        std::string endpoint;
        std::string region;
        std::string subtitle;
    };
    // An endpoint is trimmed first, so " \n\t" counts as empty. An empty one is built from the
    // region for S3 and from the trimmed account for R2; R2 without an account and the
    // S3-compatible kind have nothing to build from and stay empty. An empty region becomes "auto"
    // for R2 and "us-east-1" for the others. SFTP ignores the endpoint field, and its bare profile
    // reads "@:22" because user and host are empty and the port defaults to 22.
    const std::vector<Case> cases = {
        {objectStoreProfile(K::awsS3, "", ""), "https://s3.us-east-1.amazonaws.com", "us-east-1", "s3://vault (us-east-1)"},
        {objectStoreProfile(K::awsS3, " \n\t", "eu-west-3"), "https://s3.eu-west-3.amazonaws.com", "eu-west-3",
         "s3://vault (eu-west-3)"},
        {objectStoreProfile(K::awsS3, "  http://127.0.0.1:9000\n", ""), "http://127.0.0.1:9000", "us-east-1",
         "s3://vault (us-east-1)"},
        {objectStoreProfile(K::cloudflareR2, "", "", "  abc123 \n"), "https://abc123.r2.cloudflarestorage.com", "auto",
         "r2://vault"},
        {objectStoreProfile(K::cloudflareR2, "", "weur", ""), "", "weur", "r2://vault"},
        {objectStoreProfile(K::s3Compatible, "", ""), "", "us-east-1", "vault @ "},
        {objectStoreProfile(K::s3Compatible, " https://minio.lan ", ""), "https://minio.lan", "us-east-1",
         "vault @ https://minio.lan"},
        {objectStoreProfile(K::sftp, "https://ignored", ""), "", "us-east-1", "@:22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.profile.kind)) + " endpoint '" + c.profile.endpointURL + "'");
        EXPECT_EQ(c.profile.resolvedObjectStorageEndpoint(), c.endpoint);
        EXPECT_EQ(c.profile.resolvedSigningRegion(), c.region);
        EXPECT_EQ(c.profile.summarySubtitle(), c.subtitle);
    }
    EXPECT_EQ(sampleProfile().summarySubtitle(), "backup@nas.local:2222");
}

TEST(RecordsConnectionProfile, KindsCarryTheirFixedLabels) {
    EXPECT_EQ(label(ConnectionProtocolKind::s3Compatible, VaelLanguage::tr), "S3 Uyumlu");
    EXPECT_EQ(label(ConnectionProtocolKind::s3Compatible, VaelLanguage::en), "S3-Compatible");
    // German is included to show that these product names are the same in a language beyond the
    // two checked above.
    for (auto language : {VaelLanguage::en, VaelLanguage::tr, VaelLanguage::de}) {
        EXPECT_EQ(label(ConnectionProtocolKind::sftp, language), "SFTP (SSH)");
        EXPECT_EQ(label(ConnectionProtocolKind::cloudflareR2, language), "Cloudflare R2");
    }
    int objectStores = 0;
    for (auto kind : allConnectionProtocolKinds) {
        // Each kind must survive the trip to its raw string and back, since that string is what
        // the JSON stores.
        EXPECT_EQ(connectionProtocolKindFromRawValue(rawValue(kind)), kind);
        objectStores += isObjectStorage(kind) ? 1 : 0;
    }
    // S3, R2 and the S3-compatible kind; SFTP is the one kind that is not an object store. A new
    // kind may change this number.
    EXPECT_EQ(objectStores, 3);
    // Raw values match by exact case, so "SFTP" is not accepted for "sftp".
    EXPECT_FALSE(connectionProtocolKindFromRawValue("SFTP"));
    EXPECT_FALSE(sftpAuthMethodFromRawValue("SSHKey"));
}

TEST(RecordsConnectionProfile, RoundTripsThroughJsonWithTheOptionalKeyOnlyWhenPresent) {
    ConnectionProfile p = sampleProfile();
    Json j = p;
    // 14 keys are written, including those that do not matter to SFTP. `privateKeyPath` is the
    // 15th and is left out when unset, not written as null.
    EXPECT_EQ(j.size(), 14u);
    EXPECT_FALSE(j.contains("privateKeyPath"));
    EXPECT_EQ(j["kind"], "sftp");
    EXPECT_EQ(j["sftpAuthMethod"], "password");
    EXPECT_EQ(j["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(j.get<ConnectionProfile>(), p);

    p.privateKeyPath = "/home/u/.ssh/id_ed25519";
    j = p;
    EXPECT_EQ(j.size(), 15u);
    EXPECT_EQ(j.get<ConnectionProfile>(), p);
    // The two profiles differ in the key path alone, so unequal hashes show that this field takes
    // part in the hash.
    EXPECT_NE(std::hash<ConnectionProfile>{}(p), std::hash<ConnectionProfile>{}(sampleProfile()));
}

TEST(RecordsConnectionProfile, DecodingIsStrict) {
    const Json valid = sampleProfile();
    // An unknown key is ignored, so a profile with additional fields still loads and equals the
    // original.
    Json extra = valid;
    extra["futureField"] = 1;
    EXPECT_EQ(extra.get<ConnectionProfile>(), sampleProfile());

    struct Change {
        const char* key;
        Json value;  // null removes the key
    };
    // No value is converted: a port given as "22" or 22.5 fails, and so does "true" for a boolean.
    // `privateKeyPath` may be absent, but when present it must have the right type.
    const std::vector<Change> breaking = {
        {"bucket", nullptr},          {"usePathStyleAddressing", nullptr}, {"kind", "ftp"},
        {"kind", "SFTP"},             {"sftpAuthMethod", "agent"},         {"port", "22"},
        {"port", 22.5},               {"id", "not-a-uuid"},                {"usePathStyleAddressing", "true"},
        {"privateKeyPath", 5},        {"name", Json::array()},
    };
    for (const auto& change : breaking) {
        // Each change starts from a fresh copy of the valid profile, so a failure can come from
        // that one key alone.
        Json j = valid;
        if (change.value.is_null())
            j.erase(change.key);
        else
            j[change.key] = change.value;
        EXPECT_THROW(j.get<ConnectionProfile>(), JsonDecodeError) << change.key << " = " << change.value.dump();
    }
}

TEST(RecordsPaneEndpoint, UsesTheSingleKeyForm) {
    const Uuid id = *Uuid::parse("0B6C3B1E-8E8A-4C57-9B8E-5B1F2D6A7C01");
    EXPECT_EQ(Json(PaneEndpoint::local()).dump(), R"({"local":{}})");
    EXPECT_EQ(Json(PaneEndpoint::remote(id)).dump(), R"({"remote":{"profileID":"0B6C3B1E-8E8A-4C57-9B8E-5B1F2D6A7C01"}})");

    struct Case {
        const char* json;
        std::optional<PaneEndpoint> expected;  // nullopt: the read fails
    };
    // Exactly one recognised key must be present, and its value must be an object. Unknown keys
    // beside it and unknown content inside "local" are ignored. A lower-case id is read as the
    // same UUID, though writing uses capitals.
    const std::vector<Case> cases = {
        {R"({"local":{"anything":1}})", PaneEndpoint::local()},
        {R"({"local":{},"other":true})", PaneEndpoint::local()},
        {R"({"remote":{"profileID":"0b6c3b1e-8e8a-4c57-9b8e-5b1f2d6a7c01"}})", PaneEndpoint::remote(id)},
        {R"({})", std::nullopt},
        {R"({"local":{},"remote":{"profileID":"0B6C3B1E-8E8A-4C57-9B8E-5B1F2D6A7C01"}})", std::nullopt},
        {R"({"remote":{}})", std::nullopt},
        {R"({"local":null})", std::nullopt},
        {R"({"local":[]})", std::nullopt},
        {R"({"remote":{"profileID":"x"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json j = Json::parse(c.json);
        if (c.expected) {
            EXPECT_EQ(j.get<PaneEndpoint>(), *c.expected) << c.json;
        } else {
            EXPECT_THROW(j.get<PaneEndpoint>(), JsonDecodeError) << c.json;
        }
    }
    // `EXPECT_THROW` does not look at the message, so it is caught by hand; `ADD_FAILURE` reports
    // the case where nothing is thrown.
    try {
        Json::parse("{}").get<PaneEndpoint>();
        ADD_FAILURE();
    } catch (const JsonDecodeError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }

    // The second local endpoint has to collapse into the first, which needs hash and equality to
    // agree.
    const std::unordered_set<PaneEndpoint> set{PaneEndpoint::local(), PaneEndpoint::remote(id), PaneEndpoint::local()};
    EXPECT_EQ(set.size(), 2u);
}
