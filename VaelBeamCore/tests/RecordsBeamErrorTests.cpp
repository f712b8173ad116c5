/*
 * Pins the wording of transfer errors in English and Turkish, and the link between an error's
 * stored values and its text. One test walks a table of errors, rendering each in both languages
 * and comparing `what()` with the English sentence. The other keeps a single error while the
 * interface language changes, to show that the description is worked out on each call while the
 * exception text stays as it is.
 */
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

// One error with its exact sentence in each language. The comparison is literal, so a change of
// wording, punctuation or dash must be made here too.
struct SentenceCase {
    BeamError error;
    std::string en;
    std::string tr;
};

}  // namespace

// The table also fixes how details are treated. Some kinds append the detail as given, and an
// empty one leaves the sentence ending in ": ". A lost connection or a refused login drops the
// server's own message and names the host and a remedy instead.
TEST(RecordsBeamError, RendersEverySentenceInBothLanguages) {
    // Checksums are cut to their first 10 characters and followed by an ellipsis:
    // "0123456789abcdef" gives "0123456789…", a shorter "abc" gives "abc…", and an empty one just
    // "…". A lockout of 0 seconds switches to a sentence without a number, since "for 0 s" would
    // mislead. A changed host key without a file and line points to the known hosts file in
    // general. A refused login without the third argument is worded as if a key had been offered.
    const std::vector<SentenceCase> cases = {
        {BeamError::invalidProfile("no host"), "Invalid connection profile: no host",
         "Geçersiz bağlantı profili: no host"},
        {BeamError::missingCredential(""), "Missing credential in the secret store: ",
         "Gizli bilgi deposunda kimlik bilgisi eksik: "},
        {BeamError::connectionFailed("refused"), "Connection failed: refused", "Bağlantı başarısız: refused"},
        {BeamError::remoteCommandFailed("mkdir: denied"), "Remote operation failed: mkdir: denied",
         "Uzak işlem başarısız: mkdir: denied"},
        {BeamError::httpStatus(403, "AccessDenied"), "Remote server returned HTTP 403: AccessDenied",
         "Uzak sunucu HTTP 403 döndürdü: AccessDenied"},
        {BeamError::httpStatus(500, ""), "Remote server returned HTTP 500: ", "Uzak sunucu HTTP 500 döndürdü: "},
        {BeamError::checksumMismatch("a.bin", "0123456789abcdef", "fedcba9876543210"),
         "SHA-256 mismatch for a.bin (expected 0123456789…, got fedcba9876…)",
         "a.bin için SHA-256 uyuşmazlığı (beklenen 0123456789…, hesaplanan fedcba9876…)"},
        {BeamError::checksumMismatch("b", "abc", ""), "SHA-256 mismatch for b (expected abc…, got …)",
         "b için SHA-256 uyuşmazlığı (beklenen abc…, hesaplanan …)"},
        {BeamError::invalidPIN(), "Invalid LAN pairing PIN.", "Geçersiz yerel ağ eşleştirme PIN kodu."},
        {BeamError::pinLockedOut(30),
         "Too many wrong LAN pairing PINs: the peer accepts none for 30 s. Try again then.",
         "Çok fazla yanlış yerel ağ eşleştirme PIN kodu: eş cihaz 30 sn boyunca hiçbirini kabul etmiyor. Sonra yeniden "
         "deneyin."},
        {BeamError::pinLockedOut(0), "Too many wrong LAN pairing PINs: the peer accepts none for now. Try again later.",
         "Çok fazla yanlış yerel ağ eşleştirme PIN kodu: eş cihaz şimdilik hiçbirini kabul etmiyor. Daha sonra yeniden "
         "deneyin."},
        {BeamError::xmlParseFailed(), "Failed to parse S3/R2 XML listing response.",
         "S3/R2 XML dosya listesi ayrıştırılamadı."},
        {BeamError::cancelled(), "Transfer cancelled.", "Transfer iptal edildi."},
        // A remote store that cannot be used: one sentence naming the host and what to do.
        {BeamError::cannotReach("sftp.example", 22), "Cannot reach sftp.example:22 — check the host and your network.",
         "sftp.example:22 adresine ulaşılamıyor — sunucu adresini ve ağ bağlantınızı kontrol edin."},
        {BeamError::noAnswer("s3.example", 60),
         "No answer from s3.example for 60 s — check that the server is running, then try again.",
         "s3.example 60 sn boyunca yanıt vermedi — sunucunun çalıştığını kontrol edip yeniden deneyin."},
        {BeamError::connectionLost("nas", "Connection reset by peer"),
         "The connection to nas was lost — check the server and your network, then try again.",
         "nas ile bağlantı koptu — sunucuyu ve ağ bağlantınızı kontrol edip yeniden deneyin."},
        {BeamError::loginRefused("nas", "Permission denied (publickey)."), "Login refused by nas — check the user and key.",
         "nas oturum açmayı reddetti — kullanıcı adını ve anahtarı kontrol edin."},
        {BeamError::loginRefused("nas", "", BeamError::Offered::password),
         "Login refused by nas — check the user and password.",
         "nas oturum açmayı reddetti — kullanıcı adını ve parolayı kontrol edin."},
        {BeamError::loginRefused("nas", "", BeamError::Offered::nothing),
         "Login refused by nas — no password or key was offered; add one.",
         "nas oturum açmayı reddetti — parola veya anahtar verilmedi; birini ekleyin."},
        {BeamError::hostKeyChanged("nas", "/home/u/.ssh/known_hosts", 3),
         "The host key of nas has changed — if the server's key was replaced on purpose, remove the old one from "
         "/home/u/.ssh/known_hosts, line 3; otherwise the server may be an impostor.",
         "nas sunucusunun anahtarı değişti — anahtar bilerek değiştirildiyse eskisini /home/u/.ssh/known_hosts "
         "dosyasının 3. satırından silin; değilse sunucu bir sahtekâr olabilir."},
        {BeamError::hostKeyChanged("nas"),
         "The host key of nas has changed — if the server's key was replaced on purpose, remove the old one from the "
         "known hosts file; otherwise the server may be an impostor.",
         "nas sunucusunun anahtarı değişti — anahtar bilerek değiştirildiyse eskisini bilinen sunucular dosyasından "
         "silin; değilse sunucu bir sahtekâr olabilir."},
    };
    for (const auto& c : cases) {
        // The language is passed explicitly here, so this loop does not depend on the current
        // interface language.
        EXPECT_EQ(c.error.errorDescription(VaelLanguage::en), c.en);
        EXPECT_EQ(c.error.errorDescription(VaelLanguage::tr), c.tr);
        // `what()` must equal the English sentence, so logs and callers that see just a
        // `std::exception` get one fixed wording.
        EXPECT_EQ(std::string(c.error.what()), c.en);
    }
}

TEST(RecordsBeamError, KeepsItsPayloadAndFollowsTheInterfaceLanguage) {
    // Declared first, so it is in place before `setCurrentLanguage` runs and is destroyed last.
    test::TestHome home;
    const BeamError error = BeamError::httpStatus(404, "NoSuchKey");
    // The parts stay readable separately, so callers can branch on the kind or the status code
    // without parsing a sentence.
    EXPECT_EQ(error.kind(), BeamError::Kind::httpStatus);
    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_EQ(error.message(), "NoSuchKey");

    // The error was built before this switch. Turkish text now, and English after the next switch,
    // means the description looks up the language when called rather than when the error is made.
    setCurrentLanguage(VaelLanguage::tr);
    EXPECT_EQ(error.errorDescription(), "Uzak sunucu HTTP 404 döndürdü: NoSuchKey");
    setCurrentLanguage(VaelLanguage::en);
    EXPECT_EQ(error.errorDescription(), "Remote server returned HTTP 404: NoSuchKey");
    // The exception text stays English whatever the interface language.
    setCurrentLanguage(VaelLanguage::tr);
    EXPECT_STREQ(error.what(), "Remote server returned HTTP 404: NoSuchKey");
}
