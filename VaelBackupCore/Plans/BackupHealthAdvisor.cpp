/*
 * Turns backup plans into a 0 to 100 score with paired tips, and pairs plans with the mounted
 * drives that should start them. Scoring starts at 100, walks the plans for totals and last-run
 * penalties, then takes off points for the list as a whole and for weak drives, and last caps the
 * result by the share of plans that have stored a backup. Tips go straight into the summary's two
 * language lists, so the order of the checks is the order of the advice.
 */
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>
#include <chrono>

namespace vael {
namespace {

// One limit for plans of every schedule. The stale tip in evaluate spells out 72 in both
// languages, so a change here has to be made there too.
constexpr double freshHours = 72;

// Holds references to the two tip lists of a summary, so it must not outlive that summary. Adding
// through it keeps the lists the same length, with a tip and its translation at the same index.
struct Advice {
    std::vector<std::string>& en;
    std::vector<std::string>& tr;
    void add(std::string english, std::string turkish) {
        en.push_back(std::move(english));
        tr.push_back(std::move(turkish));
    }
};

// Fresh is a plan whose data was stored in the last 72 hours: a run stopped or refused since
// then leaves the data of the run before it as fresh as it was.
bool isFresh(const BackupPlan& plan, Date now) {
    // No date means that no stored data is known, which counts as stale, so a plan that has never
    // run is stale from the start.
    const std::optional<Date> stored = plan.lastStoredDataAt();
    if (!stored) return false;
    // Dividing as double keeps part hours: 259,200 seconds is exactly 72.0 and still fresh, one
    // second more is stale.
    const double hours = std::chrono::duration<double>(now - *stored).count() / 3600.0;
    return hours <= freshHours;
}

// A plan protects something once a run of it has stored a snapshot or a mirror: the last run did,
// or an earlier one left its snapshot and byte counts behind a later failure.
bool hasCompletedBackup(const BackupPlan& plan) {
    const bool lastRunStored = plan.lastRunAt && (plan.lastRunStatus == BackupRunStatus::succeeded ||
                                                  plan.lastRunStatus == BackupRunStatus::partialWarnings);
    // The later terms matter after a failed or held run: the status then says nothing was stored,
    // but a snapshot ID or a byte count above 0 still proves an earlier backup.
    return lastRunStored || plan.lastSnapshotID || plan.lastBackupBytes > 0;
}

bool isLocalKind(BackupDestinationKind kind) {
    return kind == BackupDestinationKind::localFolder || kind == BackupDestinationKind::externalDrive;
}

// Builds both sentences without their full stop, so that the repair clause can be joined on when
// the plan has a secondary copy to heal from. The caller passes only records that are not empty,
// and takes the points off itself.
void adviseOnDamage(Advice& advice, const BackupPlan& plan, const KnownVaultDamage& damage) {
    const std::string chunks = std::to_string(damage.chunkCount());
    const std::string files = std::to_string(damage.damagedFiles.size());
    std::string en = "Plan \"" + plan.name + "\": " +
                     vaelCount(std::int64_t(damage.chunkCount()), {"missing or damaged chunk", "missing or damaged chunks", ""},
                               VaelLanguage::en) +
                     " found in its vault (" +
                     vaelCount(std::int64_t(damage.damagedFiles.size()), {"file", "files", ""}, VaelLanguage::en) +
                     " affected) — run the plan to store fresh copies of what its sources still hold";
    std::string tr = "\"" + plan.name + "\" planı: kasasında " + chunks + " eksik veya bozuk blok bulundu (" + files +
                     " dosya etkilendi) — kaynaklarında hâlâ bulunanların yeni kopyalarını saklamak için planı çalıştırın";
    if (plan.secondaryDestination) {
        en += ", or run Deep Audit & Auto-Heal from its secondary copy";
        tr += " veya ikincil kopyasından Derin Denetim & Otomatik Onarım çalıştırın";
    }
    advice.add(en + ".", tr + ".");
}

// Returns a pointer into the caller's vector, or null when nothing fits. It is valid only while
// that vector lives unchanged, so the result is copied before it leaves this code. List order
// decides between several fitting volumes.
template <class Matches>
const DiskVolumeInfo* firstWritable(const std::vector<DiskVolumeInfo>& volumes, Matches matches) {
    const auto found = std::find_if(volumes.begin(), volumes.end(), [&](const DiskVolumeInfo& volume) {
        return volume.isMounted && !volume.isReadOnly && matches(volume);
    });
    return found == volumes.end() ? nullptr : &*found;
}

}  // namespace

std::int64_t BackupHealthSummary::totalSavedBytes() const {
    // More can be stored than was read, and that counts as no saving: 100 logical and 120 stored
    // bytes give 0, not -20.
    return std::max<std::int64_t>(0, totalLogicalBytes - totalStoredBytes);
}

double BackupHealthSummary::dedupSavingsPercent() const {
    // Keeps the division below from a zero or negative total. With 1,000 logical and 250 stored
    // bytes the result is 75.0.
    if (totalLogicalBytes < 1) return 0;
    return double(totalSavedBytes()) / double(totalLogicalBytes) * 100.0;
}

namespace BackupHealthAdvisor {

BackupHealthSummary evaluate(const std::vector<BackupPlan>& plans, const std::vector<NVMeSmartReport>& smartReports,
                             Date now, const std::vector<KnownVaultDamage>& damage) {
    BackupHealthSummary summary;
    // Bound to the summary's own lists, which is why the check for an empty tip list near the end
    // sees everything added through it.
    Advice advice{summary.advisorTipsEN, summary.advisorTipsTR};
    if (plans.empty()) {
        advice.add("Create your first backup plan or run the Instant Demo Vault to protect your files.",
                   "Dosyalarınızı korumak için ilk yedekleme planınızı oluşturun veya Anlık Demo Kasa'yı deneyin.");
        // Leaves the score at its default of 0, and guarantees at least one plan below, where the
        // score cap divides by the number of plans.
        return summary;
    }

    int score = 100;
    int completedPlans = 0;
    for (const auto& plan : plans) {
        if (hasCompletedBackup(plan)) ++completedPlans;
        summary.totalLogicalBytes += plan.lastBackupBytes;
        summary.totalStoredBytes += plan.lastStoredBytes;
        if (plan.isEncryptedVault()) ++summary.encryptedPlansCount;
        if (isFresh(plan, now)) ++summary.protectedPlansCount;
        else ++summary.stalePlansCount;
        // An optional without a value equals no status, so a plan that has never run loses nothing
        // here. It pays as a stale plan and through the cap at the end.
        if (plan.lastRunStatus == BackupRunStatus::failed) {
            score -= 20;
            advice.add("Plan \"" + plan.name + "\" failed on its last run — check destination and retry.",
                       "\"" + plan.name + "\" planı son çalıştırmada hata aldı — hedefi kontrol edip yeniden deneyin.");
        } else if (plan.lastRunStatus == BackupRunStatus::held) {
            // Nothing was stored, as after a failure, but the way on is the guard's, not the destination's.
            score -= 20;
            advice.add("Plan \"" + plan.name +
                           "\" was held back by a safety guard on its last run — see why in its "
                           "history and confirm or free space, then run it again.",
                       "\"" + plan.name +
                           "\" planı son çalıştırmada bir güvenlik koruması tarafından durduruldu — "
                           "nedenini geçmişinde görün, onaylayın veya yer açın, ardından yeniden çalıştırın.");
        }
        // Independent of the run status: a plan that failed and also has a damaged vault loses 40
        // points and gets two tips.
        if (const auto found = VaultDamageLedger::recordOf(damage, plan.id); found && !found->isEmpty()) {
            score -= 20;
            adviseOnDamage(advice, plan, *found);
        }
    }

    if (const int stale = summary.stalePlansCount; stale > 0) {
        // Capped so that staleness alone cannot use up the score: one stale plan costs 15, two
        // cost 30, three or more cost 35.
        score -= std::min(15 * stale, 35);
        advice.add(vaelCount(stale, {"plan hasn't", "plans haven't", ""}, VaelLanguage::en) +
                       " completed a fresh backup in the last 72 hours.",
                   std::to_string(stale) + " plan son 72 saat içinde güncel bir yedek almadı.");
    }
    // A mirror keeps plain files by design: only vault plans can take encryption.
    const auto vaultPlans = std::count_if(plans.begin(), plans.end(), [](const BackupPlan& plan) {
        return plan.backupMode == BackupPlanMode::encryptedVault;
    });
    // The encrypted count includes vault plans only, so it falls short of the vault count exactly
    // when a vault plan has encryption off. The cost is 10 however many there are.
    if (summary.encryptedPlansCount < vaultPlans) {
        score -= 10;
        advice.add("Enable AES-256-GCM encryption on unencrypted plans for zero-knowledge protection.",
                   "Sıfır-bilgi koruması için şifresiz planlarda AES-256-GCM şifrelemeyi açın.");
    }
    // One remote destination or one secondary target anywhere in the list is enough to drop this
    // tip.
    const bool allLocalWithoutSecondary = std::all_of(plans.begin(), plans.end(), [](const BackupPlan& plan) {
        return isLocalKind(plan.destination.kind) && !plan.secondaryDestination;
    });
    if (allLocalWithoutSecondary) {
        score -= 5;
        advice.add("3-2-1 Tip: Add a Secondary Offsite target (S3, Cloudflare R2, SFTP, or 2nd SSD) for automatic "
                   "replication & bit-rot self-healing.",
                   "3-2-1 İpucu: Otomatik replikasyon ve bit-rot kendi kendine onarım için İkincil Uzak Hedef (S3, "
                   "Cloudflare R2, SFTP veya 2. SSD) ekleyin.");
    }
    const auto failedDrills = std::count_if(plans.begin(), plans.end(), [](const BackupPlan& plan) {
        // Comparing the optional with false counts only drills that ran and failed; a plan without
        // a drill result is not counted.
        return plan.lastRestoreDrillPassed == false;
    });
    if (failedDrills > 0) {
        score -= 15;
        const std::string m = std::to_string(failedDrills);
        advice.add("Restore Fire-Drill failed on " + vaelCount(failedDrills, {"plan", "plans", ""}, VaelLanguage::en) +
                       " — run Deep Audit & Auto-Heal immediately.",
                   m + " planda Kurtarma Tatbikatı başarısız — hemen Derin Denetim & Otomatik Onarım çalıştırın.");
    }
    for (const auto& report : smartReports) {
        if (!report.isAvailable) continue;
        const int health = report.healthScore();
        // Both conditions must hold to pass: a drive at 90 with a critical warning still costs 15.
        // Each such drive is charged separately.
        if (health >= 85 && report.criticalWarning == 0) continue;
        score -= 15;
        const std::string h = std::to_string(health);
        advice.add("SSD Warning: " + report.modelName + " health score is " + h + "/100 — back up urgently!",
                   "SSD Uyarısı: " + report.modelName + " sağlık skoru " + h + "/100 — acil yedek alın!");
    }
    // Has to stay after every other check, since it reads an empty list as nothing to report.
    if (summary.advisorTipsEN.empty())
        advice.add("All backup plans are fresh, encrypted, and healthy.",
                   "Tüm yedekleme planlarınız güncel, şifreli ve sağlıklı durumda.");

    // A plan that never stored a backup leaves its files unprotected, however well it is set up:
    // the score is at most the share of plans that have stored one.
    score = std::min(score, 100 * completedPlans / int(plans.size()));
    // The lower bound is needed because penalties add up per plan: six failed plans alone take off
    // 120. As for the cap above, two completed plans out of three allow 66 at most, by integer
    // division.
    summary.score = std::clamp(score, 0, 100);
    return summary;
}

std::vector<AutoBackupPlanMatch> matchingAutoBackupPlans(const std::vector<BackupPlan>& plans,
                                                         const std::vector<DiskVolumeInfo>& mountedVolumes) {
    std::vector<AutoBackupPlanMatch> matches;
    for (const auto& plan : plans) {
        if (!plan.isEnabled || plan.destination.kind != BackupDestinationKind::externalDrive) continue;
        // Either the mount flag or the drive-connect schedule is enough; a daily plan with the
        // flag set runs on mount as well.
        if (!plan.autoBackupOnDriveMount && plan.schedule != BackupScheduleKind::onDriveConnect) continue;

        const DiskVolumeInfo* volume = nullptr;
        // The UUID is tried first because it still fits after a drive is renamed.
        if (const auto& uuid = plan.destination.volumeUUID; uuid && !uuid->empty()) {
            const std::string wanted = text::asciiLowercased(*uuid);
            volume = firstWritable(mountedVolumes, [&](const DiskVolumeInfo& v) {
                return v.uuid && text::asciiLowercased(*v.uuid) == wanted;
            });
        }
        // Reached also when a UUID is set but no writable mounted volume carries it, so the name
        // then decides.
        if (const auto& name = plan.destination.volumeName; !volume && name && !name->empty())
            volume = firstWritable(mountedVolumes, [&](const DiskVolumeInfo& v) { return v.name == *name; });
        // Stores copies of the plan and the volume, so the matches do not depend on the input
        // lists. Two plans for the same drive each get their own match.
        if (volume) matches.push_back({plan, *volume});
    }
    return matches;
}

}  // namespace BackupHealthAdvisor
}  // namespace vael
