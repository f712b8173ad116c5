/*
 * Checks what a BackupError says, in which language, and when two of them are equal. One table
 * pairs errors with their exact English and Turkish texts. A second, broader list is checked just
 * for texts that are present, translated and different from one another. Most tests name the
 * language they want; one leaves it out and changes LANGUAGE between two calls, to see that the
 * text is chosen when it is asked for. The last tests cover equality, the accessors and the
 * shortening of block identifiers.
 */
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vael {
namespace {

// A row holds the whole sentence in both languages, compared as strings, so a changed dash,
// ellipsis or quotation mark in a text fails its row.
struct ErrorText {
    BackupError error;
    std::string en;
    std::string tr;
};

const std::vector<ErrorText>& textTable() {
    // Built on the first call and kept, so the returned reference stays valid. Some rows pin a
    // calculation: 2'000'000'000 bytes is said as 2.00 GB, while 2 << 30 is a whole number of GiB
    // and is said as 2 GiB. The free space follows that unit: 1'503'238'553 / 1'073'741'824 gives
    // 1.40 GiB. Block identifiers are cut to 12 characters, and the five of "ab12c" are kept whole
    // but still get the ellipsis.
    static const std::vector<ErrorText> table = {
        {BackupError::planNotFound("Docs"), "Backup plan \"Docs\" was not found.", "\"Docs\" yedekleme planı bulunamadı."},
        {BackupError::destinationInsideSource("/src", "/src/dst"),
         "Destination (/src/dst) cannot be inside a backed-up source folder (/src).",
         "Hedef klasör (/src/dst), yedeklenen kaynak klasörün (/src) içinde olamaz."},
        {BackupError::unsafeMirrorDestination("/home/u/.config", "/home/u/.config/m"),
         "The mirror destination /home/u/.config/m is refused: a mirror there could replace or move away files of "
         "/home/u/.config. Choose a folder of its own for the mirror.",
         "Ayna hedefi /home/u/.config/m reddedildi: oradaki bir ayna /home/u/.config içindeki dosyaların yerine "
         "geçebilir veya onları taşıyabilir. Ayna için yalnızca ona ait bir klasör seçin."},
        {BackupError::insufficientDiskSpace(850'000'000, 2'000'000'000),
         "Not enough free space on destination (850.0 MB free, minimum 2.00 GB required).",
         "Hedef diskte yeterli boş alan yok (850.0 MB boş, en az 2.00 GB gerekli)."},
        // A floor of whole GiB, as the settings set it, is said in GiB, the free space with it.
        {BackupError::insufficientDiskSpace(1'503'238'553, std::int64_t{2} << 30),
         "Not enough free space on destination (1.40 GiB free, minimum 2 GiB required).",
         "Hedef diskte yeterli boş alan yok (1.40 GiB boş, en az 2 GiB gerekli)."},
        {BackupError::repositoryNotInitialized("/v"), "No VaelBackup repository found at /v.",
         "/v konumunda bir VaelBackup deposu bulunamadı."},
        {BackupError::chunkMissing(std::string(64, 'a')),
         "A required data block is missing from the repository (aaaaaaaaaaaa…).",
         "Gerekli bir veri bloğu depoda bulunamadı (aaaaaaaaaaaa…)."},
        {BackupError::chunkMissing("ab12c"), "A required data block is missing from the repository (ab12c…).",
         "Gerekli bir veri bloğu depoda bulunamadı (ab12c…)."},
        {BackupError::chunkCorrupted("0123456789abcdef"),
         "Integrity mismatch detected on data block 0123456789ab… (bit-rot or tampering).",
         "Veri bloğunda bütünlük uyuşmazlığı tespit edildi (0123456789ab… — bit-rot veya müdahale)."},
        {BackupError::snapshotNotFound("S1"), "Snapshot S1 was not found in the repository.",
         "S1 anlık görüntüsü depoda bulunamadı."},
        // A read-only mount and a folder that refuses the user each say what to do about it.
        {BackupError::destinationReadOnly("/media/usb/vault"),
         "Backup destination is on a file system mounted read-only: /media/usb/vault. Remount it with write access, "
         "or choose another folder.",
         "Yedekleme hedefi salt okunur bağlanmış bir dosya sisteminde: /media/usb/vault. Yazma izniyle yeniden "
         "bağlayın veya başka bir klasör seçin."},
        {BackupError::destinationPermissionDenied("/srv/backups"),
         "No permission to write in the backup destination folder /srv/backups. Choose a folder your user can write "
         "to, or give your user write access to this one.",
         "Kullanıcınızın yedekleme hedefi /srv/backups klasörüne yazma izni yok. Yazabildiğiniz bir klasör seçin veya "
         "bu klasöre yazma izni verin."},
        {BackupError::destinationFolderMissing("/mnt/nas/backups", "/mnt"),
         "The destination folder /mnt/nas/backups does not exist, and your user cannot make it in /mnt. If it lies "
         "on a share or a drive, is that mounted? Mount it, or choose a folder that exists.",
         "Hedef klasör /mnt/nas/backups yok ve kullanıcınız onu /mnt içinde oluşturamıyor. Bir paylaşımda veya "
         "diskteyse, o bağlı mı? Bağlayın veya var olan bir klasör seçin."},
        {BackupError::preBackupHookFailed(-1, ""), "Pre-backup hook script failed (exit -1): ",
         "Yedekleme öncesi betik başarısız oldu (çıkış -1): "},
        {BackupError::preBackupHookFailed(3, "boom"), "Pre-backup hook script failed (exit 3): boom",
         "Yedekleme öncesi betik başarısız oldu (çıkış 3): boom"},
        {BackupError::ioFailed("write x: Permission denied"), "Storage I/O error: write x: Permission denied",
         "Depolama I/O hatası: write x: Permission denied"},
        {BackupError::cancelled(), "Backup operation was safely cancelled.", "Yedekleme işlemi güvenle iptal edildi."},
        // A remote store that cannot be used says so in the transfer library's words, in both languages.
        {BackupError::remoteUnavailable(BeamError::cannotReach("nas", 2222)),
         "Cannot reach nas:2222 — check the host and your network.",
         "nas:2222 adresine ulaşılamıyor — sunucu adresini ve ağ bağlantınızı kontrol edin."},
        {BackupError::remoteSecretMissing(), "No password or key saved for this plan — open the plan and add one.",
         "Bu plan için kayıtlı parola veya anahtar yok — planı açıp ekleyin."},
    };
    return table;
}

TEST(BackupErrorText, EnglishAndTurkishCarryThePayload) {
    for (const auto& row : textTable()) {
        // All rows fail on the same source lines, so the trace with the English text is what tells
        // which row it was.
        SCOPED_TRACE(row.en);
        EXPECT_EQ(row.error.errorDescription(VaelLanguage::en), row.en);
        EXPECT_EQ(row.error.errorDescription(VaelLanguage::tr), row.tr);
        // what() takes no language and the test sets none, so the text expected here is English
        // whatever LANGUAGE holds. A what() that followed the interface language would make this
        // depend on the machine.
        EXPECT_EQ(std::string(row.error.what()), row.en);
    }
}

TEST(BackupErrorText, EveryCaseHasDistinctNonEmptyTextsAndLanguagesWithoutPackFallBackToEnglish) {
    // The payloads are nearly all the same "p" so that differences between the texts must come
    // from the wording of the cases. With a payload of its own in every error, two cases sharing
    // one sentence would go unnoticed.
    const std::vector<BackupError> all = {
        BackupError::planNotFound("p"), BackupError::sourcePathMissing("p"), BackupError::destinationUnavailable("p"),
        BackupError::destinationReadOnly("p"), BackupError::destinationInsideSource("s", "d"),
        BackupError::insufficientDiskSpace(1, 2), BackupError::repositoryNotInitialized("p"),
        BackupError::repositoryLocked("p"), BackupError::chunkMissing("p"), BackupError::chunkCorrupted("p"),
        BackupError::snapshotNotFound("p"), BackupError::unsafeRestorePath("p"), BackupError::compressionFailed("p"),
        BackupError::remoteNotConfigured("p"), BackupError::ransomwareAnomalyBlocked("p"),
        BackupError::preBackupHookFailed(1, "p"), BackupError::ioFailed("p"), BackupError::noSourcesConfigured(),
        BackupError::passphraseRequired(), BackupError::invalidPassphraseOrCorruptKey(),
        BackupError::invalidRecoveryKey(), BackupError::cancelled(), BackupError::destinationPermissionDenied("p"),
        BackupError::unsafeMirrorDestination("s", "d"), BackupError::remoteUnavailable(BeamError::noAnswer("p", 1))};
    // This counts the list above, not the cases of the enum: a new case has to be added to the
    // list, and the number raised, by hand.
    ASSERT_EQ(all.size(), 25u);
    test::TestHome home;
    // A set drops duplicates, so its size at the end equals the list's only if no two errors gave
    // the same English text.
    std::set<std::string> english;
    for (const auto& e : all) {
        const std::string en = e.errorDescription(VaelLanguage::en);
        EXPECT_FALSE(en.empty());
        // Equal texts here would mean that the Turkish one is missing and English was given in its
        // place, which the non-empty check would not notice.
        EXPECT_NE(e.errorDescription(VaelLanguage::tr), en) << en;
        // German stands for a language with no texts of its own here: the result must be the
        // English sentence, not an empty string or a key.
        EXPECT_EQ(e.errorDescription(VaelLanguage::de), en);
        english.insert(en);
    }
    EXPECT_EQ(english.size(), all.size());
}

TEST(BackupErrorText, FollowsTheInterfaceLanguageAtTheTimeOfAsking) {
    test::TestHome home;
    // Made once, before either language is set. If the text were fixed on construction, both calls
    // below would return the same sentence and one of them would fail.
    const auto error = BackupError::sourcePathMissing("/Users/a");
    {
        // The inner block ends this setting before the next one is made, so the two do not
        // overlap.
        test::ScopedEnv lang("LANGUAGE", "tr");
        EXPECT_EQ(error.errorDescription(), "Kaynak klasör bulunamadı veya okunamıyor: /Users/a");
    }
    test::ScopedEnv lang("LANGUAGE", "en");
    EXPECT_EQ(error.errorDescription(), "Source folder is missing or unreadable: /Users/a");
}

TEST(BackupErrorEquality, SameCaseAndPayload) {
    EXPECT_EQ(BackupError::cancelled(), BackupError::cancelled());
    EXPECT_NE(BackupError::repositoryLocked("a@host"), BackupError::repositoryLocked("b@host"));
    // Same payload, different case: comparing the payload alone would call these two equal.
    EXPECT_NE(BackupError::sourcePathMissing("x"), BackupError::destinationReadOnly("x"));
    // The same two paths swapped. Source and destination have to be compared in their places, not
    // as an unordered pair.
    EXPECT_NE(BackupError::destinationInsideSource("a", "b"), BackupError::destinationInsideSource("b", "a"));
    EXPECT_EQ(BackupError::insufficientDiskSpace(1, 2), BackupError::insufficientDiskSpace(1, 2));
    EXPECT_EQ(BackupError::chunkMissing("abc").errorCase(), BackupError::Case::chunkMissing);
    // detail() gives the payload whole; the shortening to 12 characters belongs to the description
    // alone.
    EXPECT_EQ(BackupError::chunkMissing("abc").detail(), "abc");
}

TEST(BackupErrorText, ShortensIdentifiersByCharactersNotBytes) {
    // The 15 letters take 30 bytes. Twelve characters are 24 bytes; a cut after 12 bytes would
    // leave six letters, and a cut at an odd byte would split one and give invalid UTF-8.
    const auto e = BackupError::chunkMissing("ééééééééééééééé");  // 15 two-byte characters
    EXPECT_EQ(e.errorDescription(VaelLanguage::en),
              "A required data block is missing from the repository (éééééééééééé…).");
}

}  // namespace
}  // namespace vael
