/*
 * Builds a printable page of recovery details for a backup plan as a single HTML string, and
 * writes it to disk. `generateHTML` appends the page from top to bottom: banner, key card,
 * destinations, source folders and shell commands. Values from the plan, the vault configuration
 * and the key pass through `escapeHTML` on their way into the markup, and those that end up in a
 * command are shell-quoted before that. `keyThatOpens` is a separate step for callers: it tests a
 * recovery key against the vault configuration, which `generateHTML` doesn't do itself. No state
 * is kept between calls.
 */
#include "VaelBackupCore/History/EmergencyRecoveryKitGenerator.hpp"

#include "VaelKit/Core/Base64.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/BackupVaultSessionKey.hpp"
#include "Platform/FileIO.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Imaging/QRCodeImage.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace vael::EmergencyRecoveryKitGenerator {
namespace {

// Sets the resolution of the generated image, not its size on the page: the `.qr` style draws it
// 144 px wide whatever this value is.
constexpr double pageQRScale = 8;

std::string tx(std::string_view en, std::string_view tr, VaelLanguage language) { return vaelText(en, tr, language); }

// `from` must not be empty: an empty string is found at every position, so the loop would never
// end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues after the inserted text, so a replacement that contains `from` isn't matched
        // again. With "&" replaced by "&amp;", searching from the same place would find the new
        // "&" forever.
        at += to.size();
    }
    return text;
}

// The vault's folder as the shell is to read it. A drive known only by its name is looked for
// where the desktop mounts it for the user who restores: $USER is left for the shell to expand,
// while the drive's name and subfolder are escaped.
std::string quotedVolumeVaultPath(const BackupDestinationConfig& d) {
    // A known path wins for both kinds of destination that use this function, and it is escaped
    // whole, so a "$" in it stays literal.
    if (!d.localPath.empty()) return shellDoubleQuoted(d.localPath);
    // A missing name and an empty one are treated alike: both give a sample drive name, which the
    // reader has to replace with the real one.
    const std::string volume = d.volumeName && !d.volumeName->empty() ? *d.volumeName : "MySSD";
    // The literal part opens the quotes itself, so `substr(1)` drops the opening quote of the
    // escaped part and keeps its closing one. Volume `T$1` with subpath `Vault` gives
    // `"/media/$USER/T\$1/Vault"`: one quoted word in which only `$USER` is expanded.
    return "\"/media/$USER/" + shellDoubleQuoted(volume + "/" + d.volumeSubpath).substr(1);
}

// Returns plain shell text; the caller escapes it for HTML. A non-empty `key` is written in clear
// into the import command for a local folder or external drive, so the page then shows it there as
// well as in the key card. Other destinations get steps to follow in the app, and the key is not
// repeated. Only the primary destination is covered.
std::string instructionsText(const BackupPlan& plan, const std::string& key) {
    const auto& d = plan.destination;
    const std::string name = shellDoubleQuoted(plan.name);
    // The target folder stays outside quotes because the shell doesn't expand "~" inside them.
    const std::string restore = "vaelbackup restore " + name + " --to ~/RecoveredFiles";
    if (d.kind == BackupDestinationKind::localFolder || d.kind == BackupDestinationKind::externalDrive) {
        // The placeholder is quoted below just as a real key is, so its "<" and ">" aren't taken
        // as redirections if the command is pasted unchanged.
        const std::string shownKey = key.empty() ? "<YOUR-256-BIT-RECOVERY-KEY>" : key;
        return "vaelbackup import-vault " + quotedVolumeVaultPath(d) + " \\\n" +
               "  --name " + name + " \\\n" +
               "  --recovery-key " + shellDoubleQuoted(shownKey) + " \\\n" +
               "  --new-passphrase \"<NEW-STRONG-PASSPHRASE>\"\n" +
               "\n" + restore + "\n" +
               "vaelbackup verify " + name + " --deep";
    }
    // The steps start with "#", so the shell skips them as comments when the whole block is
    // pasted, and only the restore command on the last line runs.
    return "# 1. Open VaelBackup -> File -> Open Existing Vault (Disaster Recovery)\n"
           "# 2. Select Destination: " + std::string(rawValue(d.kind)) + " (" + d.summaryText() + ")\n" +
           "# 3. Paste your 256-Bit Recovery Key (or scan QR above) and set a new local passphrase\n"
           "# 4. Restore files via Time-Travel Studio or run:\n" + restore;
}

// Escapes both label and value, so callers pass plain text; text escaped beforehand would show its
// entities on the page.
std::string row(const std::string& label, const std::string& value, bool mono) {
    return "<tr><th>" + escapeHTML(label) + "</th><td" + (mono ? " class=\"mono\"" : "") + ">" + escapeHTML(value) +
           "</td></tr>\n";
}

// The extra labels are fixed English markup; only the values are escaped.
std::string extraRows(const BackupDestinationConfig& d) {
    // Only fields that are filled in get a row, whatever the destination's kind, so the table has
    // no blank entries. The region and the port have no row of their own: they appear only along
    // with a bucket or a host.
    std::vector<std::string> rows;
    auto add = [&](std::string_view label, const std::string& value) {
        rows.push_back("<tr><th>" + std::string(label) + "</th><td class=\"mono\">" + escapeHTML(value) + "</td></tr>");
    };
    if (d.volumeUUID && !d.volumeUUID->empty()) add("Volume UUID", *d.volumeUUID);
    if (!d.bucket.empty()) add("Bucket / Region", d.bucket + " (" + d.region + ")");
    if (!d.endpointURL.empty()) add("Endpoint URL", d.endpointURL);
    if (!d.accessKeyID.empty()) add("Access Key ID", d.accessKeyID);
    if (!d.remoteHost.empty())
        add("SSH / SFTP Host", d.remoteUsername + "@" + d.remoteHost + ":" + std::to_string(d.remotePort));
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "\n" : "") + rows[i];
    // Rows are joined by line breaks and one more ends the block, so `</table>` starts on its own
    // line. Without rows the result is empty and adds no blank line.
    return out.empty() ? out : out + "\n";
}

// Inserted into the page as it stands, without escaping. It names only installed fonts and loads
// nothing, so the page also renders offline. `break-inside: avoid` asks the printer not to split a
// card over two sheets, `pixelated` keeps the edges of the QR code sharp when it is scaled, and
// `pre-wrap` wraps long commands that would otherwise be cut off on paper.
constexpr std::string_view styleSheet = R"(<style>
:root { --accent: #0f766e; --page: #f8fafc; --card: #ffffff; --border: #cbd5e1; --ink: #0f172a; --muted: #475569; --warn-bg: #fef3c7; --warn-border: #d97706; }
* { box-sizing: border-box; }
body { font-family: system-ui, Cantarell, "Noto Sans", "DejaVu Sans", sans-serif; background: var(--page); color: var(--ink); margin: 0; padding: 28px; line-height: 1.5; }
.sheet { max-width: 820px; margin: 0 auto; }
.header { display: flex; justify-content: space-between; align-items: flex-end; border-bottom: 3px solid var(--accent); padding-bottom: 12px; margin-bottom: 18px; }
.header h1 { font-size: 22px; color: var(--accent); margin: 0; }
.meta { font-size: 12px; color: var(--muted); text-align: right; }
.banner { background: var(--warn-bg); border: 1.5px solid var(--warn-border); border-radius: 8px; padding: 12px 14px; font-size: 12.5px; font-weight: 600; margin-bottom: 18px; }
.card { background: var(--card); border: 1px solid var(--border); border-radius: 10px; padding: 16px 18px; margin-bottom: 16px; break-inside: avoid; page-break-inside: avoid; }
.key-card { border: 2px solid var(--accent); }
h2 { margin: 0 0 10px; font-size: 15px; color: var(--accent); text-transform: uppercase; letter-spacing: 0.04em; }
table { width: 100%; border-collapse: collapse; font-size: 13px; }
th { width: 32%; text-align: left; color: var(--muted); padding: 6px 8px 6px 0; vertical-align: top; border-bottom: 1px solid #e2e8f0; }
td { padding: 6px 0; border-bottom: 1px solid #e2e8f0; word-break: break-all; }
.mono, code, pre { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace; }
.key-flex { display: flex; gap: 18px; align-items: center; justify-content: space-between; }
.key-text { flex: 1; }
.recovery-key { font-size: 15px; font-weight: 700; letter-spacing: 0.05em; background: #f1f5f9; border: 1px dashed var(--accent); border-radius: 8px; padding: 12px; word-break: break-all; }
.qr { width: 144px; height: 144px; image-rendering: pixelated; border: 1px solid var(--border); border-radius: 6px; padding: 4px; background: #ffffff; }
.hint { font-size: 12px; color: var(--muted); margin: 8px 0 0 0; }
.manual-box { font-family: ui-monospace, monospace; font-size: 14px; padding: 14px; border: 1px dashed var(--border); border-radius: 6px; margin-top: 8px; color: var(--muted); }
pre { background: #0f172a; color: #e2e8f0; padding: 12px 14px; border-radius: 8px; font-size: 12px; overflow-x: auto; white-space: pre-wrap; margin: 0; }
ul { margin: 4px 0 0 18px; padding: 0; font-size: 12.5px; }
.footer { font-size: 11px; color: var(--muted); text-align: center; margin-top: 18px; }
@media print {
  body { background: #ffffff; padding: 0; }
  .card { box-shadow: none; }
  pre { background: #f1f5f9; color: #0f172a; border: 1px solid #cbd5e1; }
}
</style>
)";

// Sixteen groups of four, the shape of a recovery key, so a whole key fits when written by hand.
std::string manualKeyTemplate() {
    // The result has only letters, hyphens and underscores, so `generateHTML` inserts it without
    // escaping.
    std::string out = "VAEL";
    for (int i = 0; i < 16; ++i) out += "-____";
    return out;
}

}  // namespace

std::string escapeHTML(std::string_view text) {
    std::string out(text);
    // "&" has to come first, since the later replacements add ampersands of their own. "<" becomes
    // "&lt;"; replacing "&" after that would turn it into "&amp;lt;", which the browser shows as
    // "&lt;" rather than "<".
    out = replaceAll(std::move(out), "&", "&amp;");
    out = replaceAll(std::move(out), "<", "&lt;");
    out = replaceAll(std::move(out), ">", "&gt;");
    out = replaceAll(std::move(out), "\"", "&quot;");
    // Escaping both kinds of quote makes the result fit for attribute values as well as for text.
    return replaceAll(std::move(out), "'", "&#39;");
}

// Returns `text` as one double-quoted shell word, including the quotes. An empty text gives `""`,
// which still counts as an argument.
std::string shellDoubleQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // These four characters keep a special meaning between double quotes. `a$b` becomes
        // `"a\$b"`, so the shell passes on the dollar sign instead of expanding a variable.
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Embeds the image in the page itself, so the kit stays a single file. Returns nothing when either
// the encoding or the PNG step gives no result.
std::optional<std::string> generateQRCodePNGDataURI(std::string_view text, double scale) {
    const auto matrix = QRCodeImage::encode(text);
    const auto png = matrix ? QRCodeImage::png(*matrix, scale) : std::nullopt;
    if (!png) return std::nullopt;
    return "data:image/png;base64," + base64Encode(*png);
}

// Returns the trimmed key only if it really unlocks this vault configuration, and nothing for a
// missing configuration, an unencrypted vault or a blank key. `generateHTML` prints whatever key
// it is given, so a caller that wants only a working key on the page passes this result to it.
std::optional<std::string> keyThatOpens(const std::optional<RepositoryConfig>& repositoryConfig,
                                        const std::optional<std::string>& recoveryKey) {
    if (!repositoryConfig || !repositoryConfig->encryptionEnabled || !recoveryKey) return std::nullopt;
    const std::string key = text::trimmed(*recoveryKey);
    if (key.empty()) return std::nullopt;
    try {
        // Only whether the unlock succeeds matters here, so the session key it yields is wiped at
        // once. An exception means that the key doesn't open the vault and isn't passed on.
        BackupVaultCrypto::unlockWithRecoveryKey(*repositoryConfig, key)->zeroize();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return key;
}

std::string generateHTML(const BackupPlan& plan, const std::optional<RepositoryConfig>& repositoryConfig,
                         const std::optional<std::string>& recoveryKey, VaelLanguage language, Date generatedAt) {
    // Trimming makes a key of nothing but whitespace count as no key, which selects the card for
    // writing one by hand.
    const std::string key = recoveryKey ? text::trimmed(*recoveryKey) : std::string();
    const std::string repositoryID = repositoryConfig ? repositoryConfig->repositoryID.string() : "—";
    // The vault's own configuration takes precedence over the plan's setting; the plan is
    // consulted only when there is no configuration. The iteration count then falls back to a
    // fixed number, which is printed only for an encrypted plan.
    const bool encrypted = repositoryConfig ? repositoryConfig->encryptionEnabled : plan.encryptionEnabled;
    const std::int64_t iterations = repositoryConfig ? repositoryConfig->kdfIterations : 210000;
    const std::string encryption =
        encrypted ? "AES-256-GCM (VBU1 AAD) · PBKDF2-HMAC-SHA256 (" + std::to_string(iterations) + " iter)"
                  : tx("Unencrypted", "Şifresiz", language);
    const std::string kitTitle = tx("VaelBackup Emergency Disaster Recovery Kit", "VaelBackup Acil Felaket Kurtarma Kiti", language);

    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"" + std::string(code(language)) + "\">\n<head>\n";
    h += "<meta charset=\"UTF-8\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
    h += "<title>" + escapeHTML(kitTitle + " — " + plan.name) + "</title>\n";
    h += styleSheet;
    h += "</head>\n<body>\n<div class=\"sheet\">\n";

    h += "<div class=\"header\">\n<div>\n<h1>" + escapeHTML(kitTitle) + "</h1>\n";
    h += "<div style=\"font-size:14px;font-weight:600;margin-top:4px;\">" + escapeHTML(plan.name) + "</div>\n</div>\n";
    h += "<div class=\"meta\">\n<div>VaelBackup · Zantheron Suite</div>\n";
    h += "<div class=\"mono\">" + escapeHTML(IsoDate::formatSeconds(generatedAt)) + "</div>\n</div>\n</div>\n";

    h += "<div class=\"banner\">" +
         escapeHTML(tx("CONFIDENTIAL — PRINT & STORE OFFLINE IN A SAFE PLACE. Anyone possessing your 256-Bit Recovery Key "
                       "and access to your backup repository can decrypt your vault without your passphrase.",
                       "GİZLİ BELGE — YAZDIRIP ÇEVRİMDIŞI GÜVENLİ BİR YERDE SAKLAYIN. 256-Bit Kurtarma Anahtarınıza ve "
                       "yedek deponuza erişebilen herkes parolanız olmadan kasanızı açabilir.",
                       language)) +
         "</div>\n";

    // The choice of card depends on the key alone, not on `encrypted`.
    if (!key.empty()) {
        h += "<div class=\"card key-card\">\n<h2>" +
             escapeHTML(tx("256-Bit Offline Vault Recovery Key", "256-Bit Çevrimdışı Kasa Kurtarma Anahtarı", language)) +
             "</h2>\n";
        h += "<div class=\"key-flex\">\n<div class=\"key-text\">\n";
        h += "<div class=\"recovery-key mono\">" + escapeHTML(key) + "</div>\n";
        h += "<p class=\"hint\">" +
             escapeHTML(tx("Resets your vault passphrase at once, without re-encrypting chunks. Keep the printed "
                           "copy away from this computer.",
                           "Blokları yeniden şifrelemeden kasa parolanızı hemen sıfırlar. Yazdırılmış kopyayı "
                           "bu bilgisayardan ayrı bir yerde saklayın.",
                           language)) +
             "</p>\n</div>\n";
        // If no image can be made, the card still carries the key as text. The URI needs no
        // escaping, as Base64 has no quotes or angle brackets.
        if (const auto uri = generateQRCodePNGDataURI(key, pageQRScale))
            h += "<img class=\"qr\" src=\"" + *uri + "\" alt=\"256-Bit Recovery Key QR\">\n";
        h += "</div>\n</div>\n";
    } else {
        h += "<div class=\"card\">\n<h2>" + escapeHTML(tx("256-Bit Recovery Key", "256-Bit Kurtarma Anahtarı", language)) +
             "</h2>\n";
        h += "<p class=\"hint\">" +
             escapeHTML(tx("No recovery key was stored in the secret store for this plan (or encryption is disabled). Run "
                           "the first encrypted backup or write your offline key below:",
                           "Bu plan için gizli anahtar deposunda kayıtlı kurtarma anahtarı bulunamadı (veya şifreleme "
                           "kapalı). İlk şifreli yedeği çalıştırın veya anahtarınızı aşağıya elle yazın:",
                           language)) +
             "</p>\n";
        h += "<div class=\"manual-box\">" + manualKeyTemplate() + "</div>\n</div>\n";
    }

    const std::string destinationTypeLabel = tx("Destination Type", "Hedef Türü", language);
    h += "<div class=\"card\">\n<h2>" +
         escapeHTML(tx("Vault Identity & Primary Destination", "Kasa Kimliği & Birincil Hedef", language)) + "</h2>\n<table>\n";
    h += row(tx("Plan ID", "Plan Kimliği", language), plan.id.string(), true);
    h += row(tx("Repository ID", "Depo Kimliği", language), repositoryID, true);
    h += row(tx("Backup Mode", "Yedekleme Modu", language),
             plan.backupMode == BackupPlanMode::encryptedVault
                 ? tx("Encrypted FastCDC Vault (Time-Travel)", "Şifreli FastCDC Kasa (Zaman Yolculuğu)", language)
                 : tx("1:1 Mirror Clone + SafetyNet", "1:1 Ayna Klon + SafetyNet", language),
             false);
    h += row(tx("Encryption", "Şifreleme", language), encryption, true);
    h += row(destinationTypeLabel, label(plan.destination.kind, language), false);
    h += row(tx("Destination", "Hedef Konum", language), plan.destination.summaryText(), true);
    h += extraRows(plan.destination);
    h += "</table>\n</div>\n";

    // The replica gets its location details only; the restore commands below are built from the
    // primary destination.
    if (plan.secondaryDestination) {
        const auto& secondary = *plan.secondaryDestination;
        h += "<div class=\"card\">\n<h2>" +
             escapeHTML(tx("Secondary 3-2-1 Offsite Replica", "İkincil 3-2-1 Uzak Kasa Replikası", language)) +
             "</h2>\n<table>\n";
        h += row(destinationTypeLabel, label(secondary.kind, language), false);
        h += row(tx("Location", "Konum", language), secondary.summaryText(), true);
        h += extraRows(secondary);
        h += "</table>\n</div>\n";
    }

    h += "<div class=\"card\">\n<h2>" + escapeHTML(tx("Protected Source Folders", "Korunan Kaynak Klasörler", language)) +
         "</h2>\n<ul>\n";
    // A dash stands in for an empty list, so the card isn't left blank.
    if (plan.sourcePaths.empty()) h += "<li>—</li>\n";
    for (const auto& path : plan.sourcePaths) h += "<li><code>" + escapeHTML(path) + "</code></li>\n";
    h += "</ul>\n</div>\n";

    h += "<div class=\"card\">\n<h2>" +
         escapeHTML(tx("Emergency Restore Instructions (New Computer / CLI)",
                       "Acil Geri Yükleme Adımları (Yeni Bilgisayar / CLI)", language)) +
         "</h2>\n";
    // HTML escaping goes over the finished shell text. The browser undoes this outer layer, so
    // what is copied from the page has its shell quoting intact: a plan named `A&B` is stored as
    // `&quot;A&amp;B&quot;` and copied as `"A&B"`.
    h += "<pre>" + escapeHTML(instructionsText(plan, key)) + "</pre>\n</div>\n";

    h += "<div class=\"footer\">" +
         escapeHTML("Generated locally by VaelBackup (Zero telemetry · 100% offline self-contained HTML). Print via Ctrl+P.") +
         "</div>\n";
    h += "</div>\n</body>\n</html>\n";
    return h;
}

void writeKitFile(const std::filesystem::path& path, const std::string& html, platform::FileSystem& fileSystem) {
    // Mode 0600 lets only the owner read and write the file, since the page may hold the recovery
    // key in clear.
    platform::writeFileAtomically(fileSystem, path, html, 0600);
}

}  // namespace vael::EmergencyRecoveryKitGenerator
