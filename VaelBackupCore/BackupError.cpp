/*
 * Turns a failure of the backup program into an error object and words it in English and Turkish.
 * A static factory pairs a case with the payload shape that case needs and hands both to the
 * private constructor, which renders the English text at once and keeps it. Turkish and
 * language-dependent texts are rendered on request, by running texts() again over the stored case
 * and payload. The pairing of case and payload is the rule that holds this together: several
 * branches of texts() read a fixed payload type, so a new case needs its enumerator, its factory
 * and a matching branch here.
 */
#include "VaelBackupCore/BackupError.hpp"

#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <utility>

namespace vael {
namespace {

// One message in both languages. It is an aggregate filled by position, so each braced return in
// texts() must give English first and Turkish second; swapped strings would still compile.
struct TextPair {
    std::string en;
    std::string tr;
};

// The first 12 characters of an identifier (whole when shorter), counted in UTF-8 code points so
// that a multi-byte character is never cut in half.
std::string first12(const std::string& s) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for
        // them; any other byte starts a new character and is counted.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // The cut happens at the first byte of the 13th character, which leaves the 12th
            // complete. "0123456789abcdef" gives "0123456789ab", and 13 two-byte characters (26
            // bytes) give the first 24 bytes.
            if (chars == 12) return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

// Renders both languages for a case by a switch with no default, so a compiler that checks enum
// switches can point out an enumerator without a branch. The branches that call std::get throw
// std::bad_variant_access when the payload has another type; since the constructor calls this
// function, a wrong pairing would surface there, in place of the intended error.
TextPair texts(BackupError::Case c, const BackupError::Payload& payload) {
    using C = BackupError::Case;
    // The string payload, or empty when the variant holds something else, so this line works for
    // all payload types. Branches that need a structured payload fetch it themselves.
    const std::string p = std::holds_alternative<std::string>(payload) ? std::get<std::string>(payload) : "";
    const std::string q = "\"";
    switch (c) {
        case C::planNotFound:
            return {"Backup plan " + q + p + q + " was not found.", q + p + q + " yedekleme planı bulunamadı."};
        case C::sourcePathMissing:
            return {"Source folder is missing or unreadable: " + p, "Kaynak klasör bulunamadı veya okunamıyor: " + p};
        case C::destinationUnavailable:
            // This case comes with two payload shapes. destinationFolderMissing() stores a folder
            // pair and gets the longer advice about mounting; destinationUnavailable() stores a
            // plain string, for which get_if returns null and control falls through to the general
            // text below.
            if (const auto* missing = std::get_if<BackupError::SourceAndDestination>(&payload))
                return {"The destination folder " + missing->destination + " does not exist, and your user cannot "
                            "make it in " + missing->source + ". If it lies on a share or a drive, is that mounted? "
                            "Mount it, or choose a folder that exists.",
                        "Hedef klasör " + missing->destination + " yok ve kullanıcınız onu " + missing->source +
                            " içinde oluşturamıyor. Bir paylaşımda veya diskteyse, o bağlı mı? Bağlayın veya var "
                            "olan bir klasör seçin."};
            return {"Backup destination is not mounted or unreachable: " + p,
                    "Yedekleme hedefi bağlı değil veya erişilemiyor: " + p};
        case C::destinationReadOnly:
            return {"Backup destination is on a file system mounted read-only: " + p +
                        ". Remount it with write access, or choose another folder.",
                    "Yedekleme hedefi salt okunur bağlanmış bir dosya sisteminde: " + p +
                        ". Yazma izniyle yeniden bağlayın veya başka bir klasör seçin."};
        case C::destinationPermissionDenied:
            return {"No permission to write in the backup destination folder " + p +
                        ". Choose a folder your user can write to, or give your user write access to this one.",
                    "Kullanıcınızın yedekleme hedefi " + p +
                        " klasörüne yazma izni yok. Yazabildiğiniz bir klasör seçin veya bu klasöre yazma izni verin."};
        case C::unsafeMirrorDestination: {
            // `source` here is the folder whose files are in danger, which need not be a source
            // folder of the plan.
            const auto& sd = std::get<BackupError::SourceAndDestination>(payload);
            return {"The mirror destination " + sd.destination + " is refused: a mirror there could replace or move "
                        "away files of " + sd.source + ". Choose a folder of its own for the mirror.",
                    "Ayna hedefi " + sd.destination + " reddedildi: oradaki bir ayna " + sd.source +
                        " içindeki dosyaların yerine geçebilir veya onları taşıyabilir. Ayna için yalnızca ona ait "
                        "bir klasör seçin."};
        }
        case C::destinationInsideSource: {
            const auto& sd = std::get<BackupError::SourceAndDestination>(payload);
            return {"Destination (" + sd.destination + ") cannot be inside a backed-up source folder (" + sd.source +
                        ").",
                    "Hedef klasör (" + sd.destination + "), yedeklenen kaynak klasörün (" + sd.source +
                        ") içinde olamaz."};
        }
        case C::insufficientDiskSpace: {
            const auto& ds = std::get<BackupError::DiskSpace>(payload);
            // The free-space floor is set in whole GiB (2^30 bytes): a shortfall against it is said in
            // that unit, so the figures match the setting; any other in the program's decimal units.
            constexpr std::int64_t gib = std::int64_t{1} << 30;
            // Both conditions are needed: the remainder test alone would also accept 0. A
            // requirement of 10737418240 bytes is exactly 10 GiB and is shown as "10 GiB";
            // 500000000 bytes is below one GiB and goes to the byte formatter.
            const bool floorInGiB = ds.requiredBytes >= gib && ds.requiredBytes % gib == 0;
            // The available figure follows the unit chosen from the requirement, so that the two
            // can be compared in one sentence: against a 10 GiB floor, 1610612736 free bytes read
            // "1.50 GiB". In this unit a negative count is shown as 0.00.
            const std::string avail =
                floorInGiB ? fmt::format("{:.2f} GiB", double(std::max<std::int64_t>(ds.availableBytes, 0)) / double(gib))
                           : VaelByteFormatter::format(ds.availableBytes);
            const std::string req = floorInGiB ? fmt::format("{} GiB", ds.requiredBytes / gib)
                                               : VaelByteFormatter::format(ds.requiredBytes);
            return {"Not enough free space on destination (" + avail + " free, minimum " + req + " required).",
                    "Hedef diskte yeterli boş alan yok (" + avail + " boş, en az " + req + " gerekli)."};
        }
        case C::repositoryNotInitialized:
            return {"No VaelBackup repository found at " + p + ".", p + " konumunda bir VaelBackup deposu bulunamadı."};
        case C::repositoryLocked:
            return {"Repository is currently busy with another backup or prune operation (" + p + ").",
                    "Depo şu anda başka bir yedekleme veya temizleme işlemi tarafından kullanılıyor (" + p + ")."};
        // Only the message shortens the identifier; detail() still returns it whole.
        case C::chunkMissing:
            return {"A required data block is missing from the repository (" + first12(p) + "…).",
                    "Gerekli bir veri bloğu depoda bulunamadı (" + first12(p) + "…)."};
        case C::chunkCorrupted:
            return {"Integrity mismatch detected on data block " + first12(p) + "… (bit-rot or tampering).",
                    "Veri bloğunda bütünlük uyuşmazlığı tespit edildi (" + first12(p) + "… — bit-rot veya müdahale)."};
        case C::snapshotNotFound:
            return {"Snapshot " + p + " was not found in the repository.", p + " anlık görüntüsü depoda bulunamadı."};
        case C::unsafeRestorePath:
            return {"Blocked unsafe restore path outside destination root: " + p,
                    "Hedef kök dışına çıkan güvensiz geri yükleme yolu engellendi: " + p};
        case C::compressionFailed:
            return {"Compression engine error: " + p, "Sıkıştırma motoru hatası: " + p};
        case C::remoteNotConfigured:
            return {"Remote destination configuration is incomplete: " + p, "Uzak hedef yapılandırması eksik: " + p};
        case C::ransomwareAnomalyBlocked:
            return {"Ransomware & Mass-Deletion Shield halted this backup to protect your healthy snapshots: " + p,
                    "Fidye Yazılımı & Toplu Silme Kalkanı sağlıklı yedeklerinizi korumak için işlemi durdurdu: " + p};
        case C::preBackupHookFailed: {
            const auto& h = std::get<BackupError::HookFailure>(payload);
            // The number is turned into text first because the message is joined from strings; a
            // negative code keeps its sign, as in "-1".
            const std::string code = fmt::format("{}", h.exitCode);
            return {"Pre-backup hook script failed (exit " + code + "): " + h.detail,
                    "Yedekleme öncesi betik başarısız oldu (çıkış " + code + "): " + h.detail};
        }
        case C::ioFailed:
            return {"Storage I/O error: " + p, "Depolama I/O hatası: " + p};
        // This case and the others made with std::monostate have fixed texts and ignore `p`, which
        // is empty for them.
        case C::noSourcesConfigured:
            return {"Select at least one source folder to back up.", "Yedeklemek için en az bir kaynak klasör seçin."};
        case C::passphraseRequired:
            return {"This encrypted backup vault requires its passphrase to continue.",
                    "Bu şifreli yedek kasasını açmak için kasa parolası gerekiyor."};
        case C::invalidPassphraseOrCorruptKey:
            return {"The vault passphrase is incorrect or the key envelope is damaged.",
                    "Kasa parolası hatalı veya anahtar zarfı bozulmuş."};
        case C::invalidRecoveryKey:
            return {"The recovery key is invalid or does not match this repository.",
                    "Kurtarma anahtarı geçersiz veya bu depoyla eşleşmiyor."};
        case C::cancelled:
            return {"Backup operation was safely cancelled.", "Yedekleme işlemi güvenle iptal edildi."};
        case C::remoteUnavailable: {
            // The wording was settled when the error was made, so both languages are handed back
            // as stored.
            const auto& sentence = std::get<BackupError::Sentence>(payload);
            return {sentence.en, sentence.tr};
        }
    }
    // Every enumerator returns inside the switch, so only a value outside the enumeration gets
    // here, and it yields two empty texts.
    return {"", ""};
}

}  // namespace

// The members are initialised in the order the class declares them: case_, payload_, then
// english_. The text must be built from payload_, because the parameter has been moved from by
// then, and english_ must stay declared last. Keeping the string lets the noexcept what() return a
// pointer without formatting anything. As english_ follows from the other two members, operator==
// has no need to compare it.
BackupError::BackupError(Case c, Payload payload)
    : case_(c), payload_(std::move(payload)), english_(texts(case_, payload_).en) {}

BackupError BackupError::planNotFound(std::string v) { return {Case::planNotFound, std::move(v)}; }
BackupError BackupError::sourcePathMissing(std::string v) { return {Case::sourcePathMissing, std::move(v)}; }
BackupError BackupError::destinationUnavailable(std::string v) { return {Case::destinationUnavailable, std::move(v)}; }
// The arguments change places on the way into the payload: the nearest existing folder becomes
// `source` and the missing folder `destination`. For folder "/mnt/share/a" and nearest folder
// "/mnt", the message says that "/mnt/share/a" does not exist and cannot be made in "/mnt".
// detail() is empty for this form, so callers that want the paths must read payload().
BackupError BackupError::destinationFolderMissing(std::string folder, std::string nearestFolder) {
    return {Case::destinationUnavailable, SourceAndDestination{std::move(nearestFolder), std::move(folder)}};
}
BackupError BackupError::destinationReadOnly(std::string v) { return {Case::destinationReadOnly, std::move(v)}; }
BackupError BackupError::destinationInsideSource(std::string source, std::string destination) {
    return {Case::destinationInsideSource, SourceAndDestination{std::move(source), std::move(destination)}};
}
// The endangered folder takes the `source` field, the order the message branch expects.
BackupError BackupError::unsafeMirrorDestination(std::string endangered, std::string destination) {
    return {Case::unsafeMirrorDestination, SourceAndDestination{std::move(endangered), std::move(destination)}};
}
// Available comes first and required second; both are signed byte counts of the same type, so the
// compiler will not notice swapped arguments.
BackupError BackupError::insufficientDiskSpace(std::int64_t availableBytes, std::int64_t requiredBytes) {
    return {Case::insufficientDiskSpace, DiskSpace{availableBytes, requiredBytes}};
}
BackupError BackupError::repositoryNotInitialized(std::string v) { return {Case::repositoryNotInitialized, std::move(v)}; }
BackupError BackupError::repositoryLocked(std::string v) { return {Case::repositoryLocked, std::move(v)}; }
BackupError BackupError::chunkMissing(std::string v) { return {Case::chunkMissing, std::move(v)}; }
BackupError BackupError::chunkCorrupted(std::string v) { return {Case::chunkCorrupted, std::move(v)}; }
BackupError BackupError::snapshotNotFound(std::string v) { return {Case::snapshotNotFound, std::move(v)}; }
BackupError BackupError::unsafeRestorePath(std::string v) { return {Case::unsafeRestorePath, std::move(v)}; }
BackupError BackupError::compressionFailed(std::string v) { return {Case::compressionFailed, std::move(v)}; }
BackupError BackupError::remoteNotConfigured(std::string v) { return {Case::remoteNotConfigured, std::move(v)}; }
BackupError BackupError::ransomwareAnomalyBlocked(std::string v) { return {Case::ransomwareAnomalyBlocked, std::move(v)}; }
// The hook's detail lives inside HookFailure, so BackupError::detail() returns an empty string for
// this case.
BackupError BackupError::preBackupHookFailed(std::int32_t exitCode, std::string detail) {
    return {Case::preBackupHookFailed, HookFailure{exitCode, std::move(detail)}};
}
BackupError BackupError::ioFailed(std::string v) { return {Case::ioFailed, std::move(v)}; }
BackupError BackupError::noSourcesConfigured() { return {Case::noSourcesConfigured, std::monostate{}}; }
BackupError BackupError::passphraseRequired() { return {Case::passphraseRequired, std::monostate{}}; }
BackupError BackupError::invalidPassphraseOrCorruptKey() {
    return {Case::invalidPassphraseOrCorruptKey, std::monostate{}};
}
BackupError BackupError::invalidRecoveryKey() { return {Case::invalidRecoveryKey, std::monostate{}}; }
BackupError BackupError::cancelled() { return {Case::cancelled, std::monostate{}}; }
BackupError BackupError::destinationPermissionDenied(std::string v) {
    return {Case::destinationPermissionDenied, std::move(v)};
}
// Copies both sentences out of `cause`, so the new error does not depend on the BeamError staying
// alive.
BackupError BackupError::remoteUnavailable(const BeamError& cause) {
    Sentence sentence{cause.englishText(), cause.turkishText(), std::nullopt};
    // The key details are attached only when there is an offer and the kind is hostKeyChanged. An
    // offer that comes with any other kind is left out, and hostKeyChange() then returns null. The
    // cause's message() fills knownHostsFile, the last field.
    if (const auto& offer = cause.hostKeyOffer(); offer && cause.kind() == BeamError::Kind::hostKeyChanged)
        sentence.hostKeyChange = HostKeyChange{offer->knownHostsName, offer->keyType, offer->fingerprint, cause.message()};
    return {Case::remoteUnavailable, std::move(sentence)};
}

// The pointer leads into this object's own payload: it is valid only while the error lives and is
// not assigned to, so it must not be kept from a temporary. Null covers both another payload type
// and a sentence without a key change.
const BackupError::HostKeyChange* BackupError::hostKeyChange() const {
    const auto* sentence = std::get_if<Sentence>(&payload_);
    return sentence && sentence->hostKeyChange ? &*sentence->hostKeyChange : nullptr;
}
// Shares its case with remoteUnavailable(), so errorCase() cannot tell a missing secret from an
// unreachable host. The sentence is written here because there is no BeamError to take it from,
// and it carries no key change.
BackupError BackupError::remoteSecretMissing() {
    return {Case::remoteUnavailable,
            Sentence{"No password or key saved for this plan \u2014 open the plan and add one.",
                     "Bu plan için kayıtlı parola veya anahtar yok \u2014 planı açıp ekleyin.", std::nullopt}};
}

// An empty result is ambiguous: the payload may be of another type, or it may be a string that is
// itself empty.
std::string BackupError::detail() const {
    return std::holds_alternative<std::string>(payload_) ? std::get<std::string>(payload_) : std::string();
}

std::string BackupError::englishText() const { return english_; }
// Rendered anew on each call, unlike the English text, which was stored at construction.
std::string BackupError::turkishText() const { return texts(case_, payload_).tr; }

// Builds both texts and leaves the choice to vaelText, passing on an absent `language` as it is.
// No text key is given, because these sentences are put together with paths and numbers at run
// time.
std::string BackupError::errorDescription(std::optional<VaelLanguage> language) const {
    const TextPair pair = texts(case_, payload_);
    return vaelText(pair.en, pair.tr, std::nullopt, language);
}

namespace BackupStrings {
// Takes the key first, whereas vaelText expects it third, after the two texts; the call reorders
// them.
std::string t(std::optional<std::string_view> key, std::string_view en, std::string_view tr,
              std::optional<VaelLanguage> language) {
    return vaelText(en, tr, key, language);
}
}  // namespace BackupStrings

}  // namespace vael
