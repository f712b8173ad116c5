#pragma once
// The vault sheets (adopt an existing vault, rotate or recover its passphrase, preview one file)
// and the Verify & Prune tab as plain values: the drafts and what their actions send, the
// refusals, the report lines and the tiles.

#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifyReport.hpp"
#include "VaelBackupCore/Maintenance/RestoreDrillReport.hpp"
#include "VaelBackupCore/Maintenance/RetentionPrunePlan.hpp"
#include "VaelBackupCore/Maintenance/RetentionPruneResult.hpp"
#include "VaelBackupCore/Maintenance/VaultSelfHealer.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Restore/SnapshotFilePreview.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vael {

// Adopting an existing vault. Everything typed stays across failures, method and kind switches;
// only the chosen unlock method's values are sent, exactly as typed.
struct AdoptVaultDraftState {
    std::string planName;
    BackupDestinationConfig destination;  // a local folder with the destination defaults
    bool useRecoveryKey = false;
    std::string passphrase;
    std::string recoveryKey;
    std::string newPassphrase;
    std::string remoteSecret;
    bool isWorking = false;
    std::optional<std::string> errorMessage;
    bool operator==(const AdoptVaultDraftState&) const = default;
};

struct AdoptVaultRequest {
    std::string planName;
    BackupDestinationConfig destination;
    std::string passphrase;
    std::string recoveryKey;
    std::string newPassphrase;
    std::string remoteSecret;
    bool operator==(const AdoptVaultRequest&) const = default;
};
// The adopt button: clears the error line, marks the draft working and gives what is sent.
AdoptVaultRequest beginAdopt(AdoptVaultDraftState& draft);
// Failure: the library's text in the error line; every typed value stays for a second try.
void adoptFailed(AdoptVaultDraftState& draft, std::string description);
void adoptSucceeded(AdoptVaultDraftState& draft);

// The location fields the adopt sheet shows for a kind, in order.
enum class VaultLocationField {
    localPath, browseButton, drivePicker, volumeSubpath, bucket, region, cloudflareAccountID, endpointURL,
    accessKeyID, remoteSecret, remotePath, remoteHost, remoteUsername
};
std::vector<VaultLocationField> vaultLocationFields(BackupDestinationKind kind, bool hasExternalVolumes);

// Rotating or recovering a passphrase.
struct RekeyDraftState {
    bool useRecoveryKey = false;
    std::string currentPassphrase;
    std::string recoveryKey;
    std::string newPassphrase;
    std::string confirmPassphrase;
    bool isWorking = false;
    std::optional<std::string> errorMessage;
    bool operator==(const RekeyDraftState&) const = default;
};
// Exactly one proof is present.
struct RekeyRequest {
    std::optional<std::string> currentPassphrase;
    std::optional<std::string> recoveryKey;
    std::string newPassphrase;
    bool operator==(const RekeyRequest&) const = default;
};
// The update button. An empty new passphrase, or a confirmation that is not canonically equal to
// it (case and blanks count), is refused in the error line and nothing is sent; otherwise the
// draft is marked working and the new field's own text is sent with the chosen proof.
std::optional<RekeyRequest> beginRekey(RekeyDraftState& draft, VaelLanguage language);
void rekeyFailed(RekeyDraftState& draft, std::string description);
void rekeySucceeded(RekeyDraftState& draft);
std::string rekeySubtitle(const std::string& planName, VaelLanguage language);

// The file preview.
// "<path> · <size> · SHA-256 ✓"; without the check mark for a file too large to have been read.
std::string previewDetailLine(const BackupFileRecord& record, const SnapshotFilePreview& preview);
std::string previewLinesText(std::int64_t lineCount, VaelLanguage language);
std::string previewTruncationNote(VaelLanguage language);
std::string previewImageFailureText(VaelLanguage language);
std::string previewBinaryHeading(std::int64_t totalBytes, VaelLanguage language);
std::string previewTooLargeText(std::int64_t totalBytes, std::int64_t maxPreviewBytes, VaelLanguage language);

// Durations as "<seconds with two decimals>s", whatever the process's locale.
std::string durationSecondsText(double seconds);
// The same with the decimal separator of the language a screen shows.
std::string durationSecondsText(double seconds, VaelLanguage language);

// What the tab says in place of its vault cards for a mirror plan, whose files are kept as they
// are in no vault: nothing to audit, drill, prune or analyse.
std::string mirrorKeepsNoVaultText(VaelLanguage language);
// Whether the tab's vault cards (audit, drill, prune, analytics) apply to the plan.
bool vaultCardsOffered(const BackupPlan* selectedPlan);

// The integrity audit.
enum class IntegrityAction { fastCheck, deepAudit, autoHeal };
// None without a plan or for a mirror; the repair only for a plan with a secondary destination.
std::vector<IntegrityAction> integrityActions(const BackupPlan* selectedPlan);

struct ColouredText {
    std::string text;
    VaelColor color;
    bool operator==(const ColouredText&) const = default;
};
struct VerifyReportPanel {
    std::string symbolName;
    VaelColor symbolColor;
    std::string verdict;
    std::string detail;
    // Missing, corrupted, unreadable: only when one of them is not empty.
    std::optional<std::array<ColouredText, 3>> counts;
    // Only for a repair of the same plan.
    std::optional<std::string> repairSymbolName;
    VaelColor repairSymbolColor;
    std::optional<std::string> repairLine;
    // What to do about damage no repair has answered yet.
    std::optional<std::string> nextStep;
    bool operator==(const VerifyReportPanel&) const = default;
};
// A fast check only finds the chunks, a deep audit decrypts and re-hashes them: the panel and the
// toast claim what the report's own kind of check proved. `canAutoHeal`: the plan has a secondary
// copy to repair from.
VerifyReportPanel verifyReportPanel(const IntegrityVerifyReport& report, const VaultSelfHealReport* repair,
                                    VaelLanguage language, bool canAutoHeal = false);
// The way on from a damaged vault: Auto-Heal from the secondary copy when there is one, else what
// can be done without one.
std::string damagedVaultNextStep(bool canAutoHeal, VaelLanguage language);
// The verdict of a healthy report: "All 3 snapshots and 1250 chunks present" after a fast check.
std::string healthyVerifyVerdict(const IntegrityVerifyReport& report, VaelLanguage language);

// The fire drill.
bool fireDrillOffered(const BackupPlan* selectedPlan);
struct FireDrillRow {
    std::string symbolName;
    VaelColor symbolColor;
    std::string relativePath;
    std::optional<ColouredText> sqliteBadge;
    std::string size;
    bool operator==(const FireDrillRow&) const = default;
};
struct FireDrillPanel {
    std::string symbolName;
    VaelColor symbolColor;
    std::string verdict;
    std::string detail;
    std::vector<FireDrillRow> rows;  // the first six checks
    bool operator==(const FireDrillPanel&) const = default;
};
FireDrillPanel fireDrillPanel(const RestoreDrillReport& report, VaelLanguage language);

// Tiles of the prune and analytics cards.
struct MetricTile {
    std::string title;
    std::string value;
    VaelColor tint;
    bool operator==(const MetricTile&) const = default;
};
std::string prunePolicyLine(const BackupRetentionPolicy& retention, VaelLanguage language);
std::array<MetricTile, 4> pruneTiles(const RetentionPrunePlan& plan, VaelLanguage language);
// Only after a prune that deleted (not a preview).
std::optional<std::string> pruneCompletionLine(const RetentionPruneResult& result, VaelLanguage language);

std::array<MetricTile, 4> analyticsTiles(const VaultAnalyticsReport& report, VaelLanguage language);
// What the folder and file-type rows are of: the newest snapshot, with its own size, below tiles
// that count every snapshot. Nothing without a snapshot.
std::optional<std::string> analyticsBreakdownScope(const VaultAnalyticsReport& report, VaelLanguage language,
                                                   const std::optional<std::string>& localeID = std::nullopt,
                                                   const std::optional<std::string>& timeZoneID = std::nullopt);
struct StorageBucketRow {
    std::string name;
    std::optional<std::string> fileCount;  // "(12)", file types only
    std::string sizes;                     // "3.0 MB → 1.0 MB"
    bool operator==(const StorageBucketRow&) const = default;
};
// The first six buckets.
std::vector<StorageBucketRow> storageBucketRows(const std::vector<VaultStorageBucket>& buckets, bool areFileTypes);

}  // namespace vael
