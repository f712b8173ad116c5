/*
 * Keeps the wording and identifiers of the feedback records: one table row per kind of note, and
 * two sentences, English and Turkish, per failure. Every lookup by kind goes through the same
 * table, so the value sent to the site, the symbol and the title cannot drift apart. Errors are
 * made through the named factories, which share one private constructor; it fixes the English
 * sentence for what(), while errorDescription builds the sentence anew at each call.
 */
#include "VaelKit/Feedback/VaelFeedbackRecords.hpp"

#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>

namespace vael {
namespace {

struct KindRow {
    VaelFeedbackKind kind;
    std::string_view raw;
    std::string_view symbol;
    std::string_view en;
    std::string_view tr;
};

// Rows stand in the enum's declaration order because row() indexes by enumerator value: newApp is
// 2 and must find the third row. A new kind needs its row at the matching position and the array
// size raised.
constexpr std::array<KindRow, 4> kKinds{{
    {VaelFeedbackKind::bug, "bug", "ladybug.fill", "Bug Report", "Hata Bildirimi"},
    {VaelFeedbackKind::feature, "feature", "sparkles", "Feature & Improvement", "Özellik & İyileştirme"},
    {VaelFeedbackKind::newApp, "new_app", "lightbulb.fill", "New App Idea", "Yeni Program Fikri"},
    {VaelFeedbackKind::general, "general", "bubble.left.and.bubble.right.fill", "General Feedback", "Genel Görüş"},
}};

// Plain indexing without a range check, so `kind` has to be one of the declared enumerators.
const KindRow& row(VaelFeedbackKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

const std::array<VaelFeedbackKind, 4>& allFeedbackKinds() {
    // Static storage keeps the returned reference valid for the whole run of the program.
    static constexpr std::array<VaelFeedbackKind, 4> kinds{VaelFeedbackKind::bug, VaelFeedbackKind::feature,
                                                           VaelFeedbackKind::newApp, VaelFeedbackKind::general};
    return kinds;
}

std::string_view rawValue(VaelFeedbackKind kind) { return row(kind).raw; }

std::optional<VaelFeedbackKind> feedbackKindFromRawValue(std::string_view raw) {
    // The whole string must match byte for byte: "new_app" is found, while "New_App", "newApp" or
    // an empty string gives nullopt.
    const auto found = std::find_if(kKinds.begin(), kKinds.end(), [&](const KindRow& r) { return r.raw == raw; });
    return found == kKinds.end() ? std::nullopt : std::optional(found->kind);
}

std::string_view symbolName(VaelFeedbackKind kind) { return row(kind).symbol; }

std::string title(VaelFeedbackKind kind, VaelLanguage language) {
    return vaelText(row(kind).en, row(kind).tr, std::nullopt, language);
}

std::string VaelFeedbackScreenshot::formattedSize() const {
    // Uses the formatter without a language, so the decimal mark is a point everywhere. Units are
    // powers of ten: a screenshot of 5242880 bytes reads "5.2 MB".
    return VaelByteFormatter::format(static_cast<std::int64_t>(data.size()));
}

// englishAndTurkish() reads the three members before english_, so english_ must stay declared last
// in the class: members are initialised in declaration order, not in the order of this list. The
// sentence is stored because what() hands out a pointer into it, which has to live as long as the
// error.
VaelFeedbackError::VaelFeedbackError(Case c, std::int64_t limit, std::string detail)
    : case_(c), limit_(limit), detail_(std::move(detail)), english_(englishAndTurkish().first) {}

VaelFeedbackError VaelFeedbackError::tooManyScreenshots(std::int64_t max) { return VaelFeedbackError(Case::tooManyScreenshots, max); }
// The limit is in whole megabytes here, not bytes, since it is printed directly before "MB".
VaelFeedbackError VaelFeedbackError::screenshotTooLarge(std::int64_t maxMB) {
    return VaelFeedbackError(Case::screenshotTooLarge, maxMB);
}
VaelFeedbackError VaelFeedbackError::serverRejected(std::string text) {
    return VaelFeedbackError(Case::serverRejected, 0, std::move(text));
}
VaelFeedbackError VaelFeedbackError::networkFailure(std::string reason) {
    return VaelFeedbackError(Case::networkFailure, 0, std::move(reason));
}
VaelFeedbackError VaelFeedbackError::invalidEndpoint() { return VaelFeedbackError(Case::invalidEndpoint); }
VaelFeedbackError VaelFeedbackError::invalidEmail() { return VaelFeedbackError(Case::invalidEmail); }
VaelFeedbackError VaelFeedbackError::messageTooShort() { return VaelFeedbackError(Case::messageTooShort); }

// The pair is always English first, Turkish second; the constructor takes `.first` for what().
std::pair<std::string, std::string> VaelFeedbackError::englishAndTurkish() const {
    const std::string n = std::to_string(limit_);
    switch (case_) {
        case Case::tooManyScreenshots:
            return {"You can attach up to " + n + " screenshots.", "En fazla " + n + " ekran görüntüsü ekleyebilirsiniz."};
        case Case::screenshotTooLarge:
            return {"Each screenshot must be smaller than " + n + " MB.",
                    "Her ekran görüntüsü en fazla " + n + " MB olabilir."};
        // The site's text fills both halves, so what() carries it too.
        case Case::serverRejected: return {detail_, detail_};
        case Case::networkFailure:
            return {"Could not reach the feedback site (" + detail_ +
                        "). You can open the feedback page in your browser instead.",
                    "Geri bildirim sitesine ulaşılamadı (" + detail_ +
                        "). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz."};
        case Case::invalidEndpoint:
            return {"Feedback server address could not be resolved.", "Geri bildirim sunucu adresi çözümlenemedi."};
        case Case::invalidEmail: return {"Please enter a valid email address.", "Lütfen geçerli bir e-posta adresi girin."};
        case Case::messageTooShort:
            return {"Please write a bit more detail (at least 10 characters).",
                    "Lütfen en az 10 karakterlik kısa bir açıklama yazın."};
    }
    // Reached only if case_ holds none of the enumerators; the switch has no default, which lets a
    // compiler warn when a new case lacks its sentences.
    return {detail_, detail_};
}

std::string VaelFeedbackError::errorDescription(std::optional<VaelLanguage> language) const {
    // The site's own words are not ours to translate or override.
    if (case_ == Case::serverRejected) return detail_;
    const auto [en, tr] = englishAndTurkish();
    return vaelText(en, tr, std::nullopt, language);
}

}  // namespace vael
