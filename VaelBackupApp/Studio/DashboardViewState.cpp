/*
 * Turns plans, the health summary, run history and throughput samples into plain state structs for
 * the dashboard, with texts already in the requested language and symbols and colours already
 * chosen. The current time comes in as an argument, so relative dates depend on what the caller
 * passes. A plan's last-run line is built in layers: planLastRunShown picks what to say,
 * planCardLastRun adds a prefix or fallback, and planLastRunDetail appends the summary of the
 * matching history record. That same record supplies the plan's warnings. The date formatters are
 * kept per thread and reused between calls.
 */
#include "VaelBackupApp/Studio/DashboardViewState.hpp"

#include "VaelBackupApp/Studio/StudioDates.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"

#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupCore/Plans/BackupDestination.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelBackupCore/Plans/BackupPlanOptions.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

namespace vael {
namespace {

using studio::accent;

// These symbol names are listed a second time, by hand, in dashboardSymbolNames at the end. A
// constant added here has to be added there too, or that list no longer covers what the states can
// name.
constexpr std::string_view kTipSymbol = "lightbulb.fill";
constexpr std::string_view kHealthyTipSymbol = "checkmark.shield.fill";
constexpr std::string_view kAccessSymbol = "lock.shield.fill";
constexpr std::string_view kAddPlanSymbol = "plus.circle.fill";
constexpr std::string_view kDemoSymbol = "sparkles";
constexpr std::string_view kPlansTileSymbol = "lock.shield.fill";
constexpr std::string_view kDataTileSymbol = "doc.on.doc.fill";
constexpr std::string_view kFootprintTileSymbol = "cylinder.split.1x2.fill";
constexpr std::string_view kDrivesTileSymbol = "externaldrive.fill";
constexpr std::string_view kThroughputSymbol = "waveform.path.ecg";
constexpr std::string_view kOnboardingSymbol = "externaldrive.badge.timemachine";
constexpr std::string_view kCreatePlanSymbol = "plus";
constexpr std::string_view kEncryptionSymbol = "lock.fill";
constexpr std::string_view kRestoreSymbol = "clock.arrow.circlepath";
constexpr std::string_view kRunSymbol = "play.fill";
constexpr std::string_view kHistorySymbol = "list.bullet.rectangle.portrait";
constexpr std::string_view kSucceededSymbol = "checkmark.circle.fill";
constexpr std::string_view kFailedSymbol = "xmark.octagon.fill";
constexpr std::string_view kWarningSymbol = "exclamationmark.triangle.fill";

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Without an ID this is the process's default ICU locale, which need not match the language of the
// surrounding text. The row builders here therefore fill in studioLocaleID(language) before they
// ask for a date.
icu::Locale localeFor(const std::optional<std::string>& localeID) {
    return localeID ? icu::Locale(localeID->c_str()) : icu::Locale::getDefault();
}

// UDate is a double counting milliseconds from the Unix epoch, so this holds only while Date's
// clock counts from the same epoch. Anything finer than a millisecond is cut off.
UDate icuDate(Date date) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

}  // namespace

// The score's colour comes from protectionScoreColor, while the tip's symbol and colour follow the
// threshold further down. The two are decided separately, so changing one does not move the other.
DashboardHeroState dashboardHeroState(const BackupHealthSummary& summary, std::size_t localSnapshotCount,
                                      VaelLanguage language) {
    DashboardHeroState s;
    s.scoreText = std::to_string(summary.score);
    s.scoreSuffix = "/100";
    s.scoreColor = protectionScoreColor(summary.score);
    // Dividing by 100.0 keeps the fraction: a score of 85 gives 0.85. Only the arc is clamped; the
    // text above shows the score as it was given.
    s.arcFraction = std::clamp(summary.score / 100.0, 0.0, 1.0);
    s.title = vaelText("Linux Backup Protection Score", "Linux Yedekleme Koruma Skoru", language);
    // With no local snapshots the badge stays unset instead of reading zero.
    if (localSnapshotCount > 0) s.snapshotBadge = "btrfs · " + std::to_string(localSnapshotCount);
    const std::vector<std::string>& tips = language == VaelLanguage::tr ? summary.advisorTipsTR : summary.advisorTipsEN;
    // The first three tips are taken in the summary's own order, so whoever fills the summary
    // decides which are seen. The min keeps the end iterator inside the list when there are fewer.
    s.tips.assign(tips.begin(), tips.begin() + std::ptrdiff_t(std::min<std::size_t>(tips.size(), 3)));
    // The boundary belongs to the healthy side: 85 gets the shield in the success colour, 84 the
    // light bulb in the warning colour.
    const bool healthy = summary.score >= 85;
    s.tipSymbolName = std::string(healthy ? kHealthyTipSymbol : kTipSymbol);
    s.tipColor = healthy ? VaelGlassTokens::success : VaelGlassTokens::warning;
    s.addPlan = {vaelText("Add Plan", "Plan Ekle", language), std::string(kAddPlanSymbol)};
    s.demoVault = {vaelText("Instant Demo Vault", "Anlık Demo Kasa", language), std::string(kDemoSymbol)};
    return s;
}

std::optional<DashboardAccessBannerState> dashboardAccessBanner(bool hasFullDiskAccess, VaelLanguage language) {
    // An empty result means that no banner is to be shown.
    if (hasFullDiskAccess) return std::nullopt;
    // There is no permission to grant in a settings pane: what reads the folder is the user's own
    // right, so the banner says what to change rather than offering a button.
    return DashboardAccessBannerState{
        std::string(kAccessSymbol),
        vaelText("VaelBackup Cannot Read Your Home Folder", "VaelBackup Ev Klasörünüzü Okuyamıyor", language),
        vaelText("Backups would miss the files in it. Run VaelBackup as the user who owns them or, inside a sandbox "
                 "such as Flatpak, allow it the home folder.",
                 "Yedekler buradaki dosyaları atlar. VaelBackup'ı bu dosyaların sahibi olan kullanıcıyla çalıştırın "
                 "ya da Flatpak gibi bir korumalı alanda ev klasörüne izin verin.",
                 language)};
}

std::string dashboardSavingsSubtitle(double percent, VaelLanguage language) {
    const std::string shown = savingsPercentText(percent, language);
    return vaelText(shown + " saved in the latest snapshots", "Son görüntülerde " + shown + " tasarruf", language);
}

// Enabled plans are counted here from the list, but the encrypted count and the byte totals come
// from the summary. Both arguments must describe the same set of plans, or the figures within one
// tile disagree.
std::vector<DashboardTileState> dashboardTiles(const BackupHealthSummary& summary, const std::vector<BackupPlan>& plans,
                                               std::size_t externalVolumeCount, std::size_t smartReportCount,
                                               VaelLanguage language) {
    // Switched-off plans stay in the second figure: three plans with one switched off read "2 /
    // 3".
    const auto enabled = std::count_if(plans.begin(), plans.end(), [](const BackupPlan& p) { return p.isEnabled; });
    return {
        {vaelText("Active Plans", "Aktif Planlar", language), fmt::format("{} / {}", enabled, plans.size()),
         std::to_string(summary.encryptedPlansCount) + vaelText(" AES-256 encrypted", " AES-256 şifreli", language),
         std::string(kPlansTileSymbol), accent()},
        {vaelText("Protected Data", "Korunan Veri", language), VaelByteFormatter::format(summary.totalLogicalBytes, language),
         vaelText("Logical file size", "Mantıksal dosya hacmi", language), std::string(kDataTileSymbol),
         VaelColor::white(1)},
        {vaelText("Vault Footprint", "Kasa Boyutu", language), VaelByteFormatter::format(summary.totalStoredBytes, language),
         dashboardSavingsSubtitle(summary.dedupSavingsPercent(), language), std::string(kFootprintTileSymbol),
         VaelGlassTokens::success},
        {vaelText("External Drives", "Harici Diskler", language), std::to_string(externalVolumeCount),
         vaelCount(std::int64_t(smartReportCount), {"NVMe SMART sensor", "NVMe SMART sensors", "NVMe SMART sensörü"},
                   language),
         std::string(kDrivesTileSymbol), VaelGlassTokens::warning},
    };
}

DashboardThroughputCardState dashboardThroughputCardState(bool isOpen, VaelLanguage language) {
    return {std::string(kThroughputSymbol),
            vaelText("Live Throughput Graph", "Canlı Aktarım Hızı Grafiği", language),
            isOpen};
}

// Maps the values to evenly spaced points from left to right. The y axis grows downwards, so
// larger values get a smaller y, and 4 units are kept free above and below so that the line is not
// drawn on the edge.
std::vector<SparklinePoint> SparklineVectorShape::path(const SparklineRect& rect) const {
    // One value would make the step below a division by zero, and no values would wrap the
    // unsigned size. The negated comparison also turns away a maxValue that is not a number, which
    // "maxValue <= 0" would let through.
    if (values.size() < 2 || !(maxValue > 0)) return {};
    // There is one gap fewer than there are values: five values across a width of 100 are 25
    // apart, and the last lands at 100.
    const double step = rect.width / double(values.size() - 1);
    const double bottom = rect.y + rect.height;
    std::vector<SparklinePoint> points;
    points.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double r = values[i] / maxValue;
        // A value that is not a number falls to the bottom line, as 0 does.
        const double n = r > 1 ? 1 : (r >= 0 ? r : 0);
        // With y 0 and height 48, a full value gives 48 - 40 - 4 = 4, and zero gives 48 - 0 - 4 =
        // 44.
        points.push_back({step * double(i), bottom - (rect.height - 8) * n - 4});
    }
    return points;
}

// Builds the graph of the read rate and, when there is usable data for it, a second line for the
// stored rate. Both shapes are divided by one common scale, so their heights can be compared
// directly.
ThroughputSparklineState throughputSparklineState(const std::vector<double>& samplesMBps, VaelLanguage language,
                                                  const std::vector<double>& storedSamplesMBps) {
    ThroughputSparklineState s;
    // A line needs two samples. Until then only the hint text is set, and the rates, peak and
    // shapes keep their defaults.
    if (samplesMBps.size() < 2) {
        s.emptyText =
            vaelText("Start a backup or restore to stream live MB/s throughput here.",
                     "Canlı MB/sn aktarım hızını görmek için bir yedekleme veya geri yükleme başlatın.", language);
        return s;
    }
    // The stored series counts only when it pairs up sample for sample with the read series and
    // has at least one value above zero. A series of zeros would otherwise draw a flat second line
    // and relabel the first rate as "read".
    const bool stores = storedSamplesMBps.size() == samplesMBps.size() &&
                        std::any_of(storedSamplesMBps.begin(), storedSamplesMBps.end(), [](double v) { return v > 0; });
    // Comparisons with NaN are false, so a NaN later in the series is passed over. A NaN in first
    // place stays as the peak, which the scale below has to catch.
    double peak = samplesMBps.front();
    for (const double sample : samplesMBps)
        if (sample > peak) peak = sample;
    // The stored rate can exceed the read rate; leaving it out of the peak would flatten that line
    // against the top.
    if (stores)
        for (const double sample : storedSamplesMBps)
            if (sample > peak) peak = sample;
    // The floor of 1 keeps tiny rates from filling the graph: samples of 0.2 and 0.4 are drawn at
    // 20 and 40 percent of the height, and the peak text then names 1, not 0.4. NaN needs its own
    // test because std::max(NaN, 1.0) returns NaN.
    const double scale = std::isnan(peak) ? 1.0 : std::max(peak, 1.0);
    const std::string current = VaelByteFormatter::formatDecimal(samplesMBps.back(), 1, language) + " MB/s";
    s.currentRate = stores ? vaelText(current + " read", current + " okuma", language) : current;
    const std::string scaleText = VaelByteFormatter::formatDecimal(scale, 1, language);
    s.peak = vaelText("Peak: " + scaleText + " MB/s", "Zirve: " + scaleText + " MB/s", language);
    s.shape = {samplesMBps, scale};
    if (stores) {
        const std::string stored = VaelByteFormatter::formatDecimal(storedSamplesMBps.back(), 1, language) + " MB/s";
        s.storedRate = vaelText(stored + " stored", stored + " yazma", language);
        s.storedShape = SparklineVectorShape{storedSamplesMBps, scale};
    }
    return s;
}

DashboardOnboardingState dashboardOnboardingState(VaelLanguage language) {
    return {
        std::string(kOnboardingSymbol),
        vaelText("Zero-Knowledge Encrypted Backups for Linux", "Linux İçin Sıfır-Bilgi Şifreli Yedekleme", language),
        vaelText("Back up to external SSDs, NAS folders, AWS S3, Cloudflare R2, or SFTP with FastCDC deduplication, "
                 "smart developer exclusions, and SHA-256 verified Time-Travel restore.",
                 "Harici SSD, NAS klasörü, AWS S3, Cloudflare R2 veya SFTP hedeflerine FastCDC tekilleştirme, akıllı "
                 "geliştirici hariç tutma ve SHA-256 doğrulamalı Zaman Yolculuğu ile yedekleyin.",
                 language),
        {vaelText("Create First Plan", "İlk Planı Oluştur", language), std::string(kCreatePlanSymbol)},
        {vaelText("Try Instant Demo Vault", "Anlık Demo Kasayı Dene", language), std::string(kDemoSymbol)}};
}

// Builds one row per plan, in the order of the list. The circumstance callback may give a line
// that takes the place of the plan's last run, and it may be left empty.
DashboardPlansState dashboardPlansState(
    const std::vector<BackupPlan>& plans, Date now, VaelLanguage language, const std::optional<std::string>& localeID,
    const std::function<std::optional<PlanLastRunLine>(const BackupPlan&)>& circumstance) {
    DashboardPlansState s;
    s.heading = vaelText("Backup Plans", "Yedekleme Planları", language);
    for (const BackupPlan& plan : plans) {
        DashboardPlanRow row;
        row.planID = plan.id;
        row.name = planNameAsShown(plan, plans);
        row.destinationSymbol = std::string(symbolName(plan.destination.kind));
        if (plan.isEncryptedVault()) row.encryptionBadge = "AES-256";
        row.scheduleLabel = label(plan.schedule, language);
        row.nextRunText = planNextRunText(plan, now, language);
        row.detailLine = vaelCount(std::int64_t(plan.sourcePaths.size()), {"source", "sources", "kaynak"}, language) +
                         " • " + plan.destination.summaryText();
        // A plan that has neither run nor been given a stored snapshot shows no size at all,
        // rather than zero bytes.
        if (plan.lastRunAt || plan.lastStoredAt)
            row.storedBytesText = VaelByteFormatter::format(plan.lastStoredBytes, language);
        // Calling an empty std::function throws, hence the test before the call. The row's own
        // default colour goes in as the usual one and stays in place when there is no line to
        // show.
        if (const auto line = planLastRunShown(plan, now, language, localeID,
                                               circumstance ? circumstance(plan) : std::nullopt, row.lastRunColor)) {
            row.lastRunText = line->text;
            row.lastRunColor = line->color;
        }
        row.restore = {vaelText("Restore", "Geri Yükle", language), std::string(kRestoreSymbol)};
        row.run = {vaelText("Run", "Çalıştır", language), std::string(kRunSymbol)};
        s.rows.push_back(std::move(row));
    }
    return s;
}

// Picks the line by precedence: a given circumstance, then the newest snapshot of a plan that has
// not run, then nothing, then the last run with its status. An empty result leaves the wording for
// "never run" to the caller.
std::optional<PlanLastRunLine> planLastRunShown(const BackupPlan& plan, Date now, VaelLanguage language,
                                                const std::optional<std::string>& localeID,
                                                const std::optional<PlanLastRunLine>& circumstance, VaelColor usualColor) {
    if (circumstance) return *circumstance;
    const std::string locale = localeID.value_or(studioLocaleID(language));
    // A plan made for a vault that already held snapshots has not run: the newest snapshot is
    // named as what it is, not as a run of the plan.
    if (!plan.lastRunAt && plan.lastStoredAt)
        return PlanLastRunLine{vaelText("Not run yet · newest snapshot ", "Henüz çalışmadı · en yeni görüntü ", language) +
                                   dashboardRelativeDate(*plan.lastStoredAt, now, locale),
                               usualColor};
    // The snapshot case must be tested before this one, since it also has no last run and would
    // end here without a line.
    if (!plan.lastRunAt) return std::nullopt;
    return planLastRunLine(plan.lastRunStatus, dashboardRelativeDate(*plan.lastRunAt, now, locale), usualColor,
                           language);
}

// Unlike planLastRunShown, this always gives a line: a plan with nothing to tell reads "Not run
// yet" in the muted colour. The "Last run" prefix is added only to a real run, so the
// newest-snapshot line, whose plan has no lastRunAt, stays as it is.
PlanLastRunLine planCardLastRun(const BackupPlan& plan, Date now, VaelLanguage language,
                                const std::optional<std::string>& localeID,
                                const std::optional<PlanLastRunLine>& circumstance) {
    std::optional<PlanLastRunLine> shown =
        planLastRunShown(plan, now, language, localeID, circumstance, VaelGlassTokens::textSecondary);
    if (!shown) return {vaelText("Not run yet", "Henüz çalışmadı", language), VaelGlassTokens::textMuted};
    // What stands in the run's place says itself.
    if (!circumstance && plan.lastRunAt) shown->text = vaelText("Last run: ", "Son çalışma: ", language) + shown->text;
    return *shown;
}

namespace {

// The history is newest first: the plan's newest record is its last run's, unless the history was
// cleared since.
const BackupRunHistoryRecord* lastRunRecord(const BackupPlan& plan,
                                            const std::vector<BackupRunHistoryRecord>& history) {
    // The result points into the history vector, so it is valid only while that vector is left
    // unchanged.
    if (!plan.lastRunAt) return nullptr;
    // Restores are recorded under the plan's ID as well but are not runs of the plan, so a restore
    // made after the last backup must not be mistaken for it.
    const auto record = std::find_if(history.begin(), history.end(),
                                     [&](const BackupRunHistoryRecord& r) { return r.planID == plan.id && !r.isRestore; });
    // A differing status shows that the record belongs to another run. If the plan's last run
    // failed but the newest record found says succeeded, no record is returned, and no foreign
    // summary or warnings are shown.
    return record != history.end() && record->status == plan.lastRunStatus ? &*record : nullptr;
}

std::string warningsCounted(std::int64_t count, VaelLanguage language) {
    // Turkish keeps the noun in the singular after a number, so only the English text varies: "1
    // warning", but "0 warnings" and "2 warnings".
    return vaelText(fmt::format("{} warning{}", count, count == 1 ? "" : "s"), fmt::format("{} uyarı", count),
                    language);
}

}  // namespace

// Extends the card's line with the run's summary, as in "Last run: … · summary". The colour is
// kept from the card.
PlanLastRunLine planLastRunDetail(const BackupPlan& plan, const std::vector<BackupRunHistoryRecord>& history, Date now,
                                  VaelLanguage language, const std::optional<std::string>& localeID,
                                  const std::optional<PlanLastRunLine>& circumstance) {
    const PlanLastRunLine shown = planCardLastRun(plan, now, language, localeID, circumstance);
    // The history describes the last run, so its summary must not be attached to a circumstance
    // shown in that run's place.
    if (circumstance) return shown;
    std::string text = shown.text;
    if (const BackupRunHistoryRecord* record = lastRunRecord(plan, history); record && !record->summaryMessage.empty())
        text += " · " + record->summaryMessage;
    return {std::move(text), shown.color};
}

// Makes a heading with the full count, then up to the given number of bullets, then a line for the
// rest. With three warnings named, a total of 10 and two to show, it reads "10 warnings:", two
// bullets and "… and 8 more".
std::optional<std::string> runWarningsExcerpt(const std::vector<std::string>& named, std::int64_t total,
                                              std::size_t shown, VaelLanguage language) {
    // Without any warning text there is no excerpt, even when the total is above zero.
    if (named.empty()) return std::nullopt;
    // The total may exceed the texts kept, but must not fall below them, or the heading would
    // count fewer warnings than are listed under it.
    total = std::max(total, std::int64_t(named.size()));
    const std::size_t listed = std::min(shown, named.size());
    // Warnings are sentences of their own: one a line.
    std::string text = warningsCounted(total, language) + ":";
    for (std::size_t i = 0; i < listed; ++i) text += "\n• " + named[i];
    if (const std::int64_t rest = total - std::int64_t(listed); rest > 0)
        text += vaelText(fmt::format("\n… and {} more", rest), fmt::format("\n… ve {} tane daha", rest), language);
    return text;
}

// Gives every warning kept in the record, one a line, without heading or bullets. The closing line
// counts only those the record has no text for: 50 texts and a count of 60 end in "… and 10 more".
std::optional<std::string> runWarningsList(const BackupRunHistoryRecord& record, VaelLanguage language) {
    if (record.warnings.empty()) return std::nullopt;
    std::string text;
    for (const std::string& warning : record.warnings) text += (text.empty() ? "" : "\n") + warning;
    // Both numbers are made signed first, so a count below the number of texts gives a negative
    // rest and no closing line, where unsigned arithmetic would wrap to a huge number.
    if (const std::int64_t rest = std::int64_t(record.warningCount) - std::int64_t(record.warnings.size()); rest > 0)
        text += vaelText(fmt::format("\n… and {} more", rest), fmt::format("\n… ve {} tane daha", rest), language);
    return text;
}

// Pairs the short excerpt with the full list, both from the same record so that they cannot
// describe different runs.
std::optional<PlanLastRunWarnings> planLastRunWarnings(const BackupPlan& plan,
                                                       const std::vector<BackupRunHistoryRecord>& history,
                                                       VaelLanguage language) {
    const BackupRunHistoryRecord* record = lastRunRecord(plan, history);
    if (!record) return std::nullopt;
    auto text = runWarningsExcerpt(record->warnings, record->warningCount, planPageWarningsShown, language);
    if (!text) return std::nullopt;
    // The list is empty only when the record has no warnings, and the excerpt has already returned
    // in that case; the fallback merely unwraps the optional.
    return PlanLastRunWarnings{std::move(*text), runWarningsList(*record, language).value_or("")};
}

std::string dashboardDurationText(const BackupRunHistoryRecord& record, VaelLanguage language) {
    // A tenth of a second only where there is one: a run of whole seconds reads "10s", not "10.0s".
    const double tenths = std::round(record.durationSeconds() * 10);
    // The test looks at the rounded tenths, not the raw duration: 9.96 s becomes 100 tenths and
    // reads "10s", while 12.34 s becomes 123 tenths and keeps one decimal.
    return VaelByteFormatter::formatDecimal(tenths / 10, std::fmod(tenths, 10) == 0 ? 0 : 1, language) + "s";
}

// Takes the rows from the front of the history without sorting them, so the list has to arrive
// newest first for the limit to drop the oldest.
DashboardHistoryState dashboardHistoryState(const std::vector<BackupRunHistoryRecord>& history, VaelLanguage language,
                                            const std::optional<std::string>& localeID,
                                            const std::optional<std::string>& timeZoneID) {
    DashboardHistoryState s;
    s.symbolName = std::string(kHistorySymbol);
    s.heading = vaelText("Recent Activity", "Son Yedekleme Geçmişi", language);
    // Export and clear are offered only when there is something to act on; the empty text below is
    // set in exactly the opposite case.
    s.showsActions = !history.empty();
    s.csvTitle = "CSV";
    s.jsonTitle = "JSON";
    s.clearTitle = vaelText("Clear", "Temizle", language);
    if (history.empty())
        s.emptyText = vaelText("No backup runs recorded yet.", "Henüz kayıtlı bir yedekleme çalışması yok.", language);
    const std::size_t shown = std::min(history.size(), dashboardHistoryRowLimit);
    for (std::size_t i = 0; i < shown; ++i) {
        const BackupRunHistoryRecord& record = history[i];
        DashboardHistoryRow row;
        row.id = record.id;
        row.planName = record.planName;
        row.summary = record.summaryMessage;
        // There is no default branch, so a status added to the enum needs a case here, or its row
        // keeps an unset symbol and the default colour.
        switch (record.status) {
            case BackupRunStatus::succeeded:
                row.statusSymbol = std::string(kSucceededSymbol);
                row.statusColor = VaelGlassTokens::success;
                break;
            case BackupRunStatus::failed:
                row.statusSymbol = std::string(kFailedSymbol);
                row.statusColor = VaelGlassTokens::danger;
                break;
            // A cancelled, refused or held run did not fail, but must not look like a completed
            // backup either, so these share the warning look.
            case BackupRunStatus::partialWarnings:
            case BackupRunStatus::cancelled:
            case BackupRunStatus::refused:
            case BackupRunStatus::held:
                row.statusSymbol = std::string(kWarningSymbol);
                row.statusColor = VaelGlassTokens::warning;
                break;
        }
        row.duration = dashboardDurationText(record, language);
        row.warnings = runWarningsList(record, language);
        row.finishedTime =
            dashboardClockTime(record.finishedAt, localeID.value_or(studioLocaleID(language)), timeZoneID);
        s.rows.push_back(std::move(row));
    }
    return s;
}

// Words the distance between two dates in the largest unit that fits, for past and future alike.
// Returns an empty string when ICU cannot build the formatter or format the text.
std::string dashboardRelativeDate(Date then, Date now, const std::optional<std::string>& localeID) {
    // Formatters are costly to build and every plan row asks on each tick.
    thread_local std::map<std::string, std::unique_ptr<icu::RelativeDateTimeFormatter>> formatters;
    const icu::Locale locale = localeFor(localeID);
    // The cache is keyed by the resolved locale name, so a missing ID and the default locale's own
    // ID share one entry. Being per thread, it needs no lock.
    auto found = formatters.find(locale.getName());
    if (found == formatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(locale, status);
        if (U_FAILURE(status)) formatter.reset();
        // A failed build is stored as null, so later calls for that locale return at once instead
        // of trying again.
        found = formatters.emplace(locale.getName(), std::move(formatter)).first;
    }
    if (!found->second) return {};
    icu::RelativeDateTimeFormatter& formatter = *found->second;

    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
    const long long elapsed = seconds < 0 ? -seconds : seconds;
    // A date still to come gives a negative difference. The sign is kept only in the direction,
    // because the formatter expects a positive quantity.
    const UDateDirection direction = seconds < 0 ? UDAT_DIRECTION_NEXT : UDAT_DIRECTION_LAST;
    struct Unit {
        long long seconds;
        UDateRelativeUnit unit;
    };
    // The order matters: the search takes the first unit that is not longer than the distance, so
    // the largest must come first. Months count as 30 days and years as 365, so 364 days is still
    // 12 months.
    static constexpr Unit units[] = {{365 * 86400LL, UDAT_RELATIVE_YEARS}, {30 * 86400LL, UDAT_RELATIVE_MONTHS},
                                     {7 * 86400LL, UDAT_RELATIVE_WEEKS},   {86400, UDAT_RELATIVE_DAYS},
                                     {3600, UDAT_RELATIVE_HOURS},          {60, UDAT_RELATIVE_MINUTES}};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    // The whole-number division below rounds down: 5400 seconds picks hours and gives 1, so a run
    // 90 minutes ago reads as one hour ago. Under 60 seconds in either direction no unit fits and
    // the text is "now".
    const auto chosen =
        std::find_if(std::begin(units), std::end(units), [&](const Unit& u) { return elapsed >= u.seconds; });
    if (chosen == std::end(units))
        formatter.format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    else
        formatter.format(double(elapsed / chosen->seconds), direction, chosen->unit, text, status);
    return U_FAILURE(status) ? std::string() : utf8(text);
}

std::string dashboardClockTime(Date date, const std::optional<std::string>& localeID,
                               const std::optional<std::string>& timeZoneID) {
    thread_local std::map<std::string, std::unique_ptr<icu::DateFormat>> formats;
    const icu::Locale locale = localeFor(localeID);
    // The zone is set on the cached format itself, so it has to be part of the key; otherwise two
    // zones in one locale would share a format and show each other's times.
    const std::string key = std::string(locale.getName()) + "|" + timeZoneID.value_or("");
    auto found = formats.find(key);
    if (found == formats.end()) {
        std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
        // adoptTimeZone takes ownership of the zone, so it is not freed here. Without an ID the
        // format keeps the default zone it was created with.
        if (format && timeZoneID)
            format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*timeZoneID)));
        found = formats.emplace(key, std::move(format)).first;
    }
    // ICU may give no format for the locale; the null is cached like any other entry, and the time
    // is left blank.
    if (!found->second) return {};
    icu::UnicodeString text;
    found->second->format(icuDate(date), text);
    return utf8(text);
}

// Collects the symbol names the dashboard can show, including one for each destination kind. The
// list is built once, on first use, and may hold duplicates: the access banner and the plans tile
// use the same name.
const std::vector<std::string>& dashboardSymbolNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const std::string_view name :
             {kTipSymbol, kHealthyTipSymbol, kAccessSymbol, kAddPlanSymbol, kDemoSymbol, kPlansTileSymbol,
              kDataTileSymbol, kFootprintTileSymbol, kDrivesTileSymbol, kThroughputSymbol, kOnboardingSymbol,
              kCreatePlanSymbol, kEncryptionSymbol, kRestoreSymbol, kRunSymbol, kHistorySymbol, kSucceededSymbol,
              kFailedSymbol, kWarningSymbol})
            all.emplace_back(name);
        for (const BackupDestinationKind kind : allBackupDestinationKinds) all.emplace_back(symbolName(kind));
        return all;
    }();
    return names;
}

}  // namespace vael
