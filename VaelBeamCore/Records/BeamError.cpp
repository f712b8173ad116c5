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
    case K::loginRefused:
        return {"Login refused by " + e.host() + ": " + m, e.host() + " oturum açmayı reddetti: " + m};
    case K::remoteCommandFailed:
        return {"Remote operation failed: " + m, "Uzak işlem başarısız: " + m};
    case K::httpStatus:
        return {fmt::format("Remote server returned HTTP {}: {}", e.statusCode(), m),
                fmt::format("Uzak sunucu HTTP {} döndürdü: {}", e.statusCode(), m)};
    case K::checksumMismatch: {
        const auto exp = shortDigest(e.expected());
        const auto act = shortDigest(e.actual());
        return {fmt::format("SHA-256 mismatch for {} (expected {}, got {})", e.fileName(), exp, act),
                fmt::format("{} için SHA-256 uyuşmazlığı (beklenen {}, hesaplanan {})", e.fileName(), exp, act)};
    }
    case K::invalidPIN:
        return {"Invalid LAN pairing PIN.", "Geçersiz yerel ağ eşleştirme PIN kodu."};
    case K::pinLockedOut:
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
BeamError BeamError::loginRefused(std::string host, std::string detail) {
    BeamError e(Kind::loginRefused);
    e.host_ = std::move(host);
    e.message_ = std::move(detail);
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
BeamError BeamError::pinLockedOut(int retryAfterSeconds) {
    BeamError e(Kind::pinLockedOut);
    e.retryAfterSeconds_ = retryAfterSeconds;
    return e.finish();
}
BeamError BeamError::xmlParseFailed() { return BeamError(Kind::xmlParseFailed).finish(); }
BeamError BeamError::cancelled() { return BeamError(Kind::cancelled).finish(); }

std::optional<std::string> BeamError::errorDescription(std::optional<VaelLanguage> language) const {
    const auto s = sentences(*this);
    return vaelText(s.en, s.tr, std::nullopt, language);
}

}  // namespace vael
