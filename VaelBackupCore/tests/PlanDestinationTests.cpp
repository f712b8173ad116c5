/*
 * Checks how a backup destination is summed up in one line, turned into a connection profile and
 * stored as JSON. The tests start from a default configuration, set the fields they need and
 * compare the derived result. One field can feed several outputs: the remote path appears both in
 * the summary and as the profile's initial path. The two local kinds have a summary but no
 * connection profile.
 */
#include "VaelBackupCore/Plans/BackupDestination.hpp"

#include "VaelKit/Core/Json.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

// Leaves the other fields at their defaults, such as the remote path that the R2 profile below
// ends up with.
BackupDestinationConfig dest(BackupDestinationKind kind) {
    BackupDestinationConfig d;
    d.kind = kind;
    return d;
}

TEST(PlanDestinationKind, RemotenessLabelsAndValues) {
    for (auto kind : allBackupDestinationKinds) {
        // Spelled out here so that isRemote is compared with a second statement of the rule. A new
        // kind counts as remote unless it is added to this line.
        const bool local = kind == BackupDestinationKind::localFolder || kind == BackupDestinationKind::externalDrive;
        EXPECT_EQ(isRemote(kind), !local) << rawValue(kind);
        EXPECT_EQ(backupDestinationKindFromRawValue(rawValue(kind)), kind);
    }
    // Raw values are matched in their exact case.
    EXPECT_FALSE(backupDestinationKindFromRawValue("SFTP"));
    EXPECT_EQ(label(BackupDestinationKind::awsS3, VaelLanguage::tr), "AWS S3");
    EXPECT_EQ(label(BackupDestinationKind::sftp, VaelLanguage::de), "SFTP (SSH)");
    EXPECT_EQ(label(BackupDestinationKind::s3Compatible, VaelLanguage::tr), "S3 Uyumlu (MinIO / B2)");
    EXPECT_EQ(label(BackupDestinationKind::localFolder, VaelLanguage::en), "Local / NAS Folder");
    EXPECT_EQ(symbolName(BackupDestinationKind::cloudflareR2), "cloud.bolt.fill");
}

TEST(PlanDestinationSummary, OneLinePerKind) {
    // Has to be in place before the rows are built and summaryText runs, since the home path
    // decides what is shortened to ~.
    test::TestHome home;
    struct Row {
        BackupDestinationConfig d;
        std::string expected;
    };
    // Edits a fresh default configuration each time, so no row sees another row's fields.
    auto with = [](BackupDestinationKind k, auto edit) {
        BackupDestinationConfig d = dest(k);
        edit(d);
        return d;
    };
    const std::string h = home.home().string();
    // The home folder is shortened only at a folder boundary: home + "/Backups" becomes ~/Backups,
    // while home + "x/Backups" merely starts with the same characters and is shown whole.
    const Row rows[] = {
        {with(BackupDestinationKind::localFolder, [](auto& d) { d.localPath = ""; }), "—"},
        {with(BackupDestinationKind::localFolder, [&](auto& d) { d.localPath = h + "/Backups"; }), "~/Backups"},
        {with(BackupDestinationKind::localFolder, [&](auto& d) { d.localPath = h + "x/Backups"; }), h + "x/Backups"},
        {with(BackupDestinationKind::localFolder, [](auto& d) { d.localPath = "/mnt/nas"; }), "/mnt/nas"},
        {with(BackupDestinationKind::externalDrive,
              [](auto& d) {
                  // A volume name wins over the mount path, so Other does not appear. The next row
                  // has no name and takes T7 from /media/a/T7/, ignoring the trailing slash.
                  d.volumeName = "Samsung T7";
                  d.localPath = "/media/a/Other";
              }),
         "Samsung T7/VaelBackup"},
        {with(BackupDestinationKind::externalDrive, [](auto& d) { d.localPath = "/media/a/T7/"; }), "T7/VaelBackup"},
        {with(BackupDestinationKind::awsS3,
              [](auto& d) {
                  d.bucket = "b";
                  d.remotePath = "//vaelbackup/";
              }),
         "s3://b/vaelbackup"},
        {with(BackupDestinationKind::cloudflareR2,
              [](auto& d) {
                  d.bucket = "b";
                  d.remotePath = "";
              }),
         "r2://b/"},
        {with(BackupDestinationKind::s3Compatible,
              [](auto& d) {
                  d.bucket = "b";
                  // This kind shows its endpoint instead of a scheme, because the bucket name
                  // alone does not tell which server holds it.
                  d.endpointURL = "http://127.0.0.1:9000";
              }),
         "b @ http://127.0.0.1:9000"},
        {with(BackupDestinationKind::sftp,
              [](auto& d) {
                  d.remoteUsername = "u";
                  d.remoteHost = "h";
                  d.remotePort = 2222;
                  // A path without a leading slash gets the ~/ marker, which keeps it apart from
                  // an absolute /data.
                  d.remotePath = "data";
              }),
         "sftp://u@h:2222/~/data"},  // below the login's home folder, and readable back as such
        {with(BackupDestinationKind::sftp,
              [](auto& d) {
                  d.remoteUsername = "u";
                  d.remoteHost = "h";
                  d.remotePort = 22;
                  // An absolute path follows the port directly. Port 22 is written out even though
                  // it is the standard SSH port.
                  d.remotePath = "/srv/vault";
              }),
         "sftp://u@h:22/srv/vault"},
        {with(BackupDestinationKind::sftp,
              [](auto& d) {
                  d.remoteUsername = "u";
                  d.remoteHost = "h";
                  d.remotePort = 22;
                  d.remotePath = "";
              }),
         "sftp://u@h:22/~/"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.d.summaryText(), r.expected);
}

TEST(PlanDestinationProfile, RemoteKindsBecomeConnectionProfiles) {
    const Uuid plan = Uuid::random();
    // A local kind yields an empty optional, so callers have to check before they use the profile.
    EXPECT_FALSE(dest(BackupDestinationKind::localFolder).toBeamConnectionProfile(plan, "P"));
    EXPECT_FALSE(dest(BackupDestinationKind::externalDrive).toBeamConnectionProfile(plan, "P"));

    BackupDestinationConfig s = dest(BackupDestinationKind::sftp);
    s.remoteHost = "127.0.0.1";
    s.remotePort = 2222;
    s.remoteUsername = "u";
    s.remotePrivateKeyPath = "";
    s.remotePath = "";
    auto p = s.toBeamConnectionProfile(plan, "Plan");
    // Stops the test if there is no profile, because the lines below dereference it.
    ASSERT_TRUE(p);
    // The profile takes over the plan's id and name, which ties it to the plan it was made from.
    EXPECT_EQ(p->id, plan);
    EXPECT_EQ(p->name, "Plan");
    EXPECT_EQ(p->kind, ConnectionProtocolKind::sftp);
    EXPECT_EQ(p->sftpAuthMethod, SFTPAuthMethod::password);
    // A key path that is set reaches the profile as it stands, even when the method is password.
    // The R2 configuration below sets none, and its profile has none.
    EXPECT_EQ(p->privateKeyPath, std::optional<std::string>(""));
    EXPECT_EQ(p->initialRemotePath, "/");
    EXPECT_EQ(p->port, 2222);

    s.remotePrivateKeyPath = "/home/u/.ssh/id_ed25519";
    s.remotePath = "/srv/v";
    p = s.toBeamConnectionProfile(plan, "Plan");
    // Setting a private key path is what switches the method from password to key.
    EXPECT_EQ(p->sftpAuthMethod, SFTPAuthMethod::sshKey);
    EXPECT_EQ(p->initialRemotePath, "/srv/v");

    BackupDestinationConfig r2 = dest(BackupDestinationKind::cloudflareR2);
    r2.bucket = "bk";
    r2.accessKeyID = "AK";
    r2.cloudflareAccountID = "acct";
    r2.region = "";
    // The default is true, so false shows that the value is really carried over.
    r2.usePathStyleAddressing = false;
    p = r2.toBeamConnectionProfile(plan, "R");
    EXPECT_EQ(p->kind, ConnectionProtocolKind::cloudflareR2);
    EXPECT_EQ(p->sftpAuthMethod, SFTPAuthMethod::password);
    EXPECT_FALSE(p->privateKeyPath);
    EXPECT_EQ(p->bucket, "bk");
    EXPECT_EQ(p->accessKeyID, "AK");
    EXPECT_EQ(p->cloudflareAccountID, "acct");
    EXPECT_EQ(p->region, "");
    EXPECT_FALSE(p->usePathStyleAddressing);
    EXPECT_EQ(p->initialRemotePath, "/vaelbackup");
}

TEST(PlanDestinationJson, ThirteenRequiredKeysAndOptionalsLeftOut) {
    const BackupDestinationConfig d;
    const Json written = d.toJson();
    // The optionals volumeUUID, volumeName and remotePrivateKeyPath are left out while unset. With
    // all three set the count goes from 13 to 16.
    EXPECT_EQ(written.size(), 13u);
    EXPECT_EQ(BackupDestinationConfig::fromJson(written), d);

    // The loop walks written but erases from a copy, so the iterator stays valid and each round
    // lacks exactly one key.
    for (auto it = written.begin(); it != written.end(); ++it) {
        Json missing = written;
        missing.erase(it.key());
        EXPECT_THROW(BackupDestinationConfig::fromJson(missing), JsonDecodeError) << it.key();
    }
    Json wrong = written;
    // A number in quotes is not converted.
    wrong["remotePort"] = "22";
    EXPECT_THROW(BackupDestinationConfig::fromJson(wrong), JsonDecodeError);
    // Goes back to the good object, so that the unknown kind is the only thing wrong with it.
    wrong = written;
    wrong["kind"] = "dropbox";
    EXPECT_THROW(BackupDestinationConfig::fromJson(wrong), JsonDecodeError);

    BackupDestinationConfig full = d;
    full.volumeUUID = "8E1F";
    full.volumeName = "T7";
    full.remotePrivateKeyPath = "/k";
    EXPECT_EQ(full.toJson().size(), 16u);
    EXPECT_EQ(BackupDestinationConfig::fromJson(full.toJson()), full);
    Json nullName = full.toJson();
    // For an optional, an explicit null reads like a missing key.
    nullName["volumeName"] = nullptr;
    EXPECT_FALSE(BackupDestinationConfig::fromJson(nullName).volumeName);
}

}  // namespace
}  // namespace vael
