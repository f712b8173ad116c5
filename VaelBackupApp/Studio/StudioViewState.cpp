/*
 * Turns the view model, the live progress and a few plain values into finished texts, colours,
 * symbol names and fractions for the studio's screens. Apart from one symbol list built on first
 * use, nothing is kept between calls, so a caller asks again after a change. The progress banner
 * combines the most: its title comes from phaseLabel, its unit from phaseCount, its rates from
 * rateText, and its percent from roundedPercent, which the tray title shares. The sheet functions
 * likewise only read what the view model asks for and present nothing themselves.
 */
#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include "VaelBackupApp/Studio/PopoverAndSettingsViewState.hpp"

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vael {
namespace {

constexpr std::string_view kPauseSymbol = "pause.circle.fill";
constexpr std::string_view kErrorSymbol = "exclamationmark.triangle.fill";
constexpr std::string_view kSuccessSymbol = "checkmark.circle.fill";
constexpr std::string_view kOpenVaultSymbol = "externaldrive.badge.timemachine";
constexpr std::string_view kNewPlanSymbol = "plus";
constexpr std::string_view kBackUpNowSymbol = "arrow.triangle.2.circlepath.circle.fill";
constexpr std::string_view kRecoveryKeySymbol = "key.viewfinder";
constexpr std::string_view kCopySymbol = "doc.on.doc";

}  // namespace

StudioHeaderState studioHeaderState(VaelLanguage language) {
    // The fields are filled by position: openVault, newPlan, backUpNow. All three have the same
    // type, so reordering them in the struct would swap the buttons without a compile error.
    return {"VaelBackup",
            {vaelText("Open Vault", "Kasa Aç", language), std::string(kOpenVaultSymbol)},
            {vaelText("New Plan", "Yeni Plan", language), std::string(kNewPlanSymbol)},
            {vaelText("Back Up Now", "Şimdi Yedekle", language), std::string(kBackUpNowSymbol)}};
}

std::vector<StudioSidebarRow> studioSidebarRows(BackupStudioTab activeTab, std::size_t planCount,
                                                VaelLanguage language) {
    std::vector<StudioSidebarRow> rows;
    for (const BackupStudioTab tab : allBackupStudioTabs) {
        StudioSidebarRow row{tab, std::string(symbolName(tab)), title(tab, language), tab == activeTab, std::nullopt};
        // With no plans the badge stays unset, so the row carries no "0".
        if (tab == BackupStudioTab::plans && planCount > 0) row.badge = std::to_string(planCount);
        rows.push_back(std::move(row));
    }
    return rows;
}

VaelColor protectionScoreColor(int score) {
    if (score >= 80) return VaelGlassTokens::success;
    if (score >= 50) return VaelGlassTokens::warning;
    return VaelGlassTokens::danger;
}

PlanLastRunLine planLastRunLine(const std::optional<BackupRunStatus>& status, const std::string& since,
                                VaelColor usualColor, VaelLanguage language) {
    // Comparing an empty optional with a status gives false, so a plan without a status passes all
    // four tests and gets the bare time in the usual colour, as does a status not named here.
    if (status == BackupRunStatus::failed)
        return {vaelText("Failed · ", "Başarısız · ", language) + since, VaelGlassTokens::danger};
    if (status == BackupRunStatus::cancelled)
        return {vaelText("Cancelled · ", "İptal edildi · ", language) + since, VaelGlassTokens::warning};
    if (status == BackupRunStatus::held)
        return {vaelText("Held back · ", "Durduruldu · ", language) + since, VaelGlassTokens::warning};
    if (status == BackupRunStatus::refused)
        return {vaelText("Not started · ", "Başlamadı · ", language) + since, VaelGlassTokens::warning};
    return {since, usualColor};
}

StudioScoreCardState studioScoreCardState(const BackupHealthSummary& summary, VaelLanguage language) {
    const int score = summary.score;
    StudioScoreCardState state;
    state.title = vaelText("Protection Score", "Koruma Skoru", language);
    state.scoreText = fmt::format("{}/100", score);
    state.scoreColor = protectionScoreColor(score);
    // The bar has no red step.
    state.barColor = score < 80 ? VaelGlassTokens::warning : VaelGlassTokens::success;
    // The bar's fraction is held within 0 to 1, and the divisor is a double because whole-number
    // division would give 0 for a score under 100; 87 becomes 0.87.
    state.barFraction = std::clamp(score, 0, 100) / 100.0;
    // Signed on purpose: when more is stored than the logical size, say 1200 bytes for 1000, the
    // result is -200 and the savings line is left out.
    const std::int64_t saved = summary.totalLogicalBytes - summary.totalStoredBytes;
    if (saved >= 1) {
        const std::string bytes = VaelByteFormatter::format(saved, language);
        state.savingsLine = vaelText("Saved " + bytes + " via FastCDC", "FastCDC " + bytes + " tasarruf", language);
    }
    return state;
}

std::vector<StudioToastState> studioToastStates(const BackupStudioViewModel& viewModel) {
    std::vector<StudioToastState> states;
    for (const BackupStudioViewModel::Toast& toast : viewModel.toasts()) {
        std::optional<std::string> dismissTitle;
        // A success gets no title here, which is how the state says that it has no close button.
        if (toast.isError || toast.isWarning) dismissTitle = vaelText("Dismiss", "Kapat", viewModel.language());
        // A warning wears the failure's triangle in amber: neither the tick nor the red of a failure.
        states.push_back({toast.id, toast.message, toast.isError,
                          std::string(toast.isError || toast.isWarning ? kErrorSymbol : kSuccessSymbol),
                          toast.isError     ? VaelGlassTokens::danger
                          : toast.isWarning ? VaelGlassTokens::warning
                                            : VaelGlassTokens::success,
                          std::move(dismissTitle)});
    }
    return states;
}

std::optional<StudioToastState> studioToastState(const BackupStudioViewModel& viewModel) {
    std::vector<StudioToastState> states = studioToastStates(viewModel);
    if (states.empty()) return std::nullopt;
    // The list runs oldest first, so the last entry is the newest. back() gives a reference, and
    // without the move the strings would be copied out of a vector that is about to be destroyed.
    return std::move(states.back());
}

std::string phaseLabel(BackupPhase phase, VaelLanguage language) {
    // There is no default, so a compiler can warn about a phase that has no label; a value outside
    // the enum falls out of the switch and gives an empty string.
    switch (phase) {
        case BackupPhase::preparing: return vaelText("Preparing vault…", "Kasa hazırlanıyor…", language);
        case BackupPhase::scanning: return vaelText("Scanning changes…", "Değişiklikler taranıyor…", language);
        case BackupPhase::chunkingAndStoring:
            return vaelText("Deduplicating & encrypting…", "Tekilleştiriliyor & şifreleniyor…", language);
        case BackupPhase::writingManifest:
            return vaelText("Sealing snapshot manifest…", "Anlık görüntü mühürleniyor…", language);
        case BackupPhase::verifying:
            return vaelText("Cryptographic verification…", "Kriptografik doğrulama…", language);
        case BackupPhase::pruning: return vaelText("Pruning orphan chunks…", "Yetim bloklar temizleniyor…", language);
        case BackupPhase::restoring:
            return vaelText("SHA-256 verified restore…", "SHA-256 doğrulamalı geri yükleme…", language);
        case BackupPhase::completed: return vaelText("Completed", "Tamamlandı", language);
        case BackupPhase::mirroring: return vaelText("Mirroring files…", "Dosyalar aynalanıyor…", language);
        case BackupPhase::replicating:
            return vaelText("Copying sealed chunks to the 3-2-1 copy…", "Mühürlü bloklar 3-2-1 kopyasına aktarılıyor…",
                            language);
    }
    return {};
}

namespace {

// What an operation counts in its records in each phase, and whether its share done is that of
// the bytes it reports.
struct PhaseCount {
    std::string_view en;
    std::string_view tr;
    bool fractionOfBytes = false;
};

// A unit named by the operation wins over the phase. With the files unit, a verifying phase counts
// "files" and shows bytes; with phaseDefault it leaves the first switch and counts "checked"
// without them.
PhaseCount phaseCount(BackupPhase phase, BackupProgressUnit unit) {
    switch (unit) {
        case BackupProgressUnit::files: return {"files", "dosya", true};
        case BackupProgressUnit::snapshots: return {"snapshots read", "görüntü okundu"};
        case BackupProgressUnit::chunks: return {"chunks checked", "blok denetlendi", true};
        case BackupProgressUnit::phaseDefault: break;
    }
    switch (phase) {
        case BackupPhase::chunkingAndStoring:
        case BackupPhase::restoring: return {"files", "dosya", true};
        case BackupPhase::replicating: return {"chunks", "blok", true};
        case BackupPhase::verifying: return {"checked", "denetlendi"};
        case BackupPhase::pruning: return {"items", "öğe"};
        // The phases not named above count files, but without claiming that their percent is a
        // share of bytes.
        default: return {"files", "dosya"};
    }
}

// A rate as the banner shows it; nothing for one that is not above 0.
std::optional<std::string> rateText(double bytesPerSecond, VaelLanguage language) {
    // The test is written as !(x > 0) so that a NaN is refused as well. The upper bound protects
    // the cast below, which is undefined for a value that does not fit: the largest int64 rounds
    // up to 2^63 as a double, the first value too big, hence >= and not >.
    if (!(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond) ||
        bytesPerSecond >= double(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return VaelByteFormatter::format(static_cast<std::int64_t>(bytesPerSecond), language) + "/s";
}

}  // namespace

std::int64_t roundedPercent(double fraction) {
    const double percent = fraction * 100;
    // Tested after the multiplication, so a finite fraction whose product overflows to infinity
    // also gives 0.
    if (!std::isfinite(percent)) return 0;
    // 0.125 becomes 12.5 and then 13; -0.125 becomes -13.
    return static_cast<std::int64_t>(std::round(percent));
}

std::optional<StudioProgressBannerState> studioProgressBannerState(
    const LiveBackupProgressState& progress, VaelLanguage language,
    std::optional<std::chrono::steady_clock::time_point> now) {
    if (!progress.isActive()) return std::nullopt;
    StudioProgressBannerState state;
    state.isPaused = progress.isPaused();
    // What has completed can no longer be paused or stopped: it says so with a tick, not a spinner.
    const bool completed = !state.isPaused && progress.phase() == BackupPhase::completed;
    // Being paused takes precedence over the phase: `completed` is false while paused, so a paused
    // operation keeps the pause symbol, the warning colour and its controls even if its phase
    // reads completed.
    state.statusSymbolName = state.isPaused ? std::string(kPauseSymbol)
                             : completed    ? std::string(kSuccessSymbol)
                                            : std::string();
    state.statusColor = completed ? VaelGlassTokens::success : VaelGlassTokens::warning;
    state.showsControls = !completed;
    state.title =
        progress.activePlanName() + " · " +
        (state.isPaused ? vaelText("Paused", "Duraklatıldı", language) : phaseLabel(progress.phase(), language));
    if (!state.isPaused) {
        // What is read and what is stored have rates of their own: deduplication spares writes,
        // and a bandwidth cap holds back only those.
        const std::optional<std::string> read = rateText(progress.bytesPerSecond(), language);
        const std::optional<std::string> stored = rateText(progress.storedBytesPerSecond(), language);
        // Either rate can be missing. Both are shown with their words, a stored rate alone keeps
        // its word, and a read rate alone stands bare; when neither exists, `read` is empty and so
        // is the speed.
        if (read && stored)
            state.speed = vaelText(*read + " read · " + *stored + " stored", *read + " okuma · " + *stored + " yazma",
                                   language);
        else if (stored)
            state.speed = vaelText(*stored + " stored", *stored + " yazma", language);
        else
            state.speed = read;
    }
    // Rounding comes first, so the formatter is handed a whole number: a fraction of 0.426 reaches
    // it as 43.
    state.percent = VaelByteFormatter::formatPercent(double(roundedPercent(progress.fractionCompleted())), language);
    // Clamping alone would let a NaN through, since its comparisons are all false, so a fraction
    // that is not finite is replaced with 0 first.
    state.fraction = std::isfinite(progress.fractionCompleted()) ? std::clamp(progress.fractionCompleted(), 0.0, 1.0) : 0;
    state.pauseButtonTitle =
        state.isPaused ? vaelText("Resume", "Devam Et", language) : vaelText("Pause", "Duraklat", language);
    state.stopButtonTitle = vaelText("Stop", "Durdur", language);
    state.currentFile = progress.currentFile().empty() ? "…" : progress.currentFile();
    // Replaces the file name and must come before the time is added below, or the note would wipe
    // the time out. A stalled operation without a note keeps showing its file.
    if (progress.isStalled() && progress.stallNote()) state.currentFile = *progress.stallNote();
    // Both times are needed: a caller that passes no `now` gets neither the time nor `countsTime`,
    // and so no reason to redraw each second.
    if (const auto& since = progress.statusSince(); since && now) {
        state.countsTime = true;
        // The empty braces are a zero duration, so a `now` taken slightly before the step's start
        // counts as no time instead of a negative one.
        state.currentFile += " · " + VaelByteFormatter::formatDuration(
                                         std::chrono::duration<double>(std::max(*now - *since, {})).count());
    }
    if (progress.totalFiles() >= 1) {
        // The file totals count whatever the unit names, not just files: a replicating phase with
        // its default unit and 3 of 10 handled gives "3/10 chunks". The bytes follow when the
        // unit's share is one of bytes and a byte total is known.
        const PhaseCount count = phaseCount(progress.phase(), progress.countedUnit());
        state.fileCount = fmt::format("{}/{} {}", progress.filesProcessed(), progress.totalFiles(),
                                      vaelText(count.en, count.tr, language));
        // The percent is the share of these bytes: shown beside it, the two agree.
        if (count.fractionOfBytes && progress.totalBytes() >= 1)
            *state.fileCount += vaelText(" · " + VaelByteFormatter::format(progress.bytesProcessed()) + " of " +
                                             VaelByteFormatter::format(progress.totalBytes()),
                                         " · " + VaelByteFormatter::format(progress.bytesProcessed()) + " / " +
                                             VaelByteFormatter::format(progress.totalBytes()),
                                         language);
        // What a run stored of them, apart from what it read.
        if (progress.phase() == BackupPhase::chunkingAndStoring && progress.newlyWrittenBytes() >= 1)
            *state.fileCount += vaelText(" · " + VaelByteFormatter::format(progress.newlyWrittenBytes()) + " stored",
                                         " · " + VaelByteFormatter::format(progress.newlyWrittenBytes()) + " yazıldı",
                                         language);
    }
    return state;
}

// The key is placed in the state unchanged, as readable text, so whatever holds or compares the
// state holds the key too. `copied` changes just the text of the copy button.
StudioRecoveryKeyState studioRecoveryKeyState(const std::string& recoveryKey, bool copied, VaelLanguage language) {
    // A string_view cannot be joined to a string with + here, so the name is turned into a string
    // first.
    const std::string manager(suitePasswordManagerName);
    return {std::string(kRecoveryKeySymbol),
            vaelText("256-Bit Vault Recovery Key", "256-Bit Kasa Kurtarma Anahtarı", language),
            vaelText("Save this key offline (or in " + manager +
                         "). If you ever forget your vault passphrase, this 256-bit recovery key unwraps the encrypted "
                         "master key without data loss.",
                     "Bu anahtarı çevrimdışı (veya " + manager +
                         " içinde) saklayın. Kasa parolanızı unutursanız, bu 256-bit kurtarma anahtarı verilerinizi "
                         "kayıpsız geri açar.",
                     language),
            recoveryKey,
            {copied ? vaelText("Copied (Concealed)", "Kopyalandı (Gizli)", language)
                    : vaelText("Copy Key", "Anahtarı Kopyala", language),
             std::string(kCopySymbol)},
            vaelText("I Saved It", "Kaydettim", language)};
}

std::string statusItemTitle(bool isActive, double fractionCompleted) {
    // Checked here although roundedPercent copes with such values: it would turn them into 0, and
    // the tray would claim " 0%" instead of staying empty.
    if (!isActive || !std::isfinite(fractionCompleted)) return {};
    // The leading space is part of the title, and the number is rounded as in the banner, so 0.42
    // gives " 42%".
    return fmt::format(" {}%", roundedPercent(fractionCompleted));
}

// Two sheets follow a flag and two follow an optional that holds the data they are about, so those
// two stay requested for as long as the key or the plan is set.
bool isSheetRequested(const BackupStudioViewModel& viewModel, StudioSheet sheet) {
    switch (sheet) {
    case StudioSheet::planEditor: return viewModel.isPresentingPlanEditor();
    case StudioSheet::recoveryKey: return viewModel.newlyCreatedRecoveryKey().has_value();
    case StudioSheet::adoptVault: return viewModel.isPresentingAdoptVault();
    case StudioSheet::rekeyPassphrase: return viewModel.rekeyTargetPlan().has_value();
    }
    return false;
}

std::optional<StudioSheet> studioRequestedSheet(const BackupStudioViewModel& viewModel) {
    // The order decides when several are requested: with the plan editor and the recovery key both
    // asked for, the editor is returned, and the key's turn comes once the editor is no longer
    // requested. A sheet added to the enum has to be added here too, or this function will not
    // return it.
    for (const StudioSheet sheet :
         {StudioSheet::planEditor, StudioSheet::recoveryKey, StudioSheet::adoptVault, StudioSheet::rekeyPassphrase})
        if (isSheetRequested(viewModel, sheet)) return sheet;
    return std::nullopt;
}

std::string studioKeepsRunningInTrayText(VaelLanguage language) {
    return vaelText("Backup continues safely in the tray.", "Yedekleme sistem tepsisinde güvenle devam ediyor.",
                    language);
}

const std::vector<std::string>& allStudioSymbolNames() {
    // Built by the first call and kept until the program ends, so the returned reference stays
    // valid. The language initialises a local static once, even when threads arrive together.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const BackupStudioTab tab : allBackupStudioTabs) all.emplace_back(symbolName(tab));
        // These are the constants from the top of the namespace, listed by hand: a new one has to
        // be added here as well, or the icon table will not learn of it.
        for (const std::string_view name : {kPauseSymbol, kErrorSymbol, kSuccessSymbol, kOpenVaultSymbol, kNewPlanSymbol,
                                            kBackUpNowSymbol, kRecoveryKeySymbol, kCopySymbol})
            all.emplace_back(name);
        // Names are appended without looking for duplicates, so one that a tab and the popover
        // share would appear twice.
        for (const std::string& name : popoverAndSettingsSymbolNames()) all.push_back(name);
        return all;
    }();
    return names;
}

}  // namespace vael
