// Plans into and out of the program (a JSON file the user picks), a vault made elsewhere adopted
// as a new plan, and a vault's passphrase changed. None of these holds the operation slot: where
// the vault is written, the library takes the vault's own lock.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "Platform/FileIO.hpp"
#include "VaelBackupApp/Studio/PlanDraft.hpp"
#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/History/SnapshotSummary.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelBackupCore/Repository/BackupKeyRotation.hpp"
#include "VaelBackupCore/Repository/BackupVaultAdoption.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <stdexcept>
#include <system_error>

namespace vael {

namespace {

// Moves plans in and out as JSON, adopts an existing vault as a plan and changes a vault's
// passphrase. Import and export do their work in the calling thread and speak to the user through
// panels, alerts and toasts. Adoption and the passphrase change run their library work in offMain,
// come back through a hop and hand a failure to the caller's completion. An import gathers the
// user's answers first and edits the plan list once, at the end. Adoption settles which plan the
// vault belongs to before it saves secrets, because they are stored under that plan's ID.
constexpr std::string_view kJsonFileType = "JSON (*.json)";

// Turns an empty form field into an absent value for the adoption call. Blanks count as content: a
// field holding one space stays a value.
std::optional<std::string> nonEmpty(const std::string& value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// Strips spaces, tabs and line ends from both ends. For two spaces, "ab" and one space, first is 2
// and the last kept index is 3, so 3 - 2 + 1 = 2 characters remain. A string of nothing but blanks
// returns early, as npos must not enter that sum.
std::string trimmed(const std::string& value) {
    const auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
}

Bytes readWholeFile(const std::string& path) {
    try {
        if (auto data = platform::FileSystem::real().readFile(path)) return std::move(*data);
        // An absent result becomes ENOENT and is thrown inside the try, so it leaves with the same
        // wording as other system errors. The handler keeps the error code and puts the path in
        // the message.
        throw platform::systemError(ENOENT, path);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "Could not read " + path);
    }
}

// The webhook address goes along with the two hook commands, so importing without commands drops
// it too. Other fields of the plan stay as they were read.
void clearCommands(BackupPlan& plan) {
    plan.preBackupHookCommand.clear();
    plan.postBackupHookCommand.clear();
    plan.webhookURL.clear();
}

// The plan among `plans` that an imported plan stands for: the one of its id, else one writing
// to the same destination.
const BackupPlan* matchingPlan(std::span<const BackupPlan> plans, const BackupPlan& imported) {
    // Two passes, so that an equal ID anywhere wins over an equal destination earlier in the list.
    // With plan 1 on vault X and plan 2 on vault Y, an imported plan 2 that names X matches plan
    // 2. The pointer returned leads into the caller's own storage and lasts only until that
    // changes.
    for (const BackupPlan& plan : plans)
        if (plan.id == imported.id) return &plan;
    for (const BackupPlan& plan : plans)
        if (plan.destination.namesSameVaultAs(imported.destination)) return &plan;
    return nullptr;
}

}  // namespace

// Reads the file, has the user review its plans, asks what to do with those that match existing
// ones, and then applies everything in one changePlans call. Until that call, each return leaves
// the plan list untouched.
void BackupStudioViewModel::importPlansFromJSON() {
    const std::optional<std::string> path =
        choosePath(StudioFilePanel{StudioFilePanel::Kind::openFile,
                                   text("Choose a plans file to import", "İçe aktarılacak plan dosyasını seçin"), {}, {},
                                   std::string(kJsonFileType)});
    if (!path || path->empty()) return;

    PlansImport imported;
    try {
        imported = BackupSystemAndExport::importPlansJSON(readWholeFile(*path));
    } catch (const std::exception& error) {
        return showToast(localizedDescription(error, language_), true);
    }

    // A plans file from elsewhere is hostile until the user says otherwise: everything its plans
    // would do beyond this computer, or that protects less, is shown in full before any is kept,
    // a plan that would mirror over the user's own files is not kept at all, and the others
    // arrive switched off.
    std::vector<ImportedPlanReview> reviewed;
    std::vector<BackupPlan> accepted;
    for (const BackupPlan& plan : imported.plans) {
        // Refused plans stay in the review, where the reason is shown, but never reach the
        // accepted list. The test comes before the push into reviewed because the refusal is moved
        // away there.
        std::optional<std::string> refusal = mirrorDestinationRefusal(plan);
        if (!refusal) accepted.push_back(plan);
        reviewed.push_back({plan, std::move(refusal)});
    }
    // With 5 plans reviewed and 4 accepted, 1 was refused; the closing toast names that number.
    const std::size_t refused = reviewed.size() - accepted.size();
    if (!reviewed.empty()) {
        // Only accepted plans are asked about, so a command in a refused plan does not bring up
        // the choice between importing with and without commands.
        const bool carryingCommands = !BackupSystemAndExport::plansCarryingCommands(accepted).empty();
        StudioAlert alert{StudioAlert::Style::warning,
                          text("Review the Imported Plans", "İçe Aktarılan Planları İnceleyin"),
                          planImportReviewText(reviewed, plans_, language_),
                          {}};
        if (accepted.empty()) {
            alert.message = text("No Plan of This File Can Be Imported", "Bu Dosyanın Hiçbir Planı İçe Aktarılamıyor");
            alert.buttons = {text("OK", "Tamam")};
        } else if (carryingCommands) {
            alert.buttons = {text("Import with Commands", "Komutlarla İçe Aktar"),
                             text("Import without Commands", "Komutlar Olmadan İçe Aktar"), text("Cancel", "Vazgeç")};
        } else {
            alert.buttons = {text("Import Switched Off", "Kapalı Olarak İçe Aktar"), text("Cancel", "Vazgeç")};
        }
        // The last button is Cancel, or OK when nothing can be imported, so the default answer
        // imports nothing.
        alert.defaultButton = alert.buttons.size() - 1;
        const std::optional<std::size_t> answer = runAlert(alert);
        if (accepted.empty()) return;
        // Index 1 means "without commands" only in the alert with three buttons; in the one with
        // two it is Cancel, hence the test of carryingCommands. A closed alert gives no answer,
        // which differs from 0 and so ends the import.
        if (carryingCommands && answer == 1u) {
            for (BackupPlan& plan : accepted) clearCommands(plan);
        } else if (answer != 0u) {
            return;
        }
    }
    // Switched off, a plan is due for no schedule, no file change and no drive; the schedule and
    // the triggers the file asked for stay, so switching the plan on in its editor restores them.
    for (BackupPlan& plan : accepted) plan.isEnabled = false;

    // A plan of this program's own export, or one on the same vault, is no new plan: a second
    // plan on one vault would compete for it. The user replaces the plan they have or skips it.
    std::vector<std::string> matching;
    // One entry for each imported plan that matches, under the name of the plan already here. Two
    // imported plans matching the same one list its name twice, in step with the count in the
    // question.
    for (const BackupPlan& plan : accepted)
        if (const BackupPlan* existing = matchingPlan(plans_, plan)) matching.push_back(shownPlanName(existing->name));
    bool replace = false;
    if (!matching.empty()) {
        StudioAlert alert{StudioAlert::Style::warning,
                          text("Some Plans Are Already Here", "Bazı Planlar Zaten Var"),
                          text(fmt::format("{} of the imported plans match plans you have, by their id or their "
                                           "destination: {}. Replace those plans with the imported ones, or skip them?",
                                           matching.size(), fmt::join(matching, ", ")),
                               fmt::format("İçe aktarılan planlardan {} tanesi kimliği veya hedefiyle mevcut planlarla "
                                           "eşleşiyor: {}. Bu planlar içe aktarılanlarla değiştirilsin mi, yoksa "
                                           "atlansın mı?",
                                           matching.size(), fmt::join(matching, ", "))),
                          {text("Replace", "Değiştir"), text("Skip", "Atla"), text("Cancel", "Vazgeç")}};
        // Skip is the default, so existing plans are replaced only on a deliberate choice.
        alert.defaultButton = 1;
        const std::optional<std::size_t> answer = runAlert(alert);
        // Cancel and a closed alert end the whole import, including the plans that match nothing.
        if (answer != 0u && answer != 1u) return;
        replace = answer == 0u;
    }

    std::size_t added = 0;
    std::size_t replaced = 0;
    const bool saved = changePlans([&](std::vector<BackupPlan>& plans) {
        // The counts start over inside the lambda, and the loop below copies each accepted plan
        // instead of moving it, so another run of the lambda would begin from the same state.
        added = replaced = 0;
        // Matched against the plans there were, not against those the same file just added.
        const std::size_t before = plans.size();
        for (BackupPlan plan : accepted) {
            // The span is built anew for each plan because push_back may move the vector's storage
            // and leave an older pointer dangling.
            if (const BackupPlan* found = matchingPlan(std::span(plans.data(), before), plan)) {
                if (!replace) continue;
                // The match comes back as a pointer to const, so its distance from the start gives
                // the index for a writable reference: an offset of 2 means plans[2].
                BackupPlan& existing = plans[std::size_t(found - plans.data())];
                // The plan's settings come from the file; its id, which its secrets are kept under,
                // and what its runs recorded of the vault stay those of the plan here.
                plan.id = existing.id;
                // Has to come before the move below, while the existing plan still holds its
                // recorded facts.
                keepRecordedFacts(plan, existing);
                existing = std::move(plan);
                ++replaced;
                continue;
            }
            plans.push_back(std::move(plan));
            ++added;
        }
    });
    // Called whether or not the change was saved, with the list as it stands now.
    if (onPlansUpdated) onPlansUpdated(plans_);
    if (!saved) return;  // the error toast said why
    // Matching plans the user chose to skip appear in none of the three numbers: of 4 accepted
    // plans with 1 skipped, the toast says 3 were imported.
    std::string en = "Imported " + vaelCount(std::int64_t(added), {"backup plan", "backup plans", ""}, VaelLanguage::en);
    std::string tr = fmt::format("{} yedekleme planı içe aktarıldı", added);
    if (replaced > 0) {
        en += fmt::format(", replaced {}", replaced);
        tr += fmt::format(", {} plan değiştirildi", replaced);
    }
    if (refused > 0) {
        en += fmt::format(", refused {}", refused);
        tr += fmt::format(", {} plan reddedildi", refused);
    }
    showToast(text(en + ".", tr + "."), false);
}

// Writes the current plans to a file the user names. The JSON is encoded before the write begins,
// so an encoding failure leaves an existing file untouched and ends in the same error toast as a
// failed write.
void BackupStudioViewModel::exportPlansToJSON() {
    const std::optional<std::string> path = choosePath(
        StudioFilePanel{StudioFilePanel::Kind::saveFile, text("Export the plans to a file", "Planları bir dosyaya aktarın"),
                        {}, "vaelbackup-plans.json", std::string(kJsonFileType)});
    if (!path || path->empty()) return;
    try {
        // The old file stays whole until the new one is complete.
        platform::writeFileAtomically(platform::FileSystem::real(), *path,
                                      BackupSystemAndExport::encodePlansJSON(plans_, *services_.clock), 0644);
    } catch (const std::exception& error) {
        return showToast(localizedDescription(error, language_), true);
    }
    showToast(text(fmt::format("Exported {} (no secrets included).",
                               vaelCount(std::int64_t(plans_.size()), studio::plans, VaelLanguage::en)),
                   fmt::format("{} plan dışa aktarıldı (hiçbir parola dahil edilmedi).", plans_.size())),
              false);
}

void BackupStudioViewModel::adoptExistingVault(const std::string& planName, const BackupDestinationConfig& destination,
                                               const std::string& passphrase, const std::string& recoveryKey,
                                               const std::string& newPassphrase, const std::string& remoteSecret,
                                               ErrorCompletion done) {
    // The recovery key opens the vault once; every later opening by the plan (its snapshot list, a
    // restore, a run) takes the passphrase the key re-wraps the vault's key under.
    if (!recoveryKey.empty() && newPassphrase.empty()) {
        // This refusal reaches the completion directly, before any work has started; the later
        // outcomes arrive through the hop.
        if (done)
            done(std::make_exception_ptr(std::runtime_error(
                text("Set a new vault passphrase: the recovery key opens the vault this once, the plan opens it with "
                     "the new passphrase from then on.",
                     "Yeni bir kasa parolası belirleyin: kurtarma anahtarı kasayı yalnızca bu kez açar, plan kasayı "
                     "bundan sonra yeni parolayla açar."))));
        return;
    }
    offMain([hop = mainHop(), opener = services_.openerFor(mountedVolumes()), clock = services_.clock, planName,
             destination, passphrase, recoveryKey, newPassphrase, remoteSecret,
             done = std::move(done)](std::stop_token) {
        // Shared so that the hop can carry the result without copying the snapshots, and so that
        // its lambda, whose captures are const, can still rename the plan inside.
        auto adopted = std::make_shared<std::optional<AdoptedVault>>();
        std::exception_ptr error;
        try {
            *adopted = BackupVaultAdoption::adoptExistingRepository(*opener, planName, destination, nonEmpty(passphrase),
                                                                    nonEmpty(recoveryKey), nonEmpty(newPassphrase),
                                                                    nonEmpty(remoteSecret), *clock);
        } catch (...) {
            // Exceptions of any type are kept as they are and rethrown by nobody here: the
            // completion receives the original and can tell what kind it was.
            error = std::current_exception();
        }
        hop([adopted, error, recoveryKey, remoteSecret, done](BackupStudioViewModel& vm) {
            if (error) {
                // A failed adoption goes to the completion alone; no toast is shown and the plans
                // stay as they are.
                if (done) done(error);
                return;
            }
            // Without an error the assignment in the try was completed, so the optional holds a
            // value.
            AdoptedVault& vault = **adopted;
            // The plan whose vault this already is gets the passphrase given here, never a twin: two
            // plans on one vault would count its data twice and compete for its lock. A plan of the
            // same name on another vault is offered it, or the vault is added beside it.
            const auto user = std::find_if(vm.plans_.begin(), vm.plans_.end(), [&](const BackupPlan& p) {
                return p.destination.namesSameVaultAs(vault.plan.destination);
            });
            // A plan on the same vault takes precedence over one that merely shares the name.
            // Names are compared without regard to case or outer blanks, so " Photos" and "photos"
            // count as the same.
            const auto twin = user != vm.plans_.end()
                                  ? user
                                  : std::find_if(vm.plans_.begin(), vm.plans_.end(), [&](const BackupPlan& p) {
                                        return text::equalsIgnoringCase(trimmed(p.name), trimmed(vault.plan.name));
                                    });
            const bool vaultInUse = user != vm.plans_.end();
            std::optional<BackupPlan> updated;
            if (twin != vm.plans_.end()) {
                // A copy: the list may change while the question is open.
                const BackupPlan existing = *twin;
                const std::string quoted = shownPlanName(existing.name);
                StudioAlert question{
                    StudioAlert::Style::informational,
                    vm.text("A plan named " + quoted + " already exists", quoted + " adında bir plan zaten var"),
                    vm.text("Update " + quoted + " to back up into this vault with the passphrase given here (its "
                            "folders and schedule stay), or keep it and add the vault as a plan of its own.",
                            quoted + " planını bu kasaya burada verilen parolayla yedekleyecek şekilde güncelleyin "
                            "(klasörleri ve zamanlaması kalır) ya da planı koruyup kasayı ayrı bir plan olarak ekleyin."),
                    {vm.text("Update " + quoted, quoted + " Planını Güncelle"), vm.text("Keep Both", "İkisini de Tut"),
                     vm.text("Cancel", "Vazgeç")}};
                // The offer to keep both disappears here, since it would create the second plan on
                // one vault. The two remaining buttons are numbered 0 and 1, which the mapping
                // below brings back to the numbering of the longer question.
                if (vaultInUse) {
                    question.message = vm.text("This vault is already the vault of " + quoted,
                                               "Bu kasa zaten " + quoted + " planının kasası");
                    question.informativeText =
                        vm.text("Its snapshots are listed under " + quoted + " already. Update " + quoted +
                                    " to open the vault with the passphrase given here (its folders and schedule "
                                    "stay), or cancel. A second plan on the same vault would count its data twice.",
                                quoted + " altında anlık görüntüleri zaten listeleniyor. Kasayı burada verilen "
                                         "parolayla açması için " + quoted + " planını güncelleyin (klasörleri ve "
                                         "zamanlaması kalır) ya da vazgeçin. Aynı kasada ikinci bir plan, verilerini iki "
                                         "kez sayar.");
                    question.buttons = {vm.text("Update " + quoted, quoted + " Planını Güncelle"),
                                        vm.text("Cancel", "Vazgeç")};
                }
                std::optional<std::size_t> answer = vm.runAlert(question);
                // Without Keep Both, the second answer is Cancel.
                if (vaultInUse && answer == 1u) answer = 2u;
                // After that mapping, 0 updates the plan, 1 adds the vault under an unused name,
                // and 2 or no answer at all cancels.
                if (answer == 0u) {
                    // Only the destination, the encryption flag and the mode are taken from the
                    // vault. The rest comes from the existing plan, its ID above all, so the
                    // secrets saved below go under the ID it already uses.
                    updated = existing;
                    updated->destination = vault.plan.destination;
                    updated->encryptionEnabled = vault.plan.encryptionEnabled;
                    updated->backupMode = BackupPlanMode::encryptedVault;
                } else if (answer == 1u) {
                    vault.plan.name = vm.unusedPlanName(vault.plan.name);
                } else {
                    // Cancelling is reported as an error, so the completion does not take it for
                    // an adoption.
                    if (done)
                        done(std::make_exception_ptr(std::runtime_error(
                            vm.text("Nothing was added: " + quoted + " is as it was.",
                                    "Hiçbir şey eklenmedi: " + quoted + " olduğu gibi kaldı."))));
                    return;
                }
            }
            // From here on, this is the one plan to work with, updated or new, whichever way the
            // question went.
            const BackupPlan plan = updated.value_or(vault.plan);
            vm.changePlans([&](std::vector<BackupPlan>& plans) {
                // A new plan goes to the front of the list. An updated one is found again by its
                // ID, because iterators taken before the question may no longer be valid.
                if (!updated) return void(plans.insert(plans.begin(), plan));
                for (BackupPlan& stored : plans)
                    if (stored.id == plan.id) stored = plan;
            });
            vm.selectedPlanID_ = plan.id;

            std::vector<std::string> notStored;
            // Saves one secret through the given store method and tells whether that worked. An
            // empty secret counts as kept, since there is nothing to store. A failure is
            // collected, not thrown, so the remaining secrets are still tried and the adoption
            // goes on.
            const auto keep = [&](const std::string& secret, void (BackupConfigStore::*save)(std::string_view, const Uuid&)) {
                if (secret.empty()) return true;
                try {
                    (vm.store().*save)(secret, plan.id);
                    return true;
                } catch (const std::exception& failure) {
                    notStored.push_back(localizedDescription(failure, vm.language_));
                    return false;
                }
            };
            // The passphrase is stored exactly as the adoption resolved it, as blanks may be part
            // of it; the recovery key and the remote secret lose their outer blanks.
            const bool passphraseKept = keep(vault.resolvedPassphrase.value_or(""), &BackupConfigStore::saveVaultPassphrase);
            keep(trimmed(recoveryKey), &BackupConfigStore::saveRecoveryKey);
            keep(trimmed(remoteSecret), &BackupConfigStore::saveRemoteSecret);

            // The list is filled from the manifests the adoption already read, so the snapshots
            // appear even when the passphrase could not be stored and the reload at the end is
            // left out.
            vm.snapshots_.clear();
            for (const BackupSnapshotManifest& m : vault.snapshots)
                vm.snapshots_.push_back(summaryOf(m));
            // The first snapshot in the list becomes the selection; a vault without snapshots
            // leaves nothing selected.
            vm.selectedSnapshotID_ =
                vm.snapshots_.empty() ? std::nullopt : std::optional<std::string>(vm.snapshots_.front().id);
            // The comparison base, the load error and the open vault may belong to the plan shown
            // before, so they go before the diff is computed for the new selection.
            vm.diffBaseSnapshotID_.reset();
            vm.snapshotLoadError_.reset();
            vm.dropSelectedVault();
            vm.recomputeCurrentDiff();
            vm.setActiveTab(BackupStudioTab::timeTravel);
            vm.log(VaelLogLevel::info, "recovery",
                   fmt::format("Adopted existing vault {} \"{}\" with {} snapshots", updated ? "into" : "as", plan.name,
                               vault.snapshots.size()));
            const std::size_t count = vault.snapshots.size();
            // Several secrets may have failed, but the toast quotes only the first failure.
            if (notStored.empty()) {
                const std::string name = shownName(plan.name);
                vm.showToast(vm.text(fmt::format("Vault adopted: {}, {} ready to restore.", name,
                                                 vaelCount(std::int64_t(count), studio::snapshots, VaelLanguage::en)),
                                     fmt::format("Kasa bağlandı: {}, {} anlık görüntü geri yüklemeye hazır.", name,
                                                 count)),
                             false);
            } else {
                vm.showToast(vm.text("Vault adopted, but its secrets are not stored in the secret store: ",
                                     "Kasa bağlandı, ancak gizli bilgileri gizli bilgi deposunda saklanamadı: ") +
                                 notStored.front(),
                             true);
            }
            // With its passphrase kept, the vault opens again for the diffs between snapshots.
            if (passphraseKept) vm.loadSnapshotsForPlan(plan);
            // A null exception pointer means success. It is passed even if a secret was not
            // stored, because the vault is adopted by then and the toast has told of the rest.
            if (done) done(nullptr);
        });
    });
}

// Changes the passphrase in the vault first and in the secret store second. The caller passes the
// current passphrase or the recovery key, and both go to the library unchanged. A failure in the
// vault goes to the completion only, and the stored passphrase is then left as it was.
void BackupStudioViewModel::rotateOrResetPassphrase(const BackupPlan& plan,
                                                    const std::optional<std::string>& currentPassphrase,
                                                    const std::optional<std::string>& recoveryKey,
                                                    const std::string& newPassphrase, ErrorCompletion done) {
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             currentPassphrase, recoveryKey, newPassphrase, done = std::move(done)](std::stop_token) {
        std::exception_ptr error;
        try {
            // The remote secret is looked up only for a remote destination. The lookup stands
            // inside the try, so a store that fails here stops the change before the vault is
            // touched.
            const std::optional<std::string> remoteSecret =
                isRemote(plan.destination.kind) ? store->loadRemoteSecret(plan.id) : std::nullopt;
            BackupKeyRotation::rotateOrResetPassphrase(*opener, plan, currentPassphrase, recoveryKey, newPassphrase,
                                                       remoteSecret);
        } catch (...) {
            error = std::current_exception();
        }
        hop([error, plan, newPassphrase, done](BackupStudioViewModel& vm) {
            if (error) {
                if (done) done(error);
                return;
            }
            // By now the vault already takes the new passphrase, so a failed save cannot count as
            // a failed change: it is noted for the toast, and the completion still receives
            // success. Saving before the rotation would leave the store with a wrong passphrase
            // whenever the rotation failed.
            std::optional<std::string> notStored;
            try {
                vm.store().saveVaultPassphrase(newPassphrase, plan.id);
            } catch (const std::exception& failure) {
                notStored = localizedDescription(failure, vm.language_);
            }
            vm.log(VaelLogLevel::info, "crypto", fmt::format("Rotated vault passphrase for \"{}\"", plan.name));
            if (notStored)
                vm.showToast(vm.text("Vault passphrase updated, but not stored in the secret store: ",
                                     "Kasa parolası güncellendi, ancak gizli bilgi deposunda saklanamadı: ") +
                                 *notStored,
                             true);
            else
                vm.showToast(vm.text("Vault passphrase updated & saved to the secret store; no chunk was re-encrypted.",
                                     "Kasa parolası güncellendi ve gizli bilgi deposuna kaydedildi; hiçbir blok yeniden "
                                     "şifrelenmedi."),
                             false);
            if (done) done(nullptr);
        });
    });
}

}  // namespace vael
