#pragma once
// What the dashboard tab shows, as plain values: the health card with its score ring and tips, the
// home-folder access banner, the four metric tiles, the throughput card and its sparkline, the
// onboarding card, the quick plan rows and the recent-history card. Numbers inside texts are
// formatted without the locale (plain decimals, a point before fractions); dates follow the
// user's locale.

#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Plans/BackupRunHistoryRecord.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vael {

struct BackupHealthSummary;

// The health card: the score ring, the title with the local-snapshot badge, up to three tips and
// the two actions.
struct DashboardHeroState {
    std::string scoreText;    // "87"
    std::string scoreSuffix;  // "/100"
    VaelColor scoreColor;
    double arcFraction = 0;  // 0 to 1, the share of the ring the arc covers
    std::string title;
    std::optional<std::string> snapshotBadge;  // "btrfs · 3"
    std::vector<std::string> tips;
    std::string tipSymbolName;
    VaelColor tipColor;
    StudioButtonState addPlan;
    StudioButtonState demoVault;
    bool operator==(const DashboardHeroState&) const = default;
};
DashboardHeroState dashboardHeroState(const BackupHealthSummary& summary, std::size_t localSnapshotCount,
                                      VaelLanguage language);

struct DashboardAccessBannerState {
    std::string symbolName;
    std::string title;
    std::string explanation;
    bool operator==(const DashboardAccessBannerState&) const = default;
};
// Nothing once access is granted.
std::optional<DashboardAccessBannerState> dashboardAccessBanner(bool hasFullDiskAccess, VaelLanguage language);

struct DashboardTileState {
    std::string title;
    std::string value;
    std::string subtitle;
    std::string symbolName;
    VaelColor accent;
    bool operator==(const DashboardTileState&) const = default;
};
// Active plans, protected data, vault footprint, external drives; in that order.
std::vector<DashboardTileState> dashboardTiles(const BackupHealthSummary& summary, const std::vector<BackupPlan>& plans,
                                               std::size_t externalVolumeCount, std::size_t smartReportCount,
                                               VaelLanguage language);
// The savings over each plan's latest snapshot, which the footprint above is the stored size of:
// "75% saved in the latest snapshots", "Son görüntülerde %75 tasarruf".
std::string dashboardSavingsSubtitle(double percent, VaelLanguage language);

// The collapsible throughput card's label.
struct DashboardThroughputCardState {
    std::string symbolName;
    std::string title;
    bool isOpen = false;
    bool operator==(const DashboardThroughputCardState&) const = default;
};
DashboardThroughputCardState dashboardThroughputCardState(bool isOpen, VaelLanguage language);

struct SparklineRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
struct SparklinePoint {
    double x = 0;
    double y = 0;
    bool operator==(const SparklinePoint&) const = default;
};
// The throughput line: the first sample on the left edge, the last on the right, `maxValue` 4
// points below the top and 0 4 points above the bottom. x is measured from the shape's own
// origin, not from the rectangle's left edge.
struct SparklineVectorShape {
    std::vector<double> values;
    double maxValue = 1;
    // The points to join in order; none for fewer than two values or a maximum that is not above 0.
    std::vector<SparklinePoint> path(const SparklineRect& rect) const;
    bool operator==(const SparklineVectorShape&) const = default;
};

// The leaf under the open card: the empty text with fewer than two samples, else the two rates
// and the line. An operation that stores (a backup run) has a second line, of the rate stored,
// drawn on the same scale: the bandwidth cap and deduplication show in it, not in the rate read.
struct ThroughputSparklineState {
    std::optional<std::string> emptyText;
    std::string currentRate;  // "5.0 MB/s", or "5.0 MB/s read" beside a stored rate
    std::string peak;         // "Peak: 5.0 MB/s"
    SparklineVectorShape shape;
    std::optional<std::string> storedRate;  // "2.0 MB/s stored"
    std::optional<SparklineVectorShape> storedShape;
    bool operator==(const ThroughputSparklineState&) const = default;
};
// `storedSamplesMBps` holds a sample for each of `samplesMBps`, or none.
ThroughputSparklineState throughputSparklineState(const std::vector<double>& samplesMBps, VaelLanguage language,
                                                  const std::vector<double>& storedSamplesMBps = {});

struct DashboardOnboardingState {
    std::string symbolName;
    std::string title;
    std::string description;
    StudioButtonState createFirstPlan;
    StudioButtonState tryDemoVault;
    bool operator==(const DashboardOnboardingState&) const = default;
};
DashboardOnboardingState dashboardOnboardingState(VaelLanguage language);

struct DashboardPlanRow {
    Uuid planID;
    std::string name;
    std::string destinationSymbol;
    std::optional<std::string> encryptionBadge;  // "AES-256" for encrypted plans
    std::string scheduleLabel;
    std::string nextRunText;  // "Next: in 42 min"
    std::string detailLine;  // "2 sources • ~/Backups/Vault"
    // Only for a plan that has run; led by the outcome of a run that stored nothing.
    std::optional<std::string> lastRunText;
    VaelColor lastRunColor = VaelGlassTokens::textPrimary;
    std::optional<std::string> storedBytesText;
    StudioButtonState restore;
    StudioButtonState run;
    bool operator==(const DashboardPlanRow&) const = default;
};
struct DashboardPlansState {
    std::string heading;
    std::vector<DashboardPlanRow> rows;  // every plan, in order
    bool operator==(const DashboardPlansState&) const = default;
};
// Dates are in `localeID`, by default studioLocaleID(language). `circumstance` gives what a plan's row says in place of
// its last run (held by another process, damage in its vault, secrets missing), in its colour, when it says anything.
DashboardPlansState dashboardPlansState(
    const std::vector<BackupPlan>& plans, Date now, VaelLanguage language,
    const std::optional<std::string>& localeID = std::nullopt,
    const std::function<std::optional<PlanLastRunLine>(const BackupPlan&)>& circumstance = {});

// What a plan's dashboard row and its card in the plans list say of its last run, in one wording:
// the circumstance that stands in its place when there is one (held by another process, damage in
// its vault, secrets missing), as it is; else the time since the run, led by what happened when it
// stored nothing (planLastRunLine); nothing for a plan that never ran.
std::optional<PlanLastRunLine> planLastRunShown(const BackupPlan& plan, Date now, VaelLanguage language,
                                                const std::optional<std::string>& localeID,
                                                const std::optional<PlanLastRunLine>& circumstance,
                                                VaelColor usualColor = VaelGlassTokens::textPrimary);
// A card of the plans list: "Last run: " and the line above in the card's secondary colour, the
// circumstance as it is, or "Not run yet".
PlanLastRunLine planCardLastRun(const BackupPlan& plan, Date now, VaelLanguage language,
                                const std::optional<std::string>& localeID,
                                const std::optional<PlanLastRunLine>& circumstance);
// The plan page's line of its last run: the card's line, then what the run's history record says
// of it (its summary, or why it stored nothing) when it ran; a restore's record is no run's.
PlanLastRunLine planLastRunDetail(const BackupPlan& plan, const std::vector<BackupRunHistoryRecord>& history, Date now,
                                  VaelLanguage language, const std::optional<std::string>& localeID = std::nullopt,
                                  const std::optional<PlanLastRunLine>& circumstance = std::nullopt);

// A run's warnings by name: "3 warnings:" and a line for each of the `shown` first of `named`, then
// "… and 2 more" when `total` (the count of all) is more; nothing without warnings.
std::optional<std::string> runWarningsExcerpt(const std::vector<std::string>& named, std::int64_t total,
                                              std::size_t shown, VaelLanguage language);
// Every warning a history record names, one a line, and how many more the run had; nothing when
// it names none.
std::optional<std::string> runWarningsList(const BackupRunHistoryRecord& record, VaelLanguage language);

// The plan page's line under its last run: the first warnings of that run by name, all that its
// history record keeps in `list`; nothing when the run named none.
struct PlanLastRunWarnings {
    std::string text;
    std::string list;
    bool operator==(const PlanLastRunWarnings&) const = default;
};
inline constexpr std::size_t planPageWarningsShown = 3;
std::optional<PlanLastRunWarnings> planLastRunWarnings(const BackupPlan& plan,
                                                       const std::vector<BackupRunHistoryRecord>& history,
                                                       VaelLanguage language);

struct DashboardHistoryRow {
    Uuid id;
    std::string planName;
    std::string summary;
    std::string statusSymbol;
    VaelColor statusColor;
    std::string duration;  // "83.3s"
    std::string finishedTime;
    // The run's warnings by name (runWarningsList), shown over the row.
    std::optional<std::string> warnings;
    bool operator==(const DashboardHistoryRow&) const = default;
};
struct DashboardHistoryState {
    std::string symbolName;
    std::string heading;
    // The export and clear buttons, only while there is history.
    bool showsActions = false;
    std::string csvTitle;
    std::string jsonTitle;
    std::string clearTitle;
    std::optional<std::string> emptyText;
    std::vector<DashboardHistoryRow> rows;  // the newest records, at most dashboardHistoryRowLimit
    bool operator==(const DashboardHistoryState&) const = default;
};
inline constexpr std::size_t dashboardHistoryRowLimit = 8;
// Times are in `localeID`, by default studioLocaleID(language).
DashboardHistoryState dashboardHistoryState(const std::vector<BackupRunHistoryRecord>& history, VaelLanguage language,
                                            const std::optional<std::string>& localeID = std::nullopt,
                                            const std::optional<std::string>& timeZoneID = std::nullopt);

// The time since `then` in the words of the locale ("5 minutes ago", "5 dakika önce"); the
// process's locale by default.
std::string dashboardRelativeDate(Date then, Date now, const std::optional<std::string>& localeID = std::nullopt);
// The local clock time in the locale's short style ("3:04 PM", "15:04").
std::string dashboardClockTime(Date date, const std::optional<std::string>& localeID = std::nullopt,
                               const std::optional<std::string>& timeZoneID = std::nullopt);
// "%.1fs" of the run's seconds, never below 0.01.
std::string dashboardDurationText(const BackupRunHistoryRecord& record, VaelLanguage language = VaelLanguage::en);

// Every symbol name the states above can carry.
const std::vector<std::string>& dashboardSymbolNames();

}  // namespace vael
