/*
 * Turns sheet drafts into requests, and vault reports into the texts, symbols, colours and rows a
 * panel paints; no vault is opened or changed here. For adopting and rekeying, the begin function
 * marks the draft as working and copies its inputs into a request; the matching failed or
 * succeeded function must follow, since nothing else here clears that mark. The report functions
 * keep no state: they read a finished report and build the English and the Turkish text side by
 * side, of which the language selects one. The question of whether a plan has a vault at all is
 * answered in one place, which the integrity actions and the fire drill both consult.
 */
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"

#include "VaelBackupApp/Studio/StudioDates.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"

#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>
#include <charconv>

namespace vael {

namespace {

using studio::pair;

// Fixed decimals with a point, independent of the C locale a toolkit may have set.
std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating null, so the string is cut at result.ptr. With two decimals,
    // 1.5 becomes "1.50".
    return std::string(buffer, result.ptr);
}

std::string count(std::size_t n) { return std::to_string(n); }

// The count and its noun in English; Turkish texts write their own, whose noun does not change.
std::string english(std::int64_t n, const VaelCountedNoun& noun) { return vaelCount(n, noun, VaelLanguage::en); }

using studio::accent;

}  // namespace

// Checks none of the inputs and always yields a request, unlike beginRekey. The values are copied,
// not moved, so the draft still holds what was typed if the attempt fails and the user tries
// again.
AdoptVaultRequest beginAdopt(AdoptVaultDraftState& draft) {
    draft.errorMessage.reset();
    draft.isWorking = true;
    // The choice decides which secrets travel. By key, the recovery key and the new passphrase are
    // sent and the passphrase is blank; otherwise the passphrase alone is sent. Text left in the
    // fields of the other choice therefore never reaches the request.
    const bool byKey = draft.useRecoveryKey;
    // The values are matched by position. The passphrase, recovery key and new passphrase are
    // neighbouring strings, so swapping two of them would still compile and send a secret in the
    // wrong role.
    return {draft.planName,
            draft.destination,
            byKey ? std::string() : draft.passphrase,
            byKey ? draft.recoveryKey : std::string(),
            byKey ? draft.newPassphrase : std::string(),
            draft.remoteSecret};
}

// Ends the working state with a message to show. The typed values stay, and the next beginAdopt
// clears the message.
void adoptFailed(AdoptVaultDraftState& draft, std::string description) {
    draft.errorMessage = std::move(description);
    draft.isWorking = false;
}

// No message needs clearing here, because beginAdopt already did so when the attempt began.
void adoptSucceeded(AdoptVaultDraftState& draft) { draft.isWorking = false; }

// The vector's order is part of the result: it lists the fields in sequence for the given kind of
// destination. The S3-like kinds share bucket, region, access key, secret and path, with the
// account ID or endpoint placed between the region and the access key where that kind needs one.
std::vector<VaultLocationField> vaultLocationFields(BackupDestinationKind kind, bool hasExternalVolumes) {
    using F = VaultLocationField;
    // There is no default case, so a compiler can warn when a new kind is added without its
    // fields.
    switch (kind) {
        case BackupDestinationKind::localFolder: return {F::localPath, F::browseButton};
        case BackupDestinationKind::externalDrive:
            // A drive picker needs something to pick from. Without external volumes the subpath
            // field stands alone, so the list is still not empty.
            if (hasExternalVolumes) return {F::drivePicker, F::volumeSubpath};
            return {F::volumeSubpath};
        case BackupDestinationKind::awsS3:
            return {F::bucket, F::region, F::accessKeyID, F::remoteSecret, F::remotePath};
        case BackupDestinationKind::cloudflareR2:
            return {F::bucket, F::region, F::cloudflareAccountID, F::accessKeyID, F::remoteSecret, F::remotePath};
        case BackupDestinationKind::s3Compatible:
            return {F::bucket, F::region, F::endpointURL, F::accessKeyID, F::remoteSecret, F::remotePath};
        case BackupDestinationKind::sftp: return {F::remoteHost, F::remoteUsername, F::remotePath, F::remoteSecret};
    }
    // Reached when the value matches none of the cases above; the caller then gets no fields.
    return {};
}

// Validates before it touches the working state. A refused draft gets a message and no request,
// and isWorking stays as it was, so neither rekeyFailed nor rekeySucceeded has to follow a
// refusal.
std::optional<RekeyRequest> beginRekey(RekeyDraftState& draft, VaelLanguage language) {
    // This test must come before the comparison or beside it: two empty fields equal each other,
    // so the match test alone would let an empty passphrase through.
    if (draft.newPassphrase.empty()) {
        draft.errorMessage = pair("Enter a new passphrase.", "Yeni bir parola girin.", language);
        return std::nullopt;
    }
    // Compares by Unicode canonical equivalence, not byte by byte. An "é" typed as one code point
    // in one field and as "e" plus a combining accent in the other counts as the same passphrase.
    if (!text::canonicallyEqual(draft.newPassphrase, draft.confirmPassphrase)) {
        draft.errorMessage = pair("New passphrases do not match.", "Yeni parolalar eşleşmiyor.", language);
        return std::nullopt;
    }
    draft.errorMessage.reset();
    draft.isWorking = true;
    // Only the credential of the chosen kind is filled in below; the other keeps its default
    // value, even if the draft holds text for it.
    RekeyRequest request;
    if (draft.useRecoveryKey) {
        request.recoveryKey = draft.recoveryKey;
    } else {
        request.currentPassphrase = draft.currentPassphrase;
    }
    // Passed on exactly as typed in the first field. The confirmation may differ from it in its
    // bytes and is not sent.
    request.newPassphrase = draft.newPassphrase;
    return request;
}

// Keeps the typed passphrases in the draft, so a retry through beginRekey starts from the same
// input.
void rekeyFailed(RekeyDraftState& draft, std::string description) {
    draft.errorMessage = std::move(description);
    draft.isWorking = false;
}

void rekeySucceeded(RekeyDraftState& draft) { draft.isWorking = false; }

std::string rekeySubtitle(const std::string& planName, VaelLanguage language) {
    return pair("Only the vault key of \"" + planName + "\" is wrapped anew — stored chunks are never re-encrypted.",
                "Yalnızca \"" + planName + "\" kasa anahtarı yeniden sarılır — kayıtlı veri blokları yeniden "
                "şifrelenmez.",
                language);
}

// The size comes from the snapshot's record, not from the preview, so it is the full size even
// when the preview shows less. There is no language parameter, so the formatter's default applies.
std::string previewDetailLine(const BackupFileRecord& record, const SnapshotFilePreview& preview) {
    std::string line = record.relativePath + " · " + VaelByteFormatter::format(record.sizeBytes);
    // A file too large to preview was never read, so nothing of it was verified.
    if (!std::holds_alternative<SnapshotFilePreview::TooLarge>(preview.value)) line += " · SHA-256 ✓";
    return line;
}

std::string previewLinesText(std::int64_t lineCount, VaelLanguage language) {
    const std::string n = std::to_string(lineCount);
    return pair(n + " lines · Decrypted in RAM (zero disk writes)", n + " satır · RAM'de çözüldü (diske sıfır yazma)",
                language);
}

// The 256 KB is written into both texts and not derived from a limit, so a change to the preview's
// cut-off has to be repeated here.
std::string previewTruncationNote(VaelLanguage language) {
    return pair("(Showing first 256 KB)", "(İlk 256 KB gösteriliyor)", language);
}

std::string previewImageFailureText(VaelLanguage language) {
    return pair("Cannot render image preview.", "Görsel önizlemesi oluşturulamadı.", language);
}

// The total size is formatted for the language, while the 256 bytes are fixed words in both texts
// and must agree with the length of the hex dump shown below the heading.
std::string previewBinaryHeading(std::int64_t totalBytes, VaelLanguage language) {
    const std::string size = VaelByteFormatter::format(totalBytes, language);
    return pair("Binary File Preview (" + size + ") — First 256 Bytes (Hex):",
                "İkili Dosya Önizlemesi (" + size + ") — İlk 256 Bayt (Hex):", language);
}

// Here both figures come from the caller, so the sentence follows a changed limit by itself. The
// button name it quotes must match the title of the restore button in each language.
std::string previewTooLargeText(std::int64_t totalBytes, std::int64_t maxPreviewBytes, VaelLanguage language) {
    const std::string total = VaelByteFormatter::format(totalBytes, language);
    const std::string limit = VaelByteFormatter::format(maxPreviewBytes, language);
    return pair("File is " + total + " (exceeds " + limit +
                    " in-memory preview limit). Click \"Restore This File…\" to extract it safely.",
                "Dosya " + total + " boyutunda (" + limit +
                    " RAM önizleme sınırını aşıyor). Güvenle çıkarmak için \"Bu Dosyayı Geri Yükle…\" tıklayın.",
                language);
}

// Always uses a decimal point, whatever the language: 0.256 gives "0.26s". The overload below
// leaves the number's form to the language's formatter.
std::string durationSecondsText(double seconds) { return fixed(seconds, 2) + "s"; }

std::string durationSecondsText(double seconds, VaelLanguage language) {
    return VaelByteFormatter::formatDecimal(seconds, 2, language) + "s";
}

std::string mirrorKeepsNoVaultText(VaelLanguage language) {
    return pair("A mirror keeps its files as they are, in no vault: there is nothing here to audit, drill, prune or "
                "analyse. The versions it replaced are in its safety net, on the Time Travel tab.",
                "Ayna dosyalarını olduğu gibi, kasa olmadan tutar: burada denetlenecek, tatbik edilecek, temizlenecek "
                "ya da çözümlenecek bir şey yok. Değiştirdiği sürümler Zaman Yolculuğu sekmesindeki güvenlik ağında.",
                language);
}

// A missing plan counts as no vault, so callers may pass null. The result also serves as their
// guard before they dereference the plan.
bool vaultCardsOffered(const BackupPlan* selectedPlan) {
    return selectedPlan && selectedPlan->backupMode == BackupPlanMode::encryptedVault;
}

std::vector<IntegrityAction> integrityActions(const BackupPlan* selectedPlan) {
    // This return covers a null plan as well, which is what allows selectedPlan to be dereferenced
    // further down.
    if (!vaultCardsOffered(selectedPlan)) return {};
    std::vector<IntegrityAction> actions{IntegrityAction::fastCheck, IntegrityAction::deepAudit};
    // Healing copies from the second destination, so the action is offered only when the plan has
    // one. Such a plan gets three actions, another vault plan gets two.
    if (selectedPlan->secondaryDestination) actions.push_back(IntegrityAction::autoHeal);
    return actions;
}

// Expects a report already known to be healthy and does not test that itself; verifyReportPanel
// calls it only in that case.
std::string healthyVerifyVerdict(const IntegrityVerifyReport& report, VaelLanguage language) {
    // The claim of cryptographic health is kept for a deep audit. A fast check may only say that
    // the counted snapshots and chunks are present.
    if (report.isDeepCryptographic)
        return pair("Repository is 100% Cryptographically Healthy", "Depo %100 Kriptografik Olarak Sağlıklı", language);
    const std::string snapshots = std::to_string(report.snapshotsChecked);
    const std::string chunks = std::to_string(report.uniqueChunksChecked);
    return pair("All " + english(report.snapshotsChecked, studio::snapshots) + " and " +
                    english(report.uniqueChunksChecked, studio::chunks) + " present",
                snapshots + " anlık görüntü ve " + chunks + " bloğun tümü mevcut", language);
}

// The first text tells the user to press Auto-Heal, so canAutoHeal should be true only where
// integrityActions offers that action.
std::string damagedVaultNextStep(bool canAutoHeal, VaelLanguage language) {
    if (canAutoHeal)
        return pair("Press Auto-Heal (3-2-1) to repair the damage from the plan's secondary copy.",
                    "Hasarı planın ikincil kopyasından onarmak için Oto-Onar (3-2-1) düğmesine basın.", language);
    return pair("Without a 3-2-1 secondary copy there is nothing to repair from: restore what you need now, and add "
                "an offsite copy with Edit so Auto-Heal can repair such damage later.",
                "3-2-1 ikincil kopya olmadan onarılacak kaynak yok: gerekenleri şimdi geri yükleyin ve Oto-Onarım'ın "
                "böyle hasarları sonra onarabilmesi için Düzenle ile bir uzak kopya ekleyin.",
                language);
}

// The verify report decides the verdict, the detail and the counts. The repair report is optional
// and may be null; it only adds its own line and suppresses the next step.
VerifyReportPanel verifyReportPanel(const IntegrityVerifyReport& report, const VaultSelfHealReport* repair,
                                    VaelLanguage language, bool canAutoHeal) {
    VerifyReportPanel panel;
    // Evaluated once and reused for the symbol, its colour, the verdict and the next step, so
    // these cannot contradict one another.
    const bool healthy = report.isHealthy();
    panel.symbolName = healthy ? "checkmark.circle.fill" : "exclamationmark.octagon.fill";
    panel.symbolColor = healthy ? VaelGlassTokens::success : VaelGlassTokens::danger;
    panel.verdict = healthy ? healthyVerifyVerdict(report, language)
                            : pair("Integrity Errors Detected!", "Bütünlük Hataları Tespit Edildi!", language);
    const std::string snapshots = std::to_string(report.snapshotsChecked);
    const std::string chunks = std::to_string(report.uniqueChunksChecked);
    const std::string bytes = VaelByteFormatter::format(report.totalBytesVerified, language);
    const std::string seconds = durationSecondsText(report.durationSeconds, language);
    // The fast check reads the recorded sizes, not the chunks: nothing of them was verified.
    panel.detail =
        report.isDeepCryptographic
            ? pair(english(report.snapshotsChecked, studio::snapshots) + " · " +
                       english(report.uniqueChunksChecked, studio::chunks) + " · " + bytes + " verified in " + seconds,
                   snapshots + " anlık görüntü · " + chunks + " blok · " + bytes + " doğrulandı (" + seconds + ")",
                   language)
            : pair(english(report.snapshotsChecked, studio::snapshots) + " · " +
                       english(report.uniqueChunksChecked, studio::chunks) + " · " + bytes + " found in " + seconds +
                       " (not decrypted)",
                   snapshots + " anlık görüntü · " + chunks + " blok · " + bytes + " bulundu (" + seconds +
                       ", çözülmeden)",
                   language);

    // One non-empty list is enough to show all three counts, zeros included: two missing chunks
    // alone give 2, 0 and 0. When all the lists are empty, counts stays unset.
    if (!report.missingChunkIDs.empty() || !report.corruptedChunkIDs.empty() || !report.unreadableSnapshotIDs.empty()) {
        const std::string missing = count(report.missingChunkIDs.size());
        const std::string corrupted = count(report.corruptedChunkIDs.size());
        const std::string unreadable = count(report.unreadableSnapshotIDs.size());
        panel.counts = std::array<ColouredText, 3>{
            ColouredText{pair("Missing chunks: " + missing, "Eksik blok: " + missing, language), VaelGlassTokens::danger},
            ColouredText{pair("Corrupted chunks: " + corrupted, "Bozuk blok: " + corrupted, language),
                         VaelGlassTokens::danger},
            ColouredText{pair("Unreadable snapshots: " + unreadable, "Okunamayan görüntü: " + unreadable, language),
                         VaelGlassTokens::warning}};
    }

    // A repair report counts only for the plan this verify report is about. Without the
    // comparison, the result of healing one plan could appear under another plan's report.
    const bool repaired = repair && repair->planID == report.planID;
    // A repair of the same plan removes this hint even when it was only partial; the repair line
    // then tells how far it got.
    if (!healthy && !repaired) panel.nextStep = damagedVaultNextStep(canAutoHeal, language);
    // Does not depend on the verdict, so the repair line also appears beside a healthy report,
    // such as one from a check run after the repair.
    if (repaired) {
        const bool full = repair->isFullyRepaired();
        panel.repairSymbolName = full ? "cross.case.fill" : "exclamationmark.triangle.fill";
        panel.repairSymbolColor = full ? VaelGlassTokens::success : VaelGlassTokens::warning;
        const std::string repairedChunks = std::to_string(repair->chunksRepaired);
        const std::string repairedSnapshots = std::to_string(repair->snapshotsRepaired);
        const std::string restored = VaelByteFormatter::format(repair->bytesRestored, language);
        const std::string took = durationSecondsText(repair->durationSeconds, language);
        panel.repairLine = pair("3-2-1 Self-Heal: repaired " + english(repair->chunksRepaired, studio::chunks) +
                                    " & " + english(repair->snapshotsRepaired, studio::snapshots) + " (" + restored +
                                    ") in " + took + ".",
                                "3-2-1 Oto-Onarım: " + repairedChunks + " blok & " + repairedSnapshots +
                                    " anlık görüntü (" + restored + ") " + took + " içinde onarıldı.",
                                language);
    }
    return panel;
}

bool fireDrillOffered(const BackupPlan* selectedPlan) { return vaultCardsOffered(selectedPlan); }

FireDrillPanel fireDrillPanel(const RestoreDrillReport& report, VaelLanguage language) {
    FireDrillPanel panel;
    panel.symbolName = report.passed ? "checkmark.seal.fill" : "xmark.octagon.fill";
    panel.symbolColor = report.passed ? VaelGlassTokens::success : VaelGlassTokens::danger;
    panel.verdict = report.passed ? pair("Fire-Drill PASSED — Backup Proven Recoverable",
                                         "Tatbikat GEÇTİ — Yedeğin Kurtarılabilirliği Kanıtlandı", language)
                                  : pair("Fire-Drill FAILED — Inspect Corrupted Files",
                                         "Tatbikat BAŞARISIZ — Bozuk Dosyaları İnceleyin", language);
    // Files tested over files in the snapshot, such as "12/340". The noun below follows the second
    // number, so 1/1 reads "file" and 1/40 reads "files".
    const std::string tested = std::to_string(report.filesTested) + "/" + std::to_string(report.totalFilesInSnapshot);
    const std::string bytes = VaelByteFormatter::format(report.bytesTested, language);
    const std::string databases = std::to_string(report.sqliteDatabasesChecked);
    const std::string seconds = durationSecondsText(report.durationSeconds, language);
    panel.detail = pair("Snapshot " + report.snapshotID + " · " + tested +
                            (report.totalFilesInSnapshot == 1 ? " file" : " files") +
                            " restored to ephemeral sandbox · " + bytes + " SHA-256 + xattr verified · " + databases +
                            " SQLite PRAGMA checked (" + seconds + ")",
                        "Görüntü " + report.snapshotID + " · " + tested + " dosya izole kum havuzuna yüklendi · " +
                            bytes + " SHA-256 + xattr doğrulandı · " + databases + " SQLite PRAGMA denetlendi (" +
                            seconds + ")",
                        language);
    // At most six rows, in the report's order; with nine checks the last three get no row. The
    // explicit template argument is needed because size() and the literal 6 have different types.
    const std::size_t shown = std::min<std::size_t>(report.fileChecks.size(), 6);
    for (std::size_t i = 0; i < shown; ++i) {
        const RestoreDrillFileCheck& check = report.fileChecks[i];
        FireDrillRow row;
        row.symbolName = check.passed() ? "checkmark.circle.fill" : "xmark.circle.fill";
        row.symbolColor = check.passed() ? VaelGlassTokens::success : VaelGlassTokens::danger;
        row.relativePath = check.relativePath;
        // The badge stays unset for a file that had no SQLite check. Once checked, only a result
        // equal to true reads as OK; anything else is shown as an error.
        if (check.sqliteIntegrityChecked) {
            row.sqliteBadge = check.sqliteIntegrityPassed == true ? ColouredText{"SQLite OK", VaelGlassTokens::success}
                                                                  : ColouredText{"SQLite ERR", VaelGlassTokens::danger};
        }
        row.size = VaelByteFormatter::format(check.sizeBytes, language);
        panel.rows.push_back(std::move(row));
    }
    return panel;
}

// Every rule is printed, also one set to 0, so the line always has the same five parts in the same
// order.
std::string prunePolicyLine(const BackupRetentionPolicy& r, VaelLanguage language) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    return pair("Policy: Keep Last " + n(r.keepLast) + " · " + n(r.keepHourly) + " Hourly · " + n(r.keepDaily) +
                    " Daily · " + n(r.keepWeekly) + " Weekly · " + n(r.keepMonthly) + " Monthly",
                "Politika: Son " + n(r.keepLast) + " · " + n(r.keepHourly) + " Saatlik · " + n(r.keepDaily) +
                    " Günlük · " + n(r.keepWeekly) + " Haftalık · " + n(r.keepMonthly) + " Aylık",
                language);
}

// These figures describe a plan, not a finished prune: the counts are the lengths of its ID lists
// and the space is what it would reclaim. What was really removed is told by pruneCompletionLine.
std::array<MetricTile, 4> pruneTiles(const RetentionPrunePlan& plan, VaelLanguage language) {
    return {MetricTile{pair("Snapshots Kept", "Korunacak Görüntü", language), count(plan.keepSnapshotIDs.size()),
                       VaelGlassTokens::success},
            MetricTile{pair("Snapshots Expired", "Süresi Dolan", language), count(plan.removeSnapshotIDs.size()),
                       VaelGlassTokens::warning},
            MetricTile{pair("Orphan Chunks", "Yetim Bloklar", language), count(plan.orphanChunkIDs.size()),
                       VaelColor::white(1)},
            MetricTile{pair("Reclaimable Space", "Kazanılacak Alan", language),
                       VaelByteFormatter::format(plan.reclaimableBytes, language), accent()}};
}

std::optional<std::string> pruneCompletionLine(const RetentionPruneResult& result, VaelLanguage language) {
    // A dry run removed nothing, so a sentence saying that snapshots were removed would be false;
    // the caller gets no line instead.
    if (result.wasDryRun) return std::nullopt;
    const std::string snapshots = std::to_string(result.removedSnapshots);
    const std::string chunks = std::to_string(result.removedOrphanChunks);
    const std::string bytes = VaelByteFormatter::format(result.reclaimedBytes, language);
    // The last form of the orphan-chunk noun can stay empty because english() asks for English
    // only, and the Turkish text below spells out its own noun.
    return pair("Last prune completed: removed " + english(result.removedSnapshots, studio::snapshots) + " & " +
                    english(result.removedOrphanChunks, {"orphan chunk", "orphan chunks", ""}) + ", reclaiming " +
                    bytes + ".",
                "Son temizlik tamamlandı: " + snapshots + " görüntü & " + chunks + " yetim blok silindi, " + bytes +
                    " kazanıldı.",
                language);
}

std::array<MetricTile, 4> analyticsTiles(const VaultAnalyticsReport& report, VaelLanguage language) {
    return {MetricTile{pair("Total Logical (All Snaps)", "Toplam Mantıksal", language),
                       VaelByteFormatter::format(report.totalLogicalAcrossAllSnapshots, language), VaelColor::white(1)},
            MetricTile{pair("Actual Stored (Dedup)", "Gerçek Depolanan", language),
                       VaelByteFormatter::format(report.totalPhysicalStoredBytes, language), accent()},
            MetricTile{pair("Saved Across All Snaps", "Tüm Görüntülerde Tasarruf", language),
                       savingsPercentText(report.overallDedupRatio(), language), VaelGlassTokens::success},
            MetricTile{pair("Unique Chunks", "Benzersiz Blok", language), std::to_string(report.totalUniqueChunks),
                       VaelGlassTokens::warning}};
}

// Names the snapshot that the folder and file-type breakdown covers. The line is needed because
// the analytics tiles span all snapshots, so their totals do not match the breakdown's.
std::optional<std::string> analyticsBreakdownScope(const VaultAnalyticsReport& report, VaelLanguage language,
                                                   const std::optional<std::string>& localeID,
                                                   const std::optional<std::string>& timeZoneID) {
    // An empty ID means the report has no newest snapshot, so there is no date or size to speak
    // of.
    if (report.newestSnapshotID.empty()) return std::nullopt;
    // A given locale wins over the one derived from the language. The time zone is handed on as it
    // is, set or not.
    const std::string date = formatStudioDate(report.newestSnapshotCreatedAt,
                                              localeID.value_or(studioLocaleID(language)), timeZoneID);
    const std::string size = VaelByteFormatter::format(report.newestSnapshotLogicalBytes, language);
    const std::string files = std::to_string(report.newestSnapshotFileCount);
    const std::string unit = report.newestSnapshotFileCount == 1 ? " file" : " files";
    return pair("Folders and file types of the newest snapshot (" + date + "): " + size + " in " + files + unit,
                "En yeni görüntünün (" + date + ") klasörleri ve dosya türleri: " + files + " dosyada " + size,
                language);
}

// Serves both the folder and the file-type table. Takes no language, so the sizes use the
// formatter's default.
std::vector<StorageBucketRow> storageBucketRows(const std::vector<VaultStorageBucket>& buckets, bool areFileTypes) {
    std::vector<StorageBucketRow> rows;
    // Takes the first six buckets as they come, without sorting, so the caller's order decides
    // which are shown. A shorter list gives fewer rows and an empty one gives none.
    const std::size_t shown = std::min<std::size_t>(buckets.size(), 6);
    for (std::size_t i = 0; i < shown; ++i) {
        const VaultStorageBucket& bucket = buckets[i];
        StorageBucketRow row;
        row.name = bucket.name;
        // Only file types carry a count, for example "(12)"; a folder row leaves the field at its
        // default.
        if (areFileTypes) row.fileCount = "(" + std::to_string(bucket.fileCount) + ")";
        // Logical size first, then stored size, so the arrow reads as the reduction from one to
        // the other.
        row.sizes = VaelByteFormatter::format(bucket.logicalBytes) + " → " + VaelByteFormatter::format(bucket.storedBytes);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace vael
