/*
 * Turns a backup plan and its related values into the short texts that describe it: feature
 * badges, destination, dry-run, exclusion and retention lines, the removal question and the
 * next-run text. The functions are independent of one another and keep no state, so each result
 * depends on its arguments and the constants and helpers it calls. Most build both the English and
 * the Turkish wording and let `pair` choose by language, so a change of meaning has to be made in
 * both strings.
 */
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vael {

namespace {

using studio::pair;

}  // namespace

// Badges come out in the order of the `add` calls below, so moving a call moves its badge. The
// first one, and the schedule badge, are present for every plan; the rest depend on the plan's
// settings.
std::vector<PlanFeatureBadge> planFeatureBadges(const BackupPlan& plan, VaelLanguage language) {
    const VaelColor accent = accentColor(VaelProductPalette::deepEmerald);
    const VaelColor white = VaelColor::white(1);
    using namespace VaelGlassTokens;
    std::vector<PlanFeatureBadge> badges;
    // The condition only decides whether the badge is kept: the symbol and text arguments are
    // evaluated on every call. A text must therefore be computable even when its feature is off,
    // and must not dereference an optional that the condition tests.
    const auto add = [&](bool condition, std::string symbol, std::string text, VaelColor tint) {
        if (condition) badges.push_back({std::move(symbol), std::move(text), tint});
    };

    // A mirror copies files as they are, their contents and times: no compression, no extended
    // attributes and no offsite copy of a vault.
    const bool mirror = plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet;
    // Mirror mode is tested before encryption, so a mirror plan shows the mirror badge alone here,
    // even with `encryptionEnabled` set. Exactly one of the three branches adds a badge.
    if (mirror) {
        add(true, "doc.on.doc.fill", "Mirror + SafetyNet", success);
    } else if (plan.encryptionEnabled) {
        add(true, "lock.shield.fill", "AES-256-GCM", success);
    } else {
        add(true, "lock.open", pair("Unencrypted", "Şifresiz", language), success);
    }
    add(plan.ransomwareGuardEnabled, "checkmark.shield.fill", pair("Ransomware Shield", "Fidye Kalkanı", language),
        accent);
    add(plan.sqliteHotBackupEnabled, "cylinder.split.1x2.fill", "SQLite WAL", white);
    add(!mirror && plan.preserveExtendedAttributes, "tag.fill", "Linux xattr", white);
    // The debounce goes into the text as whole seconds: a value of 5 reads "inotify CDP (5s)".
    add(plan.schedule == BackupScheduleKind::continuousOnChange, "bolt.horizontal.circle.fill",
        "inotify CDP (" + std::to_string(plan.continuousDebounceSeconds) + "s)", success);
    // Only a result equal to true earns this badge; a failed drill leaves no badge rather than a
    // negative one.
    add(plan.lastRestoreDrillPassed == true, "flame.fill", pair("Fire-Drill Verified", "Tatbikat Onaylı", language),
        success);
    add(!mirror && plan.secondaryDestination.has_value(), "cloud.bolt.fill", "3-2-1 Offsite", accent);
    add(!mirror, "archivebox.fill", label(plan.compression, language), white);
    add(true, "clock", label(plan.schedule, language), accent);
    // Every allowed network goes into one badge, so "Home" and "Office" read "Home, Office". An
    // empty list adds nothing.
    add(!plan.allowedWiFiSSIDs.empty(), "wifi", fmt::format("{}", fmt::join(plan.allowedWiFiSSIDs, ", ")), warning);
    // One badge stands for either command or both; it doesn't tell which is set.
    add(!plan.preBackupHookCommand.empty() || !plan.postBackupHookCommand.empty(), "terminal.fill", "Pre/Post Hooks",
        white);
    add(plan.autoBackupOnDriveMount, "externaldrive.badge.checkmark",
        pair("Auto on SSD Plug", "SSD Takılınca Oto", language), success);
    add(plan.autoEjectAfterBackup, "eject.fill", pair("Safe Auto-Eject", "Oto Güvenli Çıkar", language), warning);
    add(plan.autoPruneAfterBackup, "arrow.3.trianglepath", pair("Auto-Prune GFS", "Oto GFS Temizlik", language),
        accent);
    // A limit of 0 or below adds no badge, so no "0 MB/s" is ever shown.
    add(plan.maxBandwidthMBps >= 1, "speedometer", std::to_string(plan.maxBandwidthMBps) + " MB/s", warning);
    add(!plan.webhookURL.empty(), "bell.badge.fill", "Webhook", white);
    return badges;
}

std::string planDestinationLine(const BackupPlan& plan, VaelLanguage language) {
    return label(plan.destination.kind, language) + " · " + plan.destination.summaryText();
}

// The three counts are plain digits without grouping, so 12345 stays 12345 in both languages; only
// the byte size is formatted for the language.
std::string dryRunEstimateLine(const BackupDryRunEstimate& estimate, VaelLanguage language) {
    const std::string a = std::to_string(estimate.changedOrNewFiles);
    const std::string b = std::to_string(estimate.unchangedCachedFiles);
    const std::string c = std::to_string(estimate.excludedItems);
    const std::string size = VaelByteFormatter::format(estimate.estimatedNewReadBytes, language);
    return pair(a + " new/modified · " + b + " unchanged cached · " + c + " smart-excluded · " + size + " to scan",
                a + " yeni/değişen · " + b + " değişmeyen önbellekli · " + c + " akıllı hariç · " + size +
                    " taranacak",
                language);
}

// The two numbers count different things: n is the size of the plan's combined pattern list, m the
// number of presets chosen, not the patterns they hold.
std::string excludeRulesLine(const BackupPlan& plan, VaelLanguage language) {
    const std::string n = std::to_string(plan.allExcludePatterns().size());
    const std::string m = std::to_string(plan.exclusionPresets.size());
    return pair("Active exclude rules: " + n + " patterns (" + m + " presets)",
                "Aktif hariç tutma kuralı: " + n + " desen (" + m + " hazır paket)", language);
}

std::string presetPatternsLine(SmartExclusionPreset preset) {
    std::string line;
    // The two-space separator is added only once the line has text, so "a" and "b/" give "a  b/"
    // with nothing before or after. A preset without patterns gives an empty line.
    for (const auto& pattern : patterns(preset)) line += (line.empty() ? "" : "  ") + pattern;
    return line;
}

// This wording states the matching rules without consulting the matcher, so a change to case
// handling or to the trailing slash must be carried into both languages here.
std::string presetPatternsNote(VaelLanguage language) {
    return pair("Preset names match with their case as written; a name ending in / leaves out folders only, "
                "never a file of that name. Your own globs below match any case, files and folders alike.",
                "Hazır paket adları yazıldıkları büyük/küçük harfle eşleşir; / ile biten bir ad yalnızca klasörleri "
                "dışarıda bırakır, o adlı bir dosyayı asla. Aşağıdaki kendi desenleriniz harf büyüklüğüne "
                "bakmadan dosya ve klasörlerle eşleşir.",
                language);
}

std::string sourceFoldersHeading(const BackupPlan& plan, VaelLanguage language) {
    const std::string n = std::to_string(plan.sourcePaths.size());
    return pair("Source Folders (" + n + ")", "Kaynak Klasörler (" + n + ")", language);
}

// Always five pills, from the last runs to the months. A count of 0 is shown as "0"; its pill is
// not dropped.
std::vector<RetentionPill> retentionPills(const BackupRetentionPolicy& retention, VaelLanguage language) {
    return {
        {pair("Last", "Son", language), std::to_string(retention.keepLast)},
        {pair("Hourly", "Saatlik", language), std::to_string(retention.keepHourly)},
        {pair("Daily", "Günlük", language), std::to_string(retention.keepDaily)},
        {pair("Weekly", "Haftalık", language), std::to_string(retention.keepWeekly)},
        {pair("Monthly", "Aylık", language), std::to_string(retention.keepMonthly)},
    };
}

// Only builds the question; nothing is removed here. The fields are filled by position: title,
// explanation, confirm button, cancel button. The explanation promises which secrets are erased
// and that the vault stays, so it must keep matching what the removal does.
PlanRemovalConfirmation planRemovalConfirmation(const BackupPlan& plan, VaelLanguage language) {
    return {pair("Remove \"" + plan.name + "\"?", "\"" + plan.name + "\" kaldırılsın mı?", language),
            pair("The plan's passphrase, remote secrets and recovery key are erased from the secret store. The "
                 "vault and its snapshots stay where they are, but a vault whose passphrase or recovery key was not "
                 "saved elsewhere can no longer be opened.",
                 "Planın parolası, uzak sırları ve kurtarma anahtarı gizli anahtar deposundan silinir. Kasa ve anlık "
                 "görüntüleri yerinde kalır, ancak parolası veya kurtarma anahtarı başka bir yerde saklanmamış bir "
                 "kasa artık açılamaz.",
                 language),
            pair("Remove Plan", "Planı Kaldır", language), pair("Cancel", "Vazgeç", language)};
}

std::string planNextRunText(const BackupPlan& plan, Date now, VaelLanguage language) {
    // Tested before the schedule, so a disabled plan reads as off whatever its schedule or last
    // run.
    if (!plan.isEnabled) return pair("Next: off", "Sonraki: kapalı", language);
    switch (plan.schedule) {
    case BackupScheduleKind::manual: return pair("Next: when started", "Sonraki: başlatıldığında", language);
    case BackupScheduleKind::continuousOnChange: {
        const auto apart = std::to_string(continuousRunCooldown.count());
        const double since = plan.lastRunAt ? std::chrono::duration<double>(now - *plan.lastRunAt).count() : 1e9;
        const double left = double(continuousRunCooldown.count()) - since;
        // A last run dated after `now` gives a negative age and is treated as no wait. With a
        // cooldown of 300 s and a run 130 s ago, 170 s are left, which rounds up to 3 min.
        if (since >= 0 && left > 0) {
            const auto minutes = static_cast<long long>(std::ceil(left / 60));
            return pair(fmt::format("Next: on a change, in {} min at the earliest ({} s between runs)", minutes, apart),
                        fmt::format("Sonraki: bir değişiklikte, en erken {} dk içinde (çalıştırmalar arası {} sn)",
                                    minutes, apart),
                        language);
        }
        return pair("Next: on the next change (" + apart + " s between runs)",
                    "Sonraki: bir sonraki değişiklikte (çalıştırmalar arası " + apart + " sn)", language);
    }
    case BackupScheduleKind::onDriveConnect:
        return pair("Next: when the drive is connected", "Sonraki: disk bağlandığında", language);
    // The remaining schedules are worked out below from their interval and the last run.
    default: break;
    }
    const std::optional<double> interval = intervalSeconds(plan.schedule);
    // A plan that is due, has no interval or has never run gets the same text. The test for a last
    // run also protects the dereference below.
    if (!interval || plan.isDue(now) || !plan.lastRunAt)
        return pair("Next: within a minute", "Sonraki: bir dakika içinde", language);
    const double left = *interval - std::chrono::duration<double>(now - *plan.lastRunAt).count();
    const auto minutes = static_cast<long long>(std::ceil(left / 60));
    // Minutes round up, so a wait is not understated: 61 s reads 2 min. From 90 on the text
    // changes to hours, rounded to the nearest: 5400 s is 90 min and reads 2 h.
    if (minutes < 90)
        return pair(fmt::format("Next: in {} min", minutes), fmt::format("Sonraki: {} dk içinde", minutes), language);
    const auto hours = static_cast<long long>(std::llround(left / 3600));
    // The limit is tested on the rounded hours, so 47.5 h counts as 48 and goes on to days, where
    // it reads 2 days. No smaller number of days can appear, so the plural always fits.
    if (hours < 48)
        return pair(fmt::format("Next: in {} h", hours), fmt::format("Sonraki: {} sa içinde", hours), language);
    const auto days = static_cast<long long>(std::llround(left / 86400));
    return pair(fmt::format("Next: in {} days", days), fmt::format("Sonraki: {} gün içinde", days), language);
}

}  // namespace vael
