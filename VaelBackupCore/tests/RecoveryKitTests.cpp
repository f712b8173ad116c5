/*
 * Checks the recovery kit page as text: a plan, an optional vault configuration and an optional
 * key go in, and the tests look for exact pieces of the HTML that comes out. A fixed plan,
 * configuration, key and time make the page repeatable, so it can be compared with a stored golden
 * file. QR images are written to disk and read back with the external program zbarimg, which must
 * be installed. Further tests cover the kit file on disk, and the last one uses freshly made
 * vaults to see which stored keys may be shown.
 */
#include "VaelBackupCore/History/EmergencyRecoveryKitGenerator.hpp"

#include "Platform/FileIO.hpp"
#include "testsupport/TestSupport.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace vael {
namespace {

namespace Kit = EmergencyRecoveryKitGenerator;

// Sixteen groups of four hexadecimal digits follow the prefix: 64 digits, or 256 bits. The key
// belongs to no configuration used here, and the page tests print it without proving it against
// one.
const std::string key = "VAEL-0123-4567-89AB-CDEF-0123-4567-89AB-CDEF-0123-4567-89AB-CDEF-0123-4567-89AB-CDEF";

// A fixed time, because the golden comparison would fail if the page carried the current one.
Date generatedAt() { return *IsoDate::parseSeconds("2026-03-04T05:06:07Z"); }

// The starting point that tests copy and change. It leaves the encryption setting and the
// secondary destination at their defaults, so a test that depends on them sets them itself.
BackupPlan localPlan() {
    BackupPlan plan;
    plan.id = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    plan.name = "Family Photos";
    plan.sourcePaths = {"~/Pictures", "/srv/photos"};
    plan.destination.kind = BackupDestinationKind::localFolder;
    plan.destination.localPath = "/srv/vaults/photos";
    return plan;
}

// The salt and the wrapped keys are distinct texts, so the golden test can search the page for
// each of them. The iteration count differs from the 210000 that the page prints when it has no
// configuration.
RepositoryConfig config(bool encrypted = true) {
    RepositoryConfig c;
    c.repositoryID = *Uuid::parse("6fa459ea-ee8a-3ca4-894e-db77e160355e");
    c.encryptionEnabled = encrypted;
    c.kdfIterations = 300000;
    c.kdfSaltBase64 = "U0VDUkVULVNBTFQ=";
    c.wrappedMasterKeyBase64 = "V1JBUFBFRC1NQVNURVI=";
    c.recoveryWrappedKeyBase64 = "UkGMN0SADkiaX9OIVY==";
    return c;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns standard output only and drops the exit status. A command that cannot run gives an empty
// string, which then fails the caller's comparison.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

// EVP_DecodeBlock writes three bytes for each four characters and counts padding as zero bytes.
// The trailing '=' signs are therefore taken off the length: four characters ending in two of them
// give 3 - 2 = 1 byte. Without this the PNG would carry extra zeros at its end.
std::vector<std::uint8_t> fromBase64(const std::string& text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    std::size_t size = static_cast<std::size_t>(std::max(n, 0));
    if (text.size() >= 1 && text.end()[-1] == '=') --size;
    if (text.size() >= 2 && text.end()[-2] == '=') --size;
    out.resize(size);
    return out;
}

// The result begins with `from` itself and stops before `to`. Without `to` it runs to the end of
// the page, and without `from` it is empty.
std::string section(const std::string& html, const std::string& from, const std::string& to) {
    const auto start = html.find(from);
    if (start == std::string::npos) return {};
    const auto end = html.find(to, start);
    return html.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class RecoveryKit : public ::testing::Test {
protected:
    test::TestHome home;  // the destination summary shortens paths under the home folder
};

TEST_F(RecoveryKit, PageMatchesTheGoldenFile) {
    auto plan = localPlan();
    // The secondary destination carries an account id and a private key path, so the search at the
    // end has something that must not reach the page.
    BackupDestinationConfig secondary;
    secondary.kind = BackupDestinationKind::awsS3;
    secondary.bucket = "offsite";
    secondary.region = "eu-west-1";
    secondary.accessKeyID = "AKIAEXAMPLE";
    secondary.cloudflareAccountID = "cf-account-secret";
    secondary.remotePrivateKeyPath = "/home/me/.ssh/id_private";
    plan.secondaryDestination = secondary;
    std::string html = Kit::generateHTML(plan, config(), "  " + key + "\n", VaelLanguage::en, generatedAt());

    // The QR image is checked by decoding it; the golden file holds a stand-in.
    const std::string uriStart = "data:image/png;base64,";
    const auto at = html.find(uriStart);
    ASSERT_NE(at, std::string::npos);
    // The replacement stops before the closing quote, so the attribute stays well formed in the
    // golden file.
    html.replace(at, html.find('"', at) - at, "QR-DATA-URI");

    const auto goldenPath = std::filesystem::path(VAEL_TEST_DATA_DIR) / "recovery-kit-golden.html";
    // After a deliberate change to the page, VAEL_UPDATE_GOLDEN=1 rewrites the file for review.
    if (std::getenv("VAEL_UPDATE_GOLDEN"))
        platform::writeFileAtomically(platform::FileSystem::real(), goldenPath, html, 0644);
    // Read after the possible rewrite, so a run that updates the file compares the page with what
    // it has just written.
    const auto golden = test::readTextFile(goldenPath);
    EXPECT_EQ(html, golden);
    // Searched for apart from the golden comparison, so that rewriting the golden file cannot let
    // one of these values in unnoticed.
    for (const char* secret : {"cf-account-secret", "id_private", "U0VDUkVULVNBTFQ=", "V1JBUFBFRC1NQVNURVI=", "UkGMN0SADkiaX9OIVY=="})
        EXPECT_FALSE(contains(html, secret)) << secret;
}

TEST_F(RecoveryKit, QRImageDecodesToTheTrimmedKey) {
    const auto html = Kit::generateHTML(localPlan(), config(), "\t " + key + " \r\n", VaelLanguage::en, generatedAt());
    const std::string uriStart = "<img class=\"qr\" src=\"data:image/png;base64,";
    const auto at = html.find(uriStart);
    ASSERT_NE(at, std::string::npos);
    // The image text lies between the end of the prefix and the next double quote, a character
    // that base64 does not use.
    const auto begin = at + uriStart.size();
    const auto png = fromBase64(html.substr(begin, html.find('"', begin) - begin));

    test::TempDir dir;
    const auto file = dir / "qr.png";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before zbarimg opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // With --raw the program prints the decoded text without a type prefix and adds a newline. The
    // key must come back without the tab, spaces and line ending it was passed with.
    EXPECT_EQ(run("zbarimg --raw -q '" + file.string() + "' 2>/dev/null"), key + "\n");
    // Version 5 at level M (37 modules) plus a 4-module quiet zone each side, 8 pixels a module.
    ASSERT_GE(png.size(), 24u);
    // A PNG starts with an 8-byte signature, then a 4-byte length and a 4-byte chunk type, so the
    // width is at offset 16 and the height at 20, both big-endian. Reading them takes the 24 bytes
    // checked above.
    const auto be32 = [&](std::size_t o) { return png[o] << 24 | png[o + 1] << 16 | png[o + 2] << 8 | png[o + 3]; };
    // 37 + 8 = 45 modules at 8 pixels each make 360 pixels a side.
    EXPECT_EQ(be32(16), (37 + 8) * 8);
    EXPECT_EQ(be32(20), (37 + 8) * 8);

    EXPECT_TRUE(contains(html, "<div class=\"recovery-key mono\">" + key + "</div>"));
    EXPECT_TRUE(contains(html, "--recovery-key &quot;" + key + "&quot; \\"));
    // Empty text or a scale of zero gives no image and raises no error.
    EXPECT_EQ(Kit::generateQRCodePNGDataURI("", 8), std::nullopt);
    EXPECT_EQ(Kit::generateQRCodePNGDataURI("x", 0), std::nullopt);
}

// Follows a key formatted from raw bytes through the image, drawn here at 3 pixels a module, and
// then parses the text back to the same 32 bytes.
TEST_F(RecoveryKit, FormattedVaultKeyRoundTripsThroughTheQRImage) {
    const Bytes secret(32, 0xA5);
    const std::string realKey = BackupVaultCrypto::formatRecoveryKey(secret);
    const auto uri = Kit::generateQRCodePNGDataURI(realKey, 3);
    ASSERT_TRUE(uri);
    const auto png = fromBase64(uri->substr(std::string("data:image/png;base64,").size()));
    test::TempDir dir;
    std::ofstream(dir / "k.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    EXPECT_EQ(run("zbarimg --raw -q '" + (dir / "k.png").string() + "' 2>/dev/null"), realKey + "\n");
    EXPECT_EQ(BackupVaultCrypto::parseRecoveryKey(realKey), secret);
}

TEST_F(RecoveryKit, HostileNamesAreEscapedForThePageAndQuotedForTheShell) {
    auto plan = localPlan();
    plan.name = "A<b> & \"c\" 'd' $(rm -rf ~) `id` \\";
    plan.sourcePaths = {"/src/<script>alert(1)</script>"};
    plan.destination.localPath = "/v/$HOME/\"x\"";
    const auto html = Kit::generateHTML(plan, config(), key, VaelLanguage::en, generatedAt());

    // In the page's own text the name is escaped for HTML only, so the dollar sign, backticks and
    // backslash stay as they are.
    const std::string pageName = "A&lt;b&gt; &amp; &quot;c&quot; &#39;d&#39; $(rm -rf ~) `id` \\";
    EXPECT_TRUE(contains(html, "<title>VaelBackup Emergency Disaster Recovery Kit — " + pageName + "</title>"));
    EXPECT_TRUE(contains(html, "margin-top:4px;\">" + pageName + "</div>"));
    EXPECT_TRUE(contains(html, "<li><code>/src/&lt;script&gt;alert(1)&lt;/script&gt;</code></li>"));
    // The page's own markup has to do without these two tags as well, since the search covers the
    // whole text.
    EXPECT_FALSE(contains(html, "<script"));
    EXPECT_FALSE(contains(html, "<b>"));

    // Commands are quoted for the shell first and escaped for HTML second. The part "c" with its
    // quotes first becomes \"c\" and then \&quot;c\&quot;, so text copied from the browser is
    // again valid shell input.
    const std::string shellName = "&quot;A&lt;b&gt; &amp; \\&quot;c\\&quot; &#39;d&#39; \\$(rm -rf ~) \\`id\\` \\\\&quot;";
    EXPECT_TRUE(contains(html, "  --name " + shellName + " \\\n"));
    EXPECT_TRUE(contains(html, "vaelbackup restore " + shellName + " --to ~/RecoveredFiles\n"));
    EXPECT_TRUE(contains(html, "vaelbackup verify " + shellName + " --deep</pre>"));
    // The dollar sign is escaped here, so a folder really named $HOME is not expanded when the
    // command is run.
    EXPECT_TRUE(contains(html, "vaelbackup import-vault &quot;/v/\\$HOME/\\&quot;x\\&quot;&quot; \\\n"));

    // Text that already looks escaped is escaped again: the & of "&lt;" becomes "&amp;", so the
    // reader sees the name exactly as it was typed.
    EXPECT_EQ(Kit::escapeHTML("&lt; <'\">"), "&amp;lt; &lt;&#39;&quot;&gt;");
    EXPECT_EQ(Kit::shellDoubleQuoted("Plain Name-1"), "\"Plain Name-1\"");
}

TEST_F(RecoveryKit, MissingInputsAndEncryptionText) {
    auto plan = localPlan();
    // An empty source list still prints one item with a dash, so the list on the page is never
    // empty.
    plan.sourcePaths.clear();
    plan.encryptionEnabled = true;
    const auto noConfig = Kit::generateHTML(plan, std::nullopt, std::nullopt, VaelLanguage::en, generatedAt());
    EXPECT_TRUE(contains(noConfig, "<tr><th>Repository ID</th><td class=\"mono\">—</td></tr>"));
    // Without a configuration the page falls back to 210000 iterations and takes the encryption
    // state from the plan.
    EXPECT_TRUE(contains(noConfig, "<td class=\"mono\">AES-256-GCM (VBU1 AAD) · PBKDF2-HMAC-SHA256 (210000 iter)</td>"));
    EXPECT_TRUE(contains(noConfig, "<ul>\n<li>—</li>\n</ul>"));
    EXPECT_TRUE(contains(noConfig, "<div class=\"manual-box\">VAEL-____-____-____-____-____-____-____-____-____-____-____-____-____-____-____-____</div>"));
    EXPECT_TRUE(contains(noConfig, "--recovery-key &quot;&lt;YOUR-256-BIT-RECOVERY-KEY&gt;&quot;"));
    EXPECT_FALSE(contains(noConfig, "class=\"qr\""));
    EXPECT_FALSE(contains(noConfig, "key-card\""));

    // A key made only of blanks is treated like a missing one and gives the form to fill in.
    const auto blankKey = Kit::generateHTML(plan, std::nullopt, " \n", VaelLanguage::en, generatedAt());
    EXPECT_TRUE(contains(blankKey, "manual-box"));

    // The plan still says encrypted while the vault's configuration says it is not, and the
    // configuration wins.
    const auto unencrypted = Kit::generateHTML(plan, config(false), key, VaelLanguage::en, generatedAt());
    EXPECT_TRUE(contains(unencrypted, "<tr><th>Encryption</th><td class=\"mono\">Unencrypted</td></tr>"));
    const auto turkish = Kit::generateHTML(plan, config(false), key, VaelLanguage::tr, generatedAt());
    EXPECT_TRUE(contains(turkish, "<tr><th>Şifreleme</th><td class=\"mono\">Şifresiz</td></tr>"));
    EXPECT_TRUE(contains(turkish, "<html lang=\"tr\">"));
    EXPECT_TRUE(contains(turkish, "<h2>Acil Geri Yükleme Adımları (Yeni Bilgisayar / CLI)</h2>"));
    // This line stays in English on the Turkish page too.
    EXPECT_TRUE(contains(
        turkish,
        "Generated locally by VaelBackup (Zero telemetry · 100% offline self-contained HTML). Print via Ctrl+P."));

    // With no configuration to ask, the plan's own setting decides, even though a key was passed.
    plan.encryptionEnabled = false;
    const auto planSays = Kit::generateHTML(plan, std::nullopt, key, VaelLanguage::en, generatedAt());
    EXPECT_TRUE(contains(planSays, "<td class=\"mono\">Unencrypted</td>"));
}

TEST_F(RecoveryKit, DestinationRowsAndInstructionForms) {
    auto plan = localPlan();
    plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    // Resetting the destination before each kind keeps fields of the previous one from showing up
    // in the rows checked next.
    plan.destination = {};
    plan.destination.kind = BackupDestinationKind::awsS3;
    plan.destination.bucket = "photos";
    plan.destination.region = "";
    plan.destination.remotePath = "/vault";
    auto html = Kit::generateHTML(plan, config(), key, VaelLanguage::en, generatedAt());
    EXPECT_TRUE(contains(html, "<tr><th>Backup Mode</th><td>1:1 Mirror Clone + SafetyNet</td></tr>"));
    // An empty region is printed as empty brackets and is not replaced by a default.
    EXPECT_TRUE(contains(html, "<tr><th>Bucket / Region</th><td class=\"mono\">photos ()</td></tr>"));
    EXPECT_TRUE(contains(html, "# 2. Select Destination: awsS3 (s3://photos/vault)\n"));
    // For a local folder the commands carry the key, as the QR test checks; for a bucket the
    // command block must not contain it.
    EXPECT_FALSE(contains(section(html, "<pre>", "</pre>"), key));
    EXPECT_FALSE(contains(html, "Secondary 3-2-1"));

    plan.destination = {};
    plan.destination.kind = BackupDestinationKind::sftp;
    plan.destination.remoteHost = "nas.local";
    plan.destination.remotePort = 2222;
    plan.destination.remoteUsername = "me";
    plan.secondaryDestination = BackupDestinationConfig{};  // replication off still shows the card
    html = Kit::generateHTML(plan, config(), key, VaelLanguage::en, generatedAt());
    EXPECT_TRUE(contains(html, "<tr><th>SSH / SFTP Host</th><td class=\"mono\">me@nas.local:2222</td></tr>"));
    // The remote path is not set in this test, so "/vaelbackup" comes from a default.
    EXPECT_TRUE(contains(html, "# 2. Select Destination: sftp (sftp://me@nas.local:2222/vaelbackup)\n"));
    EXPECT_TRUE(contains(html, "<h2>Secondary 3-2-1 Offsite Replica</h2>"));

    plan.destination = {};
    plan.destination.kind = BackupDestinationKind::externalDrive;
    plan.destination.volumeUUID = "VOL-UUID-1";
    // The subpath is appended to the mount folder in the import command. There $USER stays
    // unescaped, unlike the dollar sign in a local path, so that the shell fills in the name of
    // whoever restores.
    plan.destination.volumeSubpath = "Backups/Vael";
    html = Kit::generateHTML(plan, config(), key, VaelLanguage::en, generatedAt());
    // The drive is looked for where the desktop mounts it for whoever restores.
    EXPECT_TRUE(contains(html, "vaelbackup import-vault &quot;/media/$USER/MySSD/Backups/Vael&quot; \\\n"));
    EXPECT_TRUE(contains(html, "<tr><th>Volume UUID</th><td class=\"mono\">VOL-UUID-1</td></tr>"));

    // Languages without a loaded catalogue fall back to English but keep their own code.
    html = Kit::generateHTML(plan, config(), key, VaelLanguage::de, generatedAt());
    EXPECT_TRUE(contains(html, "<html lang=\"de\">"));
    EXPECT_TRUE(contains(html, "<h2>256-Bit Offline Vault Recovery Key</h2>"));
}

TEST_F(RecoveryKit, KitFileIsOwnerOnlyAndReplacedWhole) {
    test::TempDir dir;
    const auto path = dir / "kit.html";
    // The old file is longer than the new text and gets wider permissions below, so the test shows
    // both that no old content remains and that the mode is narrowed.
    std::ofstream(path) << "an older, longer kit that must not leave a tail behind";
    ::chmod(path.c_str(), 0644);
    Kit::writeKitFile(path, "<html>new</html>");
    EXPECT_EQ(test::readTextFile(path), "<html>new</html>");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A missing parent folder is not created; the write throws.
    EXPECT_THROW(Kit::writeKitFile(dir / "missing-folder" / "kit.html", "x"), std::system_error);
}

}  // namespace
}  // namespace vael

namespace vael {
namespace {

// A kit shows only a recovery key it proved against the vault it names: the one stored for a
// plan may be that of an older vault that stood at the same place.
TEST(RecoveryKitKey, OnlyAKeyThatOpensTheVaultIsOffered) {
    // The low iteration count keeps key derivation quick. The first two vaults share a passphrase
    // but not a recovery key, so only a check against the configuration can tell their keys apart.
    const auto vault = BackupVaultCrypto::initializeRepository(true, "passphrase", 1000);
    const auto older = BackupVaultCrypto::initializeRepository(true, "passphrase", 1000);
    const auto plain = BackupVaultCrypto::initializeRepository(false, std::nullopt, 1000);
    const std::string own = vault.recoveryKeyDisplay;
    struct Case {
        const char* name;
        std::optional<RepositoryConfig> config;
        std::optional<std::string> stored;
        // Empty when no key may be shown. A key that passes is returned trimmed, as the second row
        // expects.
        std::optional<std::string> offered;
    } cases[] = {
        {"its own key", vault.config, own, own},
        {"its own key with blanks around it", vault.config, "  " + own + "\n", own},
        {"the key of the vault that stood there before", vault.config, older.recoveryKeyDisplay, std::nullopt},
        {"no key stored", vault.config, std::nullopt, std::nullopt},
        {"an empty key", vault.config, "", std::nullopt},
        {"no vault to check against", std::nullopt, own, std::nullopt},
        {"a vault without encryption", plain.config, own, std::nullopt},
    };
    // A vault without encryption offers nothing even when a key is stored, and the same goes for a
    // missing configuration, because neither gives anything to prove the key against.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EmergencyRecoveryKitGenerator::keyThatOpens(c.config, c.stored), c.offered);
    }
}

}  // namespace
}  // namespace vael
