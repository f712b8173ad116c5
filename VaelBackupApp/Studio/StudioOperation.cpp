/*
 * Builds the English and Turkish phrases that name an operation, title the question asked before
 * quitting, and say why a run stopped. One table of words per kind feeds the names and titles, and
 * the stopped text puts the finished name in front of its cause. English places its noun before
 * the quoted plan name and Turkish after it, so each noun is stored in the form its side needs.
 */
#include "VaelBackupApp/Studio/StudioOperation.hpp"

#include "VaelKit/Localization/VaelText.hpp"

namespace vael {
namespace {

struct OperationWords {
    std::string_view en;  // the noun, before " of "PLAN""
    std::string_view tr;  // the noun, after ""PLAN" "
    std::string_view titleEN;
    std::string_view titleTR;
};

// The views point at string literals, so they stay valid after the call. The switch has no
// default, which lets a compiler warn when a new kind has no words here; a value outside the enum
// gets four empty views.
OperationWords wordsOf(StudioOperationKind kind) {
    switch (kind) {
        case StudioOperationKind::backup: return {"backup of", "yedeklemesi", "Backup", "Yedekleme"};
        case StudioOperationKind::mirror: return {"mirror run of", "ayna çalıştırması", "Mirror Run", "Ayna Çalıştırması"};
        case StudioOperationKind::restore: return {"restore from", "geri yüklemesi", "Restore", "Geri Yükleme"};
        case StudioOperationKind::audit: return {"audit of", "denetimi", "Vault Audit", "Kasa Denetimi"};
        case StudioOperationKind::prune: return {"prune of", "temizliği", "Prune", "Temizlik"};
        case StudioOperationKind::replication:
            return {"3-2-1 copy of", "3-2-1 kopyası", "3-2-1 Copy", "3-2-1 Kopyası"};
        case StudioOperationKind::autoHeal: return {"Auto-Heal of", "otomatik onarımı", "Auto-Heal", "Otomatik Onarım"};
        case StudioOperationKind::fireDrill:
            return {"fire drill of", "kurtarma tatbikatı", "Fire Drill", "Kurtarma Tatbikatı"};
        // The nouns are empty because studioOperationName returns a phrase of its own for this
        // kind before it looks them up; the titles are still used.
        case StudioOperationKind::demoVault: return {"", "", "Demo Vault", "Demo Kasa"};
    }
    return {};
}

// Changes just a first letter from a to z, whatever the locale. "3-2-1 copy of" starts with a
// digit and comes back as it was.
std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

std::string studioOperationName(StudioOperationKind kind, const std::string& planName, bool startsSentence,
                                VaelLanguage language) {
    if (kind == StudioOperationKind::demoVault)
        return vaelText(startsSentence ? "Creating the demo vault" : "creating the demo vault",
                        startsSentence ? "Demo kasanın oluşturulması" : "demo kasanın oluşturulması", language);
    const OperationWords words = wordsOf(kind);
    const std::string quoted = "\"" + planName + "\"";
    const std::string en = std::string(words.en) + " " + quoted;
    // For a backup of Docs, `en` is `backup of "Docs"`, which becomes `Backup of "Docs"` or `the
    // backup of "Docs"`. The Turkish is `"Docs" yedeklemesi` in both positions, as it opens with
    // the quoted name.
    return vaelText(startsSentence ? capitalized(en) : "the " + en, quoted + " " + std::string(words.tr), language);
}

std::string studioOperationInProgressTitle(StudioOperationKind kind, VaelLanguage language) {
    const OperationWords words = wordsOf(kind);
    return vaelText(std::string(words.titleEN) + " in Progress", "Devam Eden İşlem: " + std::string(words.titleTR),
                    language);
}

std::string studioOperationStoppedText(StudioOperationKind kind, const std::string& planName, StudioStopCause cause,
                                       VaelLanguage language) {
    // The name opens each sentence below, so it is asked for in its sentence-start form.
    const std::string what = studioOperationName(kind, planName, true, language);
    switch (cause) {
        case StudioStopCause::stopButton:
            return vaelText(what + " stopped: you pressed Stop.", what + " durduruldu: Durdur'a bastınız.", language);
        case StudioStopCause::userQuit:
            return vaelText(what + " stopped: VaelBackup was quitting.", what + " durduruldu: VaelBackup kapatılıyordu.",
                            language);
        case StudioStopCause::systemQuit:
            return vaelText(what + " stopped: the system asked VaelBackup to end (a signal such as SIGTERM, a logout "
                                   "or a shutdown).",
                            what + " durduruldu: sistem VaelBackup'ın kapanmasını istedi (SIGTERM gibi bir sinyal, "
                                   "oturum kapatma veya kapanış).",
                            language);
        // Without a recorded cause the text falls through to the neutral sentence, which names
        // nobody.
        case StudioStopCause::none: break;
    }
    return vaelText(what + " stopped before it ended.", what + " bitmeden durduruldu.", language);
}

}  // namespace vael
