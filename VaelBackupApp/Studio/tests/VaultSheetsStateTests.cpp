/*
 * Checks the logic behind several vault sheets and cards by filling plain state and report
 * structs, passing them to free functions and comparing the returned requests, texts, colours and
 * row lists. The adopt and rekey drafts follow a cycle: a begin call builds the request, clears
 * the old error and marks the draft as working, then a success or failure call ends that state.
 * The panel and card functions turn a report and a language into display values. Tests share no
 * fixture, but the locale test changes process-wide state and has to put it back.
 */
#include "VaelBackupApp/Studio/PlanDraft.hpp"
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"

#include <gtest/gtest.h>

#include <clocale>

using namespace vael;

namespace {

// Fills in a passphrase, a recovery key with its new passphrase and a remote secret at once, so a
// test can see which of them reach the request. The blanks around some values are deliberate: they
// would vanish if the draft code trimmed its input.
AdoptVaultDraftState typedEverywhere() {
    AdoptVaultDraftState draft;
    draft.planName = " Old Mac ";
    draft.destination.kind = BackupDestinationKind::sftp;
    draft.destination.remoteHost = "nas.example.com";
    draft.passphrase = "pass ";
    draft.recoveryKey = "VAEL-AAAA-BBBB";
    draft.newPassphrase = "fresh";
    draft.remoteSecret = " ssh-secret";
    return draft;
}

}  // namespace

TEST(AdoptVaultDraft, SendsOnlyTheChosenMethodAsTyped) {
    struct Case {
        const char* name;
        bool useRecoveryKey;
        BackupDestinationKind kind;
        std::string passphrase;
        std::string recoveryKey;
        std::string newPassphrase;
    };
    // Each row lists what the request must hold after the choice is made. An empty string means
    // the typed value was held back: with the recovery key chosen, "pass " is not sent, and
    // without it neither the key nor "fresh" is.
    const Case cases[] = {
        {"passphrase", false, BackupDestinationKind::sftp, "pass ", "", ""},
        {"recovery key with a new passphrase", true, BackupDestinationKind::sftp, "", "VAEL-AAAA-BBBB", "fresh"},
        {"the remote secret survives a switch to a local kind", false, BackupDestinationKind::localFolder, "pass ",
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdoptVaultDraftState draft = typedEverywhere();
        draft.useRecoveryKey = c.useRecoveryKey;
        draft.destination.kind = c.kind;
        draft.errorMessage = "previous failure";
        // The snapshot is taken before beginAdopt changes the draft, and already holds the chosen
        // method and kind. It is the reference for both the sent destination and the state
        // expected after a failure.
        const AdoptVaultDraftState typed = draft;

        const AdoptVaultRequest sent = beginAdopt(draft);
        EXPECT_EQ(sent.planName, " Old Mac ");
        EXPECT_EQ(sent.destination, typed.destination);
        EXPECT_EQ(sent.passphrase, c.passphrase);
        EXPECT_EQ(sent.recoveryKey, c.recoveryKey);
        EXPECT_EQ(sent.newPassphrase, c.newPassphrase);
        EXPECT_EQ(sent.remoteSecret, " ssh-secret");
        EXPECT_TRUE(draft.isWorking);
        EXPECT_EQ(draft.errorMessage, std::nullopt);

        // A failure shows the library's text and keeps every typed value for a second try.
        adoptFailed(draft, "Wrong passphrase or recovery key.");
        // Comparing the whole draft also proves that isWorking has gone back to its value before
        // beginAdopt, and that only the error text differs from what was there.
        AdoptVaultDraftState expected = typed;
        expected.errorMessage = "Wrong passphrase or recovery key.";
        EXPECT_EQ(draft, expected);
    }
}

// beginAdopt does no validation of its own: an empty draft still yields a request, equal to a
// default one. The three destination checks pin the defaults a user starts from, so changing one
// in the struct fails here.
TEST(AdoptVaultDraft, AnUntouchedDraftIsSentAsItIs) {
    AdoptVaultDraftState draft;
    const AdoptVaultRequest sent = beginAdopt(draft);
    EXPECT_EQ(sent, AdoptVaultRequest{});
    EXPECT_EQ(sent.destination.kind, BackupDestinationKind::localFolder);
    EXPECT_EQ(sent.destination.remotePort, 22);
    EXPECT_TRUE(sent.destination.usePathStyleAddressing);
    adoptSucceeded(draft);
    EXPECT_FALSE(draft.isWorking);
}

TEST(AdoptVaultDraft, LocationFieldsFollowTheKindAndTheDrivePickerSharesTheVolumeRule) {
    using F = VaultLocationField;
    EXPECT_EQ(vaultLocationFields(BackupDestinationKind::externalDrive, false), std::vector{F::volumeSubpath});
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments. The comparison is on whole vectors, so the order of the fields
    // counts too.
    EXPECT_EQ(vaultLocationFields(BackupDestinationKind::awsS3, true),
              (std::vector{F::bucket, F::region, F::accessKeyID, F::remoteSecret, F::remotePath}));
    // R2 is asked for an account ID and not an endpoint URL, while the generic S3 kind is asked
    // for the endpoint. Only membership is checked here, so the field order of these two kinds
    // stays free.
    const auto r2 = vaultLocationFields(BackupDestinationKind::cloudflareR2, true);
    const auto compatible = vaultLocationFields(BackupDestinationKind::s3Compatible, true);
    EXPECT_NE(std::find(r2.begin(), r2.end(), F::cloudflareAccountID), r2.end());
    EXPECT_EQ(std::find(r2.begin(), r2.end(), F::endpointURL), r2.end());
    EXPECT_NE(std::find(compatible.begin(), compatible.end(), F::endpointURL), compatible.end());

    // Only the name is set, so the volume has no mount path to offer. Picking it must clear the
    // path typed earlier, or the destination would still point at the old folder, and the name
    // then serves as the selection key.
    DiskVolumeInfo unmounted;
    unmounted.name = "Archive";
    AdoptVaultDraftState draft;
    draft.destination.kind = BackupDestinationKind::externalDrive;
    draft.destination.localPath = "/typed/before";
    ASSERT_TRUE(applyPickedVolume(draft.destination, {unmounted}, "Archive"));
    EXPECT_EQ(draft.destination.localPath, "");
    EXPECT_EQ(selectedVolumeKey(draft.destination), "Archive");
    // "Choose connected drive…" keeps the drive chosen before.
    EXPECT_FALSE(applyPickedVolume(draft.destination, {unmounted}, ""));
    EXPECT_EQ(draft.destination.volumeName, "Archive");
}

// beginRekey returns a request or nothing. A refusal leaves its reason in errorMessage and does
// not mark the draft as working; acceptance clears the earlier error and does mark it.
TEST(RekeyDraft, RefusesEmptyOrDifferingPassphrasesAndSendsOneProof) {
    const std::string composed = "\u00E7ilek";    // ç as one character
    const std::string decomposed = "c\u0327ilek";  // c and a combining cedilla
    struct Case {
        const char* name;
        std::string fresh;
        std::string confirm;
        std::optional<std::string> refusalEn;
    };
    // The empty check comes before the match check: "" against "secret" is told to enter a
    // passphrase, not that the two differ. Matching respects letter case and blanks, and three
    // blanks count as a passphrase. Composed and decomposed spellings match although their bytes
    // differ, so a plain byte comparison would fail the last two rows.
    const Case cases[] = {
        {"all empty", "", "", "Enter a new passphrase."},
        {"only the confirmation", "", "secret", "Enter a new passphrase."},
        {"letter case differs", "Secret", "secret", "New passphrases do not match."},
        {"a trailing blank differs", "secret", "secret ", "New passphrases do not match."},
        {"blanks only, typed twice", "   ", "   ", std::nullopt},
        {"composed against decomposed", composed, decomposed, std::nullopt},
        {"decomposed against composed", decomposed, composed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RekeyDraftState draft;
        draft.currentPassphrase = "old";
        // A recovery key is typed as well, but useRecoveryKey keeps its default, so the accepted
        // request must carry the current passphrase and no key.
        draft.recoveryKey = "VAEL-1111";
        draft.newPassphrase = c.fresh;
        draft.confirmPassphrase = c.confirm;
        draft.errorMessage = "earlier failure";
        const auto request = beginRekey(draft, VaelLanguage::en);
        if (c.refusalEn) {
            EXPECT_FALSE(request);
            EXPECT_EQ(draft.errorMessage, c.refusalEn);
            EXPECT_FALSE(draft.isWorking);
        } else {
            // ASSERT leaves the test at once when there is no request, which protects the
            // dereferences that follow.
            ASSERT_TRUE(request);
            EXPECT_EQ(request->newPassphrase, c.fresh);  // the new field's own text
            EXPECT_EQ(request->currentPassphrase, "old");
            EXPECT_EQ(request->recoveryKey, std::nullopt);
            EXPECT_EQ(draft.errorMessage, std::nullopt);
            EXPECT_TRUE(draft.isWorking);
        }
    }

    // One draft is refused twice, for different reasons: first both fields are empty, then "a"
    // faces an empty confirmation. The second message must replace the first.
    RekeyDraftState turkish;
    beginRekey(turkish, VaelLanguage::tr);
    EXPECT_EQ(turkish.errorMessage, "Yeni bir parola girin.");
    turkish.newPassphrase = "a";
    beginRekey(turkish, VaelLanguage::tr);
    EXPECT_EQ(turkish.errorMessage, "Yeni parolalar eşleşmiyor.");

    RekeyDraftState byKey;
    byKey.useRecoveryKey = true;
    byKey.currentPassphrase = "typed earlier";
    byKey.newPassphrase = byKey.confirmPassphrase = "new";
    const auto request = beginRekey(byKey, VaelLanguage::en);
    ASSERT_TRUE(request);
    // The passphrase typed before switching to the key is left out of the request but stays in the
    // draft, where it is still found after the failure. The unused proof is an absent optional,
    // while the chosen one is present even when it is empty.
    EXPECT_EQ(request->currentPassphrase, std::nullopt);
    EXPECT_EQ(request->recoveryKey, "");  // an empty proof is the library's to refuse
    rekeyFailed(byKey, "The recovery key does not unlock this vault.");
    EXPECT_FALSE(byKey.isWorking);
    EXPECT_EQ(byKey.currentPassphrase, "typed earlier");

    // The plan name goes into the sentence unchanged, so its own quotes appear inside the
    // surrounding ones.
    EXPECT_EQ(rekeySubtitle("My \"Docs\"", VaelLanguage::en),
              "Only the vault key of \"My \"Docs\"\" is wrapped anew — stored chunks are never re-encrypted.");
}

TEST(FilePreviewTexts, DetailLineChecksOnlyWhatWasRead) {
    BackupFileRecord record;
    record.relativePath = "Docs/big.mov";
    record.sizeBytes = 5'000'000;
    // The same record gets the SHA-256 mark when its text was read, and loses it when the preview
    // was too large to load.
    EXPECT_EQ(previewDetailLine(record, {SnapshotFilePreview::Text{"hi", 1, false}}), "Docs/big.mov · 5.0 MB · SHA-256 ✓");
    EXPECT_EQ(previewDetailLine(record, {SnapshotFilePreview::TooLarge{5'000'000, 4'194'304}}), "Docs/big.mov · 5.0 MB");

    EXPECT_EQ(previewLinesText(1, VaelLanguage::en), "1 lines · Decrypted in RAM (zero disk writes)");
    EXPECT_EQ(previewBinaryHeading(100, VaelLanguage::tr), "İkili Dosya Önizlemesi (100 B) — İlk 256 Bayt (Hex):");
    // Sizes are shown in decimal units: 4,194,304 / 1,000,000 is about 4.19, which reads 4.2 MB
    // and not 4.0.
    EXPECT_EQ(previewTooLargeText(5'000'000, 4'194'304, VaelLanguage::en),
              "File is 5.0 MB (exceeds 4.2 MB in-memory preview limit). Click \"Restore This File…\" to extract it "
              "safely.");
}

TEST(VerifyReportPanel, HealthyAndDamagedFormsInBothLanguages) {
    IntegrityVerifyReport report;
    report.planID = Uuid::random();
    report.snapshotsChecked = 3;
    report.uniqueChunksChecked = 1250;
    report.totalBytesVerified = 1'500'000;
    report.durationSeconds = 2.5;

    // The fast check found every chunk and decrypted none: it says that, and no more.
    const VerifyReportPanel found = verifyReportPanel(report, nullptr, VaelLanguage::en);
    EXPECT_EQ(found.verdict, "All 3 snapshots and 1250 chunks present");
    EXPECT_EQ(found.detail, "3 snapshots · 1250 chunks · 1.5 MB found in 2.50s (not decrypted)");
    EXPECT_EQ(found.symbolColor, VaelGlassTokens::success);
    // The decimal separator follows the language argument: the same 1,500,000 bytes and 2.5
    // seconds read 1.5 MB and 2.50s in English, but 1,5 MB and 2,50s in Turkish.
    const VerifyReportPanel bulundu = verifyReportPanel(report, nullptr, VaelLanguage::tr);
    EXPECT_EQ(bulundu.verdict, "3 anlık görüntü ve 1250 bloğun tümü mevcut");
    EXPECT_EQ(bulundu.detail, "3 anlık görüntü · 1250 blok · 1,5 MB bulundu (2,50s, çözülmeden)");

    // This flag is the only change, and it alone turns "present" into "Cryptographically Healthy"
    // and "found" into "verified".
    report.isDeepCryptographic = true;
    const VerifyReportPanel healthy = verifyReportPanel(report, nullptr, VaelLanguage::en);
    EXPECT_EQ(healthy.verdict, "Repository is 100% Cryptographically Healthy");
    EXPECT_EQ(healthy.symbolColor, VaelGlassTokens::success);
    EXPECT_EQ(healthy.detail, "3 snapshots · 1250 chunks · 1.5 MB verified in 2.50s");
    EXPECT_EQ(verifyReportPanel(report, nullptr, VaelLanguage::tr).detail,
              "3 anlık görüntü · 1250 blok · 1,5 MB doğrulandı (2,50s)");
    EXPECT_FALSE(healthy.counts);
    EXPECT_FALSE(healthy.repairLine);

    // One unreadable snapshot is enough for the damaged form, even with no missing chunks and the
    // deep flag still set.
    report.unreadableSnapshotIDs = {"s1"};
    VaultSelfHealReport repair;
    // The IDs must match for the repair to be shown with this report; a later check gives the
    // repair another ID and its line disappears.
    repair.planID = report.planID;
    repair.chunksRepaired = 2;
    repair.bytesRestored = 2048;
    repair.durationSeconds = 0.125;
    repair.unrecoverableChunkIDs = {"ab"};
    const VerifyReportPanel damaged = verifyReportPanel(report, &repair, VaelLanguage::tr);
    EXPECT_EQ(damaged.verdict, "Bütünlük Hataları Tespit Edildi!");
    EXPECT_EQ(damaged.symbolName, "exclamationmark.octagon.fill");
    ASSERT_TRUE(damaged.counts);
    // The counts are read by position: index 0 is missing chunks and index 2 unreadable snapshots,
    // so reordering them breaks these checks.
    EXPECT_EQ((*damaged.counts)[0].text, "Eksik blok: 0");
    EXPECT_EQ((*damaged.counts)[2], (ColouredText{"Okunamayan görüntü: 1", VaelGlassTokens::warning}));
    // 0.125 is exact in binary, so two decimals make a true tie. The expected 0,12 is the
    // half-to-even result; rounding half up would give 0,13. The 2048 bytes are 2.048 decimal KB,
    // shown as 2,0.
    EXPECT_EQ(damaged.repairLine, "3-2-1 Oto-Onarım: 2 blok & 0 anlık görüntü (2,0 KB) 0,12s içinde onarıldı.");
    EXPECT_EQ(damaged.repairSymbolColor, VaelGlassTokens::warning);

    // A repair answered the damage: no pointer to it.
    EXPECT_FALSE(damaged.nextStep);

    repair.planID = Uuid::random();
    EXPECT_FALSE(verifyReportPanel(report, &repair, VaelLanguage::en).repairLine);
    // Unrepaired damage points the way: Auto-Heal where the plan has a copy to heal from.
    EXPECT_EQ(verifyReportPanel(report, nullptr, VaelLanguage::en, true).nextStep,
              "Press Auto-Heal (3-2-1) to repair the damage from the plan's secondary copy.");
    const auto without = verifyReportPanel(report, nullptr, VaelLanguage::en, false).nextStep;
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->starts_with("Without a 3-2-1 secondary copy there is nothing to repair from")) << *without;
    EXPECT_FALSE(healthy.nextStep);

    BackupPlan plan;
    // No plan means no actions. A plan offers the two checks, and setting a secondary destination
    // adds Auto-Heal at the end.
    EXPECT_TRUE(integrityActions(nullptr).empty());
    EXPECT_EQ(integrityActions(&plan), (std::vector{IntegrityAction::fastCheck, IntegrityAction::deepAudit}));
    plan.secondaryDestination = plan.destination;
    EXPECT_EQ(integrityActions(&plan).back(), IntegrityAction::autoHeal);
}

TEST(VerifyReportPanel, DurationsKeepAPointUnderACommaLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The text is copied because a later setlocale call may overwrite the buffer that the returned
    // pointer refers to.
    const std::string saved = previous ? previous : "C";
    // German is tried only if Turkish is not installed. A failed setlocale leaves the locale as it
    // was, so the skip has nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    EXPECT_EQ(durationSecondsText(1.5), "1.50s");
    VaultAnalyticsReport report;
    report.totalLogicalAcrossAllSnapshots = 2000;
    report.totalPhysicalStoredBytes = 1000;
    // Savings are 1 - 1000/2000, or 50 percent, and Turkish puts the sign before the number.
    EXPECT_EQ(analyticsTiles(report, VaelLanguage::tr)[2].value, "%50");
    // The locale belongs to the whole process, so tests that run later would inherit the decimal
    // comma without this. The checks above use EXPECT, which carries on after a mismatch and still
    // reaches this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FireDrillPanel, VerdictDetailAndTheFirstSixChecks) {
    RestoreDrillReport report;
    report.snapshotID = "20260307-A";
    report.filesTested = 6;
    report.totalFilesInSnapshot = 120;
    report.bytesTested = 2'500'000;
    report.sqliteDatabasesChecked = 1;
    report.durationSeconds = 1.5;
    report.passed = true;
    // Ten checks are more than the panel shows, which proves the cut to six rows. The detail
    // line's 6/120 matches filesTested and not this list's length.
    for (int i = 0; i < 10; ++i) {
        RestoreDrillFileCheck check;
        check.relativePath = "Docs/" + std::to_string(i);
        check.sha256Verified = check.xattrsVerified = true;
        report.fileChecks.push_back(check);
    }
    report.fileChecks[1].sqliteIntegrityChecked = true;
    report.fileChecks[1].sqliteIntegrityPassed = true;
    report.fileChecks[2].sqliteIntegrityChecked = true;  // no result: ERR badge, yet the check passes
    // A failed attribute check alone turns the row's symbol into a cross, though its SHA-256 check
    // passed. The overall verdict still says PASSED, because report.passed is set separately.
    report.fileChecks[3].xattrsVerified = false;

    const FireDrillPanel panel = fireDrillPanel(report, VaelLanguage::en);
    EXPECT_EQ(panel.verdict, "Fire-Drill PASSED — Backup Proven Recoverable");
    EXPECT_EQ(panel.detail,
              "Snapshot 20260307-A · 6/120 files restored to ephemeral sandbox · 2.5 MB SHA-256 + xattr verified · 1 "
              "SQLite PRAGMA checked (1.50s)");
    ASSERT_EQ(panel.rows.size(), 6u);
    // A file with no SQLite check gets no badge at all, which is different from an ERR badge.
    EXPECT_EQ(panel.rows[0].sqliteBadge, std::nullopt);
    EXPECT_EQ(panel.rows[1].sqliteBadge, (ColouredText{"SQLite OK", VaelGlassTokens::success}));
    EXPECT_EQ(panel.rows[2].sqliteBadge, (ColouredText{"SQLite ERR", VaelGlassTokens::danger}));
    EXPECT_EQ(panel.rows[2].symbolName, "checkmark.circle.fill");
    EXPECT_EQ(panel.rows[3].symbolName, "xmark.circle.fill");
    report.passed = false;
    EXPECT_EQ(fireDrillPanel(report, VaelLanguage::tr).verdict, "Tatbikat BAŞARISIZ — Bozuk Dosyaları İnceleyin");

    // The drill is offered for a default plan, but not for a mirror clone or when there is no
    // plan.
    BackupPlan mirror;
    mirror.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    EXPECT_FALSE(fireDrillOffered(&mirror));
    EXPECT_FALSE(fireDrillOffered(nullptr));
    const BackupPlan vault;
    EXPECT_TRUE(fireDrillOffered(&vault));
}

TEST(PruneCard, PolicyTilesAndTheCompletionLine) {
    EXPECT_EQ(prunePolicyLine(BackupRetentionPolicy{}, VaelLanguage::en),
              "Policy: Keep Last 5 · 24 Hourly · 7 Daily · 4 Weekly · 12 Monthly");
    EXPECT_EQ(prunePolicyLine(BackupRetentionPolicy{}, VaelLanguage::tr),
              "Politika: Son 5 · 24 Saatlik · 7 Günlük · 4 Haftalık · 12 Aylık");

    // Only the kept IDs are filled in, so the first tile must count them and the other three must
    // show zeros.
    RetentionPrunePlan nothing;
    nothing.keepSnapshotIDs = {"a", "b"};
    const auto tiles = pruneTiles(nothing, VaelLanguage::en);
    EXPECT_EQ(tiles[0], (MetricTile{"Snapshots Kept", "2", VaelGlassTokens::success}));
    EXPECT_EQ(tiles[1].value, "0");
    EXPECT_EQ(tiles[2].value, "0");
    EXPECT_EQ(tiles[3].value, "0 B");
    EXPECT_EQ(pruneTiles(nothing, VaelLanguage::tr)[3].title, "Kazanılacak Alan");

    RetentionPruneResult result;
    result.removedSnapshots = 1;
    result.reclaimedBytes = 1500;
    // A dry run yields no completion line; clearing the flag on the same result produces one.
    result.wasDryRun = true;
    EXPECT_EQ(pruneCompletionLine(result, VaelLanguage::en), std::nullopt);
    result.wasDryRun = false;
    EXPECT_EQ(pruneCompletionLine(result, VaelLanguage::en),
              "Last prune completed: removed 1 snapshot & 0 orphan chunks, reclaiming 1.5 KB.");
    EXPECT_EQ(pruneCompletionLine(result, VaelLanguage::tr),
              "Son temizlik tamamlandı: 1 görüntü & 0 yetim blok silindi, 1,5 KB kazanıldı.");
}

TEST(AnalyticsCard, TilesAndTheFirstSixBuckets) {
    // With nothing stored, the savings ratio would be 0/0, so the tile has to show a plain 0%
    // instead of an invalid number.
    const VaultAnalyticsReport empty;
    const auto zeros = analyticsTiles(empty, VaelLanguage::en);
    EXPECT_EQ(zeros[0].value, "0 B");
    EXPECT_EQ(zeros[1].value, "0 B");
    EXPECT_EQ(zeros[2].value, "0%");
    EXPECT_EQ(zeros[3].value, "0");

    VaultAnalyticsReport report;
    // Equal logical and physical totals mean nothing was saved: 1 - 3000/3000 is 0%.
    report.totalLogicalAcrossAllSnapshots = 3000;
    report.totalPhysicalStoredBytes = 3000;
    EXPECT_EQ(analyticsTiles(report, VaelLanguage::en)[2].value, "0%");
    // Ten folders exceed the limit of six rows. Folder rows are requested without a file count,
    // while the extension row below shows its 12 files as "(12)".
    for (int i = 0; i < 10; ++i) report.topFolders.push_back({"Folder" + std::to_string(i), 0, 10, 5});
    report.topExtensions = {{".pdf", 12, 3'000'000, 1'000'000}};
    EXPECT_EQ(storageBucketRows(report.topFolders, false).size(), 6u);
    EXPECT_EQ(storageBucketRows(report.topFolders, false)[0].fileCount, std::nullopt);
    EXPECT_EQ(storageBucketRows(report.topExtensions, true),
              (std::vector<StorageBucketRow>{StorageBucketRow{".pdf", "(12)", "3.0 MB → 1.0 MB"}}));
    EXPECT_EQ(analyticsTiles(report, VaelLanguage::tr)[0].title, "Toplam Mantıksal");
}
