// Proving, repairing and documenting a plan's vault: the deep audit with the repair from the
// secondary copy, the restore fire drill, the printable recovery kit; and a local snapshot of the
// root file system.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "Platform/Desktop.hpp"
#include "VaelBackupApp/Studio/DrivesTabState.hpp"
#include "VaelBackupApp/Studio/LiveProgressHop.hpp"
#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/History/EmergencyRecoveryKitGenerator.hpp"
#include "VaelBackupCore/Maintenance/IntegrityVerifier.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Operations/PlanOperations.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace vael {

namespace {

// Each action makes its checks on the calling thread, copies what it needs into a closure for
// offMain, does the slow store and vault work there, and hops back with the outcome. The worker
// closures do not capture the view model; they reach it only through the hop, which receives it as
// a parameter. The audit and the drill also hold an operation: beginOperation hands out a token,
// progress updates carry it, and the closing hop gives it back through endOperation. The kit
// export and the local snapshot take no token. Refused, failed and finished runs alike call the
// completion, if one was given.
struct HealOutcome {
    IntegrityVerifyReport finalAudit;
    VaultSelfHealer::AuditAndHealResult result;
    bool stopped = false;
};

}  // namespace

// The plan's name lower-cased, blanks as "-", and only letters, numbers and "-" kept.
std::string BackupStudioViewModel::recoveryKitSlug(const std::string& planName) {
    // Lower-casing comes first because it can change the byte length, and the offsets below index
    // the lowered text. "My Photos (2)" becomes "my photos (2)" and ends as "my-photos-2", the
    // brackets being dropped.
    std::string lowered = text::lowercased(planName);
    std::string slug;
    std::int32_t offset = 0;
    // ICU's UTF-8 macros work with signed 32-bit offsets, hence the cast.
    const auto length = static_cast<std::int32_t>(lowered.size());
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        // U8_NEXT moves offset past one whole code point and sets c negative for malformed bytes.
        // The c >= 0 test below then drops such bytes, while a valid letter or number is copied as
        // its original bytes from start to offset, so accented and non-Latin letters survive.
        U8_NEXT(lowered.data(), offset, length, c);
        // Separators are not merged: "a - b" gives "a---b". Slashes and dots fall through both
        // branches, so a plan name cannot add a folder or an extension to the file name built from
        // the slug.
        if (c == ' ' || c == '-')
            slug += '-';
        else if (c >= 0 && (u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK)))
            slug.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
    }
    // A name with nothing to keep, such as "!!!", would leave the file name without an ending. A
    // name of a single dash counts as kept and stays "-".
    return slug.empty() ? "vault" : slug;
}

// Deep audit and repair.

void BackupStudioViewModel::runAutoHealFromSecondary(const BackupPlan& plan, Completion done) {
    // Holds done by reference, so it serves the early returns only; once done has been moved into
    // the worker closure below, that closure has to call it.
    const auto finished = [&done] {
        if (done) done();
    };
    // All refusals come before beginOperation, so a refused call has no operation to end and
    // leaves a running one alone.
    if (isBusy()) {
        showBusyToast();
        return finished();
    }
    if (refuseForMirror(plan)) return finished();
    if (!plan.secondaryDestination) {
        showToast(text("Configure a Secondary 3-2-1 Offsite Destination first to enable cryptographic bit-rot "
                       "self-healing.",
                       "Kriptografik otomatik bit-rot onarımı için önce İkincil 3-2-1 Uzak Hedef tanımlayın."),
                  true);
        return finished();
    }
    std::stop_source stop;
    // The stop source is passed in here and its token goes to the worker, which is how a stop
    // request reaches the audit. An empty result means the operation did not start; once there is
    // a token, the closing hop must return it with endOperation.
    const auto token = beginOperation(StudioOperationKind::autoHeal, plan.id, plan.name, plan.name + " · Auto-Heal",
                                      BackupPhase::verifying, stop);
    if (!token) return finished();
    // The worker can outlive this call, so plan, token and language are held by value, and the
    // mounted volumes are read here rather than on the worker. The stop token that offMain passes
    // is left unnamed: the work listens to the operation's own stop.
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()),
             clock = services_.clock, plan, stop = stop.get_token(), token = *token, language = language_,
             done = std::move(done)](std::stop_token) {
        // Shared between the worker and the closing hop, so the audit and heal reports need not be
        // copied into the closure.
        auto outcome = std::make_shared<HealOutcome>();
        std::optional<std::string> failure;
        // Declared outside the try so that flush can run after a failure too. It refers to hop,
        // which lives in the worker closure and so outlasts it.
        LiveProgressHop progress(*clock, [&hop, token](const BackupProgressUpdate& update) {
            hop([update, token](BackupStudioViewModel& vm) { vm.applyProgress(token, update); });
        });
        try {
            // Both vaults have to open before anything is audited. An exception from any of these
            // three steps goes to the catch and skips the repair.
            const PreparedVault prepared = prepareVault(plan, *store, *opener);
            const auto donor = openSecondaryVault(plan, plan.name + " (3-2-1)", *store, *opener);
            const OpenedVault vault = VaultAccess::openVault(*prepared.backend, prepared.passphrase);
            outcome->result = PlanOperations::auditAndHeal(
                plan, *store, *prepared.backend, *donor, vault.key(), *clock,
                [&progress](const BackupProgressUpdate& update) { progress.offer(update); }, stop);
            // A repair makes the first audit out of date, so the vault is verified again once at
            // least one object was repaired. With 0 repaired objects the first audit still
            // describes the vault, and a second full read is saved.
            outcome->finalAudit = outcome->result.healReport.totalRepairedObjects() > 0
                                      ? IntegrityVerifier::verify(plan.id, plan.name, *prepared.backend, vault.key(),
                                                                  true, {}, stop, *clock)
                                      : outcome->result.initialAudit;
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
            // A stop also arrives as an exception, so failure is filled in that case as well. The
            // hop must therefore test stopped before failure, or a stop would be logged and shown
            // as an error.
            outcome->stopped = isOperationStop(error);
        }
        // Runs on success and failure alike, and before the closing hop, so progress is dealt with
        // while the operation still holds its token.
        progress.flush();
        hop([outcome, failure, plan, token, done](BackupStudioViewModel& vm) {
            if (outcome->stopped) {
                vm.reportStopped();
            } else if (failure) {
                vm.log(VaelLogLevel::error, "heal",
                       fmt::format("Deep audit & auto-heal of \"{}\" failed: {}", plan.name, *failure));
                vm.showToast(*failure, true);
            } else {
                const VaultSelfHealReport& heal = outcome->result.healReport;
                // Both reports are kept whether or not the repair was complete, so the views can
                // show what is still damaged. A stopped or failed run does not get here and leaves
                // the earlier reports in place.
                vm.lastVerifyReport_.set(plan.id, outcome->finalAudit);
                vm.lastSelfHealReport_.set(plan.id, heal);
                vm.changed();
                vm.reloadVaultDamage();
                // Judged by the first audit, because the final one is healthy after a successful
                // repair too and could not tell "nothing to do" from "repaired".
                if (outcome->result.initialAudit.isHealthy()) {
                    vm.log(VaelLogLevel::info, "heal",
                           fmt::format("Deep audit of \"{}\": {} chunks across {} snapshots healthy, nothing to repair",
                                       plan.name, outcome->result.initialAudit.uniqueChunksChecked,
                                       outcome->result.initialAudit.snapshotsChecked));
                    vm.showToast(vm.text("Vault is already 100% healthy — no bit-rot repair needed.",
                                         "Kasa zaten %100 sağlıklı — onarım gerekmedi."),
                                 false);
                } else if (heal.isFullyRepaired() && outcome->finalAudit.isHealthy()) {
                    // Success only when the vault audits healthy after the repair.
                    vm.log(VaelLogLevel::info, "heal",
                           fmt::format("Auto-healed {} chunks & {} snapshots for \"{}\"", heal.chunksRepaired,
                                       heal.snapshotsRepaired, plan.name));
                    // The English text picks singular or plural through vaelCount. Turkish keeps
                    // the noun singular after a number, so the bare figure is enough there.
                    vm.showToast(vm.text(fmt::format("Auto-Healed {} & {} from 3-2-1 replica!",
                                                     vaelCount(heal.chunksRepaired, studio::chunks, VaelLanguage::en),
                                                     vaelCount(heal.snapshotsRepaired, studio::snapshots,
                                                               VaelLanguage::en)),
                                         fmt::format("3-2-1 replikadan {} blok ve {} anlık görüntü otomatik onarıldı!",
                                                     heal.chunksRepaired, heal.snapshotsRepaired)),
                                 false);
                } else {
                    // Reached when the repair was incomplete or the final audit still finds
                    // damage. With 5 objects repaired and 2 chunks missing from the replica, the
                    // toast reads "Healed 5 objects; 2 chunks could not be recovered from
                    // replica."
                    const std::int64_t repaired = heal.totalRepairedObjects();
                    const std::size_t lost = heal.unrecoverableChunkIDs.size();
                    vm.log(VaelLogLevel::error, "heal",
                           fmt::format("Auto-heal of \"{}\" repaired {} objects; {} chunks could not be recovered from "
                                       "the replica",
                                       plan.name, repaired, lost));
                    vm.showToast(vm.text(fmt::format("Healed {}; {} could not be recovered from replica.",
                                                     vaelCount(repaired, {"object", "objects", ""}, VaelLanguage::en),
                                                     vaelCount(std::int64_t(lost), studio::chunks, VaelLanguage::en)),
                                         fmt::format("{} nesne onarıldı; {} blok replikada da bulunamadı.", repaired, lost)),
                                 true);
                }
            }
            // Ended before done is called, so a completion that starts the next operation does so
            // after this one has given up its token.
            vm.endOperation(token);
            if (done) done();
        });
    });
}

// Restore fire drill.

void BackupStudioViewModel::runRestoreFireDrill(const BackupPlan& plan, Completion done) {
    const auto finished = [&done] {
        if (done) done();
    };
    if (isBusy()) {
        showBusyToast();
        return finished();
    }
    if (refuseForMirror(plan)) return finished();
    std::stop_source stop;
    // Used for the operation, for the status lines and for each progress record, so the banner
    // keeps one name throughout the drill.
    const std::string shownName = plan.name + " · Fire-Drill";
    const auto token = beginOperation(StudioOperationKind::fireDrill, plan.id, plan.name, shownName, BackupPhase::restoring, stop);
    if (!token) return finished();
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()),
             clock = services_.clock, plan, shownName, stop = stop.get_token(), token = *token, language = language_,
             done = std::move(done)](std::stop_token) {
        // Stays empty if the drill throws or finds no snapshot. Both cases set failure, which is
        // why the hop can dereference report once its stopped and failure tests are past.
        std::optional<RestoreDrillReport> report;
        std::optional<std::string> failure;
        bool stopped = false;
        LiveProgressHop progress(*clock, [&hop, token](const BackupProgressUpdate& update) {
            hop([update, token](BackupStudioViewModel& vm) { vm.applyProgress(token, update); });
        });
        // Reading the vault's snapshots and opening the newest send no record and may take most of
        // a drill's time on a server: the banner says so and counts it, rather than a still 0%.
        const auto showStatus = [&](std::string status) {
            showOperationStatus(hop, token, plan.id, shownName, std::move(status), true);
        };
        try {
            showStatus(vaelText("Reading the vault's snapshot list…", "Kasanın görüntü listesi okunuyor…", language));
            // The newest manifest, which the drill samples, is decoded once, while the list is made.
            const OpenedPlanVault vault = openPlanVault(plan, *store, *opener, std::nullopt);
            // front() on an empty list is undefined behaviour. An empty vault just skips this
            // status line and is reported after the drill call below.
            if (!vault.snapshots.empty())
                showStatus(vaelText("Opening snapshot " + vault.snapshots.front().id + "…",
                                    vault.snapshots.front().id + " görüntüsü açılıyor…", language));
            // Its records keep the name the drill began under, so the banner still says what runs.
            const auto onProgress = [&progress, &shownName](BackupProgressUpdate update) {
                // The record is taken by value so that its name can be replaced before it is
                // offered.
                update.planName = shownName;
                progress.offer(update);
            };
            // Recorded on the stored plan through the store's own update, whatever it shows.
            report = PlanOperations::runFireDrill(vault, *store, drillSampleFiles, drillBudgetBytes, onProgress, stop);
            // Turning "no snapshot" into an exception sends it down the same path as other
            // failures, so it gets a log line and a toast instead of a missing report.
            if (!report) throw BackupError::snapshotNotFound("No snapshots available for fire-drill.");
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
            stopped = isOperationStop(error);
        }
        progress.flush();
        // The drill writes its result to the stored plan, so the in-memory list is out of date
        // afterwards. It is read again here, off the main thread, even when the drill failed or
        // was stopped.
        auto plans = std::make_shared<std::vector<BackupPlan>>(store->loadPlans());
        hop([report, failure, stopped, plans, plan, token, done](BackupStudioViewModel& vm) {
            // Done before the outcome is looked at, so each ending refreshes the plans. The move
            // empties the shared vector, so this closure can run only once.
            vm.plans_ = std::move(*plans);
            vm.changed();
            vm.reloadVaultDamage();
            if (stopped) {
                vm.reportStopped();
            } else if (failure) {
                vm.log(VaelLogLevel::error, "drill",
                       fmt::format("Restore Fire-Drill could not run for \"{}\": {}", plan.name, *failure));
                vm.showToast(*failure, true);
            } else {
                vm.lastRestoreDrillReport_.set(plan.id, *report);
                // The earlier changed() came before this report was stored, so observers need a
                // second one.
                vm.changed();
                // A drill whose files fail verification is still a completed drill: its report is
                // stored above, and only the message differs. The failure branch is for drills
                // that could not run.
                if (report->passed) {
                    const std::string sqlite = report->sqliteDatabasesChecked > 0
                                                   ? fmt::format(" · {} SQLite PRAGMA OK", report->sqliteDatabasesChecked)
                                                   : std::string();
                    vm.log(VaelLogLevel::info, "drill",
                           fmt::format("Restore Fire-Drill PASSED for \"{}\": {} files verified{}", plan.name,
                                       report->filesTested, sqlite));
                    vm.showToast(vm.text(fmt::format("Fire-Drill PASSED: {} restored & SHA-256 verified{} "
                                                     "(sandbox wiped).",
                                                     vaelCount(report->filesTested, studio::files, VaelLanguage::en),
                                                     sqlite),
                                         fmt::format("Kurtarma Tatbikatı GEÇTİ: {} dosya geri yüklendi & SHA-256 "
                                                     "doğrulandı{} (kum havuzu temizlendi).",
                                                     report->filesTested, sqlite)),
                                 false);
                } else {
                    // Counts the single file checks that did not pass, for the log line: 3
                    // failures in 40 tested files read "3 of 40 files failed verification".
                    const auto failed =
                        std::count_if(report->fileChecks.begin(), report->fileChecks.end(),
                                      [](const RestoreDrillFileCheck& check) { return !check.passed(); });
                    vm.log(VaelLogLevel::error, "drill",
                           fmt::format("Restore Fire-Drill FAILED for \"{}\": {} of {} files failed verification",
                                       plan.name, failed, report->filesTested));
                    vm.showToast(vm.text("Restore Fire-Drill detected verification errors! Run Deep Audit & Auto-Heal.",
                                         "Kurtarma Tatbikatında doğrulama hatası bulundu! Derin Denetim & Otomatik "
                                         "Onarım çalıştırın."),
                                 true);
                }
            }
            vm.endOperation(token);
            if (done) done();
        });
    });
}

// Emergency recovery kit.

void BackupStudioViewModel::exportEmergencyRecoveryKit(const BackupPlan& plan, Completion done) {
    // The kit is the recovery key on paper; an unencrypted vault or a mirror has none to keep.
    if (!plan.isEncryptedVault()) {
        showToast(text(shownPlanName(plan.name) + " is not encrypted: it has no recovery key, so there is no kit to print.",
                       shownPlanName(plan.name) + " şifreli değil: kurtarma anahtarı olmadığından yazdırılacak kit yok."),
                  true);
        if (done) done();
        return;
    }
    StudioFilePanel panel;
    panel.kind = StudioFilePanel::Kind::saveFile;
    panel.message = text("Save the recovery kit", "Kurtarma setini kaydedin");
    // A plan called "My Photos (2)" is offered as "vaelbackup-recovery-kit-my-photos-2.html".
    panel.proposedName = "vaelbackup-recovery-kit-" + recoveryKitSlug(plan.name) + ".html";
    panel.fileType = "HTML (*.html)";
    // Without a dialog service the export ends as if the user had cancelled: no toast and no file,
    // but the completion still runs.
    const std::optional<std::string> chosen = services_.dialogs ? services_.dialogs->choosePath(panel) : std::nullopt;
    if (!chosen || chosen->empty()) {
        if (done) done();
        return;
    }
    // There is no busy check and no beginOperation here, so a kit can be exported while a backup
    // or an audit is running.
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()),
             clock = services_.clock, plan, file = std::filesystem::path(*chosen), language = language_,
             done = std::move(done)](std::stop_token) {
        // The kit needs no unlocked vault; an unreachable one only leaves its details out.
        std::optional<RepositoryConfig> config;
        try {
            config = openPlanStore(plan, *store, *opener)->readConfig();
        } catch (const std::exception&) {
            config.reset();
        }
        std::optional<std::string> failure;
        // A missing key does not stop the export; it is passed on as an empty optional and the
        // generator is still called.
        const std::optional<std::string> recoveryKey = store->loadRecoveryKey(plan.id);
        try {
            const std::string html =
                EmergencyRecoveryKitGenerator::generateHTML(plan, config, recoveryKey, language, clock->now());
            // It holds the key in clear: owner-only, through a temporary file and a rename.
            EmergencyRecoveryKitGenerator::writeKitFile(file, html);
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        // A missing key and an empty one count the same: the kit then shows the user no key, so
        // the plan must not be marked as having had its key seen.
        const bool holdsKey = recoveryKey && !recoveryKey->empty();
        hop([failure, holdsKey, plan, file, done](BackupStudioViewModel& vm) {
            if (failure) {
                // A failed write leaves the key unmarked and opens nothing, since both steps rely
                // on a finished file.
                vm.showToast(*failure, true);
            } else {
                // The user has the key now, in the kit.
                if (holdsKey) vm.noteRecoveryKeySeen(plan.id);
                vm.log(VaelLogLevel::info, "recovery",
                       fmt::format("Exported Emergency Recovery Kit HTML for \"{}\"", plan.name));
                vm.showToast(vm.text("Saved Emergency Recovery Kit (QR HTML). Print and store offline!",
                                     "Acil Kurtarma Kiti (QR HTML) kaydedildi. Yazdırıp çevrimdışı saklayın!"),
                             false);
                // Opened from the hop, after the write has succeeded, so the desktop is not handed
                // a missing or half-written file.
                platform::openWithDesktop(file.string());
            }
            if (done) done();
        });
    });
}

// Local snapshot.

void BackupStudioViewModel::createLocalAPFSSnapshotNow(Completion done) {
    // The folders are worked out from plans_ here, on the calling thread, because the worker has
    // no access to the view model.
    offMain([hop = mainHop(), create = services_.createLocalSnapshot, list = services_.listLocalSnapshots,
             supportOf = services_.localSnapshotSupport, folders = APFSSnapshotHelper::snapshotFolders(plans_),
             done = std::move(done)](std::stop_token) {
        // The support probe may be unset, in which case a default value decides. The other two
        // have no such check: list runs each time and create runs whenever canCreate() holds, so
        // both must be set.
        const APFSSnapshotHelper::LocalSnapshotSupport support =
            supportOf ? supportOf(folders) : APFSSnapshotHelper::LocalSnapshotSupport{};
        const APFSSnapshotHelper::LocalSnapshotOutcome outcome =
            support.canCreate() ? create(folders) : APFSSnapshotHelper::LocalSnapshotOutcome{};
        // Listed after the attempt so that a new snapshot is included. It runs even when none was
        // created, which keeps the shown list current.
        auto names = std::make_shared<std::vector<std::string>>(list(folders));
        hop([outcome, names, support, done](BackupStudioViewModel& vm) {
            vm.apfsLocalSnapshots_ = std::move(*names);
            vm.localSnapshotSupport_ = support;
            vm.changed();
            // Warnings are logged whatever the outcome, as a snapshot can succeed for some folders
            // and still carry warnings.
            for (const auto& warning : outcome.warnings) vm.log(VaelLogLevel::warn, "apfs", warning);
            // A name means success. Without one, a known obstacle from the support probe explains
            // more than a general failure, so it is tried before the fallback text.
            if (outcome.name) {
                for (const auto& snapshot : outcome.snapshots)
                    vm.log(VaelLogLevel::info, "apfs", "Created local btrfs snapshot: " + snapshot.string());
                vm.showToast(vm.text("Created instant local btrfs snapshot: " + *outcome.name,
                                     "Anlık yerel btrfs snapshot oluşturuldu: " + *outcome.name),
                             false);
            } else if (const auto obstacle = localSnapshotObstacle(support, vm.language_)) {
                vm.showToast(*obstacle, true);
            } else {
                // Only the first warning goes into the toast; the log has them all. The trailing
                // space joins it to the next sentence: "Permission denied." gives "Could not
                // create a btrfs snapshot. Permission denied. A snapshot of…", and with no warning
                // nothing is inserted.
                const std::string why = outcome.warnings.empty() ? std::string() : outcome.warnings.front() + " ";
                vm.showToast(vm.text("Could not create a btrfs snapshot. " + why +
                                         "A snapshot of a subvolume your user does not own needs administrator rights.",
                                     "btrfs snapshot oluşturulamadı. " + why +
                                         "Kullanıcınıza ait olmayan bir alt birimin snapshot'ı yönetici yetkisi ister."),
                             true);
            }
            if (done) done();
        });
    });
}

}  // namespace vael
