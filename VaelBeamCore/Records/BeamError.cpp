/*
 * Builds the error values of the program and words each of them in English and Turkish. A factory
 * sets the fields its kind needs and then calls finish, which stores the English sentence; the
 * Turkish one is composed anew whenever it is asked for. Both languages come from the one switch
 * in sentences, so a new kind needs a factory, a case there and the fields that case reads. Some
 * details are kept in the error without appearing in its sentence.
 */
#include "VaelBeamCore/Records/BeamError.hpp"

#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <utility>

namespace vael {
namespace {

struct Sentences {
    std::string en;
    std::string tr;
};

// Digests are shown shortened to their first ten characters, always followed by an ellipsis.
std::string shortDigest(const std::string& digest) {
    return digest.substr(0, 10) + "\u2026";
}

// Each case reads just the fields its factory has set. A kind without a case falls through to the
// end and yields two empty sentences.
Sentences sentences(const BeamError& e) {
    using K = BeamError::Kind;
    const std::string& m = e.message();
    switch (e.kind()) {
    case K::invalidProfile:
        return {"Invalid connection profile: " + m, "Geçersiz bağlantı profili: " + m};
    case K::missingCredential:
        return {"Missing credential in the secret store: " + m, "Gizli bilgi deposunda kimlik bilgisi eksik: " + m};
    case K::connectionFailed:
        return {"Connection failed: " + m, "Bağlantı başarısız: " + m};
    case K::cannotReach:
        return {fmt::format("Cannot reach {}:{} \u2014 check the host and your network.", e.host(), e.port()),
                fmt::format("{}:{} adresine ulaşılamıyor \u2014 sunucu adresini ve ağ bağlantınızı kontrol edin.",
                            e.host(), e.port())};
    // Host "nas" and 60 seconds give "No answer from nas for 60 s", followed by the advice.
    case K::noAnswer:
        return {fmt::format("No answer from {} for {} s \u2014 check that the server is running, then try again.",
                            e.host(), e.seconds()),
                fmt::format("{} {} sn boyunca yanıt vermedi \u2014 sunucunun çalıştığını kontrol edip yeniden deneyin.",
                            e.host(), e.seconds())};
    // The detail passed to the factory stays in message() and is left out of the sentence; the
    // same holds for a refused login.
    case K::connectionLost:
        return {"The connection to " + e.host() + " was lost \u2014 check the server and your network, then try again.",
                e.host() + " ile bağlantı koptu \u2014 sunucuyu ve ağ bağlantınızı kontrol edip yeniden deneyin."};
    case K::loginRefused:
        switch (e.offered()) {
        case BeamError::Offered::password:
            return {"Login refused by " + e.host() + " \u2014 check the user and password.",
                    e.host() + " oturum açmayı reddetti \u2014 kullanıcı adını ve parolayı kontrol edin."};
        case BeamError::Offered::nothing:
            return {"Login refused by " + e.host() + " \u2014 no password or key was offered; add one.",
                    e.host() + " oturum açmayı reddetti \u2014 parola veya anahtar verilmedi; birini ekleyin."};
        case BeamError::Offered::missingKeyFile:
            return {"Login refused by " + e.host() + " \u2014 the key file " + e.fileName() +
                        " does not exist; choose the key file again in the plan.",
                    e.host() + " oturum açmayı reddetti \u2014 " + e.fileName() +
                        " anahtar dosyası yok; planda anahtar dosyasını yeniden seçin."};
        // A refused key has no special wording: it leaves the inner switch and takes the general
        // sentence below it, which is also where a value not listed here would end.
        case BeamError::Offered::key:
            break;
        }
        return {"Login refused by " + e.host() + " \u2014 check the user and key.",
                e.host() + " oturum açmayı reddetti \u2014 kullanıcı adını ve anahtarı kontrol edin."};
    case K::hostKeyChanged:
        // An empty message means that no usable place in a known hosts file was given, so the
        // advice names neither file nor line. The factory sets the two together, which is why
        // testing one is enough.
        if (m.empty())
            return {"The host key of " + e.host() +
                        " has changed \u2014 if the server's key was replaced on purpose, remove the old one from the "
                        "known hosts file; otherwise the server may be an impostor.",
                    e.host() +
                        " sunucusunun anahtarı değişti \u2014 anahtar bilerek değiştirildiyse eskisini bilinen "
                        "sunucular dosyasından silin; değilse sunucu bir sahtekâr olabilir."};
        return {fmt::format("The host key of {} has changed \u2014 if the server's key was replaced on purpose, remove "
                            "the old one from {}, line {}; otherwise the server may be an impostor.",
                            e.host(), m, e.line()),
                fmt::format("{} sunucusunun anahtarı değişti \u2014 anahtar bilerek değiştirildiyse eskisini {} "
                            "dosyasının {}. satırından silin; değilse sunucu bir sahtekâr olabilir.",
                            e.host(), m, e.line())};
    // The user appears twice, as the subject and as the one to be given access, and Turkish needs
    // a different ending for each; hence four variants. For user "backup" the sentence starts "The
    // user backup on" and later says "give backup access"; with no user name it starts "The login
    // on" and says "give the login's user access".
    case K::accessDenied: {
        const std::string who = e.user().empty() ? "The login" : "The user " + e.user();
        const std::string whoTr = e.user().empty() ? "Oturum açan kullanıcı" : e.user() + " kullanıcısı";
        const std::string whom = e.user().empty() ? "the login's user" : e.user();
        const std::string whomTr = e.user().empty() ? "oturum açan kullanıcıya" : e.user() + " kullanıcısına";
        return {fmt::format("{} on {} may not use {} \u2014 give {} access to it on the server, or choose a folder "
                            "it may use.",
                            who, e.host(), e.place(), whom),
                fmt::format("{} {} üzerinde {} konumunu kullanamıyor \u2014 sunucuda {} bu konum için izin verin ya da "
                            "kullanabileceği bir klasör seçin.",
                            whoTr, e.host(), e.place(), whomTr)};
    }
    case K::remoteCommandFailed:
        return {"Remote operation failed: " + m, "Uzak işlem başarısız: " + m};
    // The response body goes into the sentence whole, whatever its length.
    case K::httpStatus:
        return {fmt::format("Remote server returned HTTP {}: {}", e.statusCode(), m),
                fmt::format("Uzak sunucu HTTP {} döndürdü: {}", e.statusCode(), m)};
    // Shortening affects the sentence alone; expected() and actual() still return the full
    // digests.
    case K::checksumMismatch: {
        const auto exp = shortDigest(e.expected());
        const auto act = shortDigest(e.actual());
        return {fmt::format("SHA-256 mismatch for {} (expected {}, got {})", e.fileName(), exp, act),
                fmt::format("{} için SHA-256 uyuşmazlığı (beklenen {}, hesaplanan {})", e.fileName(), exp, act)};
    }
    case K::invalidPIN:
        return {"Invalid LAN pairing PIN.", "Geçersiz yerel ağ eşleştirme PIN kodu."};
    case K::pinLockedOut:
        // Zero or a negative number cannot be told as a waiting time, so the sentence says "for
        // now"; 30 gives "for 30 s".
        if (e.retryAfterSeconds() <= 0)
            return {"Too many wrong LAN pairing PINs: the peer accepts none for now. Try again later.",
                    "Çok fazla yanlış yerel ağ eşleştirme PIN kodu: eş cihaz şimdilik hiçbirini kabul etmiyor. Daha "
                    "sonra yeniden deneyin."};
        return {fmt::format("Too many wrong LAN pairing PINs: the peer accepts none for {} s. Try again then.",
                            e.retryAfterSeconds()),
                fmt::format(
                    "Çok fazla yanlış yerel ağ eşleştirme PIN kodu: eş cihaz {} sn boyunca hiçbirini kabul etmiyor. "
                    "Sonra yeniden deneyin.",
                    e.retryAfterSeconds())};
    case K::xmlParseFailed:
        return {"Failed to parse S3/R2 XML listing response.", "S3/R2 XML dosya listesi ayrıştırılamadı."};
    case K::cancelled:
        return {"Transfer cancelled.", "Transfer iptal edildi."};
    }
    return {};
}

}  // namespace

// Must come after the last field is set: the English text is composed here from the fields as they
// stand, and a field changed later would not show in it. The reference returned is to the object
// itself, so the factories' return statements copy the error out before their local or temporary
// ends.
BeamError& BeamError::finish() {
    english_ = sentences(*this).en;
    return *this;
}

BeamError BeamError::invalidProfile(std::string message) {
    BeamError e(Kind::invalidProfile);
    e.message_ = std::move(message);
    return e.finish();
}
BeamError BeamError::missingCredential(std::string message) {
    BeamError e(Kind::missingCredential);
    e.message_ = std::move(message);
    return e.finish();
}
BeamError BeamError::connectionFailed(std::string message) {
    BeamError e(Kind::connectionFailed);
    e.message_ = std::move(message);
    return e.finish();
}
BeamError BeamError::cannotReach(std::string host, int port) {
    BeamError e(Kind::cannotReach);
    e.host_ = std::move(host);
    e.port_ = port;
    return e.finish();
}
BeamError BeamError::noAnswer(std::string host, int seconds) {
    BeamError e(Kind::noAnswer);
    e.host_ = std::move(host);
    e.seconds_ = seconds;
    return e.finish();
}
BeamError BeamError::connectionLost(std::string host, std::string detail) {
    BeamError e(Kind::connectionLost);
    e.host_ = std::move(host);
    e.message_ = std::move(detail);
    return e.finish();
}
// The caller states what was offered to the server, and that choice alone picks the advice: a
// password, a key, or nothing at all.
BeamError BeamError::loginRefused(std::string host, std::string detail, Offered offered) {
    BeamError e(Kind::loginRefused);
    e.host_ = std::move(host);
    e.message_ = std::move(detail);
    e.offered_ = offered;
    return e.finish();
}
// Sets the kind of offer and the file name together, because the sentence for a missing key file
// names that file.
BeamError BeamError::loginRefusedWithoutKeyFile(std::string host, std::string keyFile, std::string detail) {
    BeamError e(Kind::loginRefused);
    e.host_ = std::move(host);
    e.message_ = std::move(detail);
    e.offered_ = Offered::missingKeyFile;
    e.fileName_ = std::move(keyFile);
    return e.finish();
}
// An empty user is allowed and means that the name is not known; the sentence then speaks of the
// login instead.
BeamError BeamError::accessDenied(std::string host, std::string user, std::string place) {
    BeamError e(Kind::accessDenied);
    e.host_ = std::move(host);
    e.user_ = std::move(user);
    e.place_ = std::move(place);
    return e.finish();
}
BeamError BeamError::hostKeyChanged(std::string host, std::string knownHostsFile, int line,
                                    std::optional<BeamHostKeyOffer> offer) {
    BeamError e(Kind::hostKeyChanged);
    e.host_ = std::move(host);
    // Kept whether or not a line is known, so a caller can still get at the offer when the
    // sentence has no place to name.
    e.hostKeyOffer_ = std::move(offer);
    // A file without its line says no more than no file.
    if (line > 0) {
        e.message_ = std::move(knownHostsFile);
        e.line_ = line;
    }
    return e.finish();
}
BeamError BeamError::remoteCommandFailed(std::string message) {
    BeamError e(Kind::remoteCommandFailed);
    e.message_ = std::move(message);
    return e.finish();
}
BeamError BeamError::httpStatus(int statusCode, std::string body) {
    BeamError e(Kind::httpStatus);
    e.statusCode_ = statusCode;
    e.message_ = std::move(body);
    return e.finish();
}
BeamError BeamError::checksumMismatch(std::string fileName, std::string expected, std::string actual) {
    BeamError e(Kind::checksumMismatch);
    e.fileName_ = std::move(fileName);
    e.expected_ = std::move(expected);
    e.actual_ = std::move(actual);
    return e.finish();
}
BeamError BeamError::invalidPIN() { return BeamError(Kind::invalidPIN).finish(); }
// The number is stored as given, zero and negatives included; the wording decides what to do with
// it.
BeamError BeamError::pinLockedOut(int retryAfterSeconds) {
    BeamError e(Kind::pinLockedOut);
    e.retryAfterSeconds_ = retryAfterSeconds;
    return e.finish();
}
BeamError BeamError::xmlParseFailed() { return BeamError(Kind::xmlParseFailed).finish(); }
BeamError BeamError::cancelled() { return BeamError(Kind::cancelled).finish(); }

std::string BeamError::turkishText() const { return sentences(*this).tr; }

// Both sentences are composed from the fields on each call and handed over together with the
// requested language, so one error can be shown in either language at different times.
std::optional<std::string> BeamError::errorDescription(std::optional<VaelLanguage> language) const {
    const auto s = sentences(*this);
    return vaelText(s.en, s.tr, std::nullopt, language);
}

}  // namespace vael
