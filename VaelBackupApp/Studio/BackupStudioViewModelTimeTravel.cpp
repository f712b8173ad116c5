// The Time-Travel tab's library work: the selected snapshot's whole manifest and the search across
// the plan's snapshots, both off the GUI thread, each keeping only its newest request.

#include "VaelBackupApp/Studio/BackupStudioSelectedVault.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

#include <mutex>

namespace vael {

// Loads the selected snapshot's manifest, searches the plan's snapshots, restores versions from
// the safety net and opens its folder. The load, the search and the restore take one path: the
// calling code copies what the work needs into a lambda for offMain, the library call runs there
// with its exception turned into text, and hop carries the result back to the view model. Work on
// the open vault holds that vault's mutex. The load and the search each raise a generation counter
// at the start, and a result whose number is no longer current is dropped on arrival.
void BackupStudioViewModel::refreshSelectedManifest() {
    const SnapshotSummary* target = selectedSnapshot();
    if (!target || !selectedVault_) {
        // The generation rises here too: a load still running would otherwise deliver its manifest
        // after the selection or the vault was gone. The remembered request is cleared as well, so
        // choosing the same snapshot again starts a new load.
        ++manifestGeneration_;
        selectedManifest_.reset();
        selectedManifestError_.reset();
        isLoadingSelectedManifest_ = false;
        requestedManifestID_.reset();
        requestedManifestVault_.reset();
        return;
    }
    // The same snapshot of the same open vault: already shown, or on its way.
    if (requestedManifestID_ == target->id && requestedManifestVault_.lock() == selectedVault_) return;
    // Going from snapshot A to B while A still loads makes the generation, say, 7 and then 8; A's
    // result arrives carrying 7, no longer matches and is dropped.
    const std::uint64_t generation = ++manifestGeneration_;
    requestedManifestID_ = target->id;
    // Held weakly, so remembering the request does not keep a closed vault alive. A reopened vault
    // is another object, and so the same snapshot ID is loaded again from it.
    requestedManifestVault_ = selectedVault_;
    selectedManifest_.reset();
    selectedManifestError_.reset();
    isLoadingSelectedManifest_ = true;
    // The lambda holds its own shared pointer to the vault, so the vault object lives until the
    // opening is over even if the selection lets go of it meanwhile.
    offMain([hop = mainHop(), vault = selectedVault_, id = target->id, language = language_,
             generation](std::stop_token) {
        std::shared_ptr<const BackupSnapshotManifest> manifest;
        std::optional<std::string> error;
        try {
            std::lock_guard lock(vault->mutex);
            manifest = std::make_shared<const BackupSnapshotManifest>(vault->opened.openSnapshot(id));
        } catch (const std::exception& failure) {
            error = localizedDescription(failure, language);
        }
        hop([manifest = std::move(manifest), error = std::move(error), generation](BackupStudioViewModel& vm) {
            // A stale result must leave everything alone, the loading flag included, because that
            // flag now belongs to the newer request.
            if (generation != vm.manifestGeneration_) return;
            vm.selectedManifest_ = manifest;
            vm.selectedManifestError_ = error;
            vm.isLoadingSelectedManifest_ = false;
            // A failed opening is tried again on the next change of the selection.
            if (error) vm.requestedManifestID_.reset();
            vm.changed();
        });
    });
}

// Describes what a search would cover at this moment: the plan of the open vault, absent without
// one, and the snapshot IDs in list order. A search keeps this value from its start, and
// snapshotSearch() compares it with a fresh one.
ListedSnapshots BackupStudioViewModel::listedSnapshots() const {
    ListedSnapshots listed;
    if (selectedVault_) listed.planID = selectedVault_->opened.plan.id;
    listed.snapshotIDs.reserve(snapshots_.size());
    for (const SnapshotSummary& snapshot : snapshots_) listed.snapshotIDs.push_back(snapshot.id);
    return listed;
}

// Returns the last search only while it still fits what is listed. A search that does not fit is
// hidden, not erased, so it shows again if the same list comes back. The empty answer is static
// because a reference is returned and has to outlive the call.
const std::optional<BackupStudioViewModel::SnapshotSearch>& BackupStudioViewModel::snapshotSearch() const {
    static const std::optional<SnapshotSearch> none;
    if (!snapshotSearch_) return snapshotSearch_;
    const ListedSnapshots& searched = snapshotSearch_->searched;
    // Without a vault nothing was searched and nothing is shown, for whichever plan.
    const BackupPlan* plan = selectedPlan();
    // The plan is checked apart from the list for a selection that has moved while the old vault
    // is still open: a search of plan A stays hidden once B is selected, even if listedSnapshots()
    // still describes A.
    const bool selectedPlansVault = !searched.planID || (plan && *searched.planID == plan->id);
    return selectedPlansVault && searched == listedSnapshots() ? snapshotSearch_ : none;
}

void BackupStudioViewModel::searchAcrossSnapshots(std::string query, bool deletedOnly) {
    // Raised before the early return, so that a request with nothing to search also makes an older
    // search still running stale.
    const std::uint64_t generation = ++searchGeneration_;
    if (!selectedVault_ || snapshots_.empty()) {
        snapshotSearch_ = SnapshotSearch{std::move(query), deletedOnly, {}, std::nullopt, listedSnapshots()};
        isSearchingSnapshots_ = false;
        changed();
        return;
    }
    isSearchingSnapshots_ = true;
    changed();
    // The description of the list is taken together with the snapshots themselves, so the result
    // is tagged with the list it ran over even if the view's list changes during the search.
    offMain([hop = mainHop(), vault = selectedVault_, snapshots = snapshots_, searched = listedSnapshots(),
             query = std::move(query), deletedOnly, language = language_, generation](std::stop_token) {
        SnapshotSearch search{query, deletedOnly, {}, std::nullopt, searched};
        try {
            // Held across the feed and the whole search, so a manifest load from the same vault
            // waits until the search is over.
            std::lock_guard lock(vault->mutex);
            const SnapshotManifestFeed feed =
                manifestFeed(vault->opened.backend(), vault->opened.vault, snapshots);
            // One hit more than are kept tells whether the list is cut.
            search.hits =
                GlobalVaultSearchEngine::search(query, feed, deletedOnly, GlobalVaultSearchEngine::defaultLimit + 1);
            // With a limit of 3, the engine is asked for 4: four hits mark the list as cut and the
            // fourth is removed, while exactly three leave it whole.
            search.truncated = search.hits.size() > GlobalVaultSearchEngine::defaultLimit;
            if (search.truncated) search.hits.resize(GlobalVaultSearchEngine::defaultLimit);
        } catch (const std::exception& failure) {
            // The hits are assigned only when the engine returns, so a failed search carries its
            // error with an empty list.
            search.error = localizedDescription(failure, language);
        }
        // Mutable so that the hits can be moved into the view model; a captured value is const
        // otherwise and would be copied.
        hop([search = std::move(search), generation](BackupStudioViewModel& vm) mutable {
            if (generation != vm.searchGeneration_) return;
            vm.snapshotSearch_ = std::move(search);
            vm.isSearchingSnapshots_ = false;
            vm.changed();
        });
    });
}

}  // namespace vael

namespace vael {

namespace {

// The name one of the versions kept beside a file already there was given, to show the user which
// name to look for; empty when none is recognised (a name cut to fit the file system's limit).
std::string keptBesideName(const MirrorSafetyNetRestoreReport& report) {
    if (report.renamed.empty()) return {};
    const std::filesystem::path wanted = std::filesystem::path(report.renamed.front()).filename();
    // For a wanted report.txt the lead is "report (restored " and the ending is ").txt", so a
    // written "report (restored 1).txt" is recognised and a plain "report.txt" is not.
    const std::string lead = wanted.stem().string() + " (restored ";
    for (const std::filesystem::path& path : report.written) {
        const std::string name = path.filename().string();
        if (name.starts_with(lead) && name.ends_with(")" + wanted.extension().string())) return name;
    }
    return {};
}

}  // namespace

// Restores the given versions of one run, into a folder the user picks when chooseFolder is set.
// The completion, if given, is called on every way out: no destination, a cancelled panel, a
// failure and a success. It carries no result, so the outcome reaches the user through the toast
// and the log.
void BackupStudioViewModel::restoreFromSafetyNet(const BackupPlan& plan, const std::string& runID,
                                                 std::vector<std::string> ids, RestoreConflictPolicy policy,
                                                 bool chooseFolder, Completion done) {
    if (!safetyNetDestination_) {
        if (done) done();
        return;
    }
    std::optional<std::filesystem::path> into;
    if (chooseFolder) {
        const std::optional<std::string> folder = choosePath(StudioFilePanel{
            StudioFilePanel::Kind::openFolder,
            text("Choose a folder for the restored versions.", "Geri yüklenen sürümler için bir klasör seçin."),
            text("Restore Here", "Buraya Geri Yükle"), {}, {}});
        if (!folder || folder->empty()) {
            if (done) done();
            return;
        }
        into = *folder;
    }
    // The destination is copied out of its optional here, so the work does not depend on
    // safetyNetDestination_ staying as it is.
    offMain([hop = mainHop(), plan, destination = *safetyNetDestination_, runID, ids = std::move(ids), policy, into,
             language = language_, done = std::move(done)](std::stop_token) {
        std::optional<MirrorSafetyNetRestoreReport> report;
        std::optional<std::string> error;
        try {
            report = MirrorSafetyNet::restore(plan, destination, runID, ids, into, policy);
        } catch (const std::exception& failure) {
            error = localizedDescription(failure, language);
        }
        hop([report = std::move(report), error = std::move(error), plan, runID, into, done](BackupStudioViewModel& vm) {
            // No report means that the restore threw and the catch filled in the error, which is
            // why the error is read without a check.
            if (!report) {
                vm.log(VaelLogLevel::error, "restore", "Restore from the safety net failed: " + *error);
                vm.showToast(*error, true);
            } else {
                const std::size_t written = report->written.size();
                vm.log(VaelLogLevel::info, "restore",
                       fmt::format("Restored {} files of safety-net run {} of \"{}\"", written, runID, plan.name));
                // The message grows by parts. With 3 written, 1 of them renamed and 2 skipped it
                // reads: Restored 3 earlier versions. Kept beside the file already there as
                // "report (restored 1).txt". 2 skipped: a file is already there.
                std::string message =
                    vm.text(fmt::format("Restored {} earlier version{}.", written, written == 1 ? "" : "s"),
                            fmt::format("{} önceki sürüm geri yüklendi.", written));
                if (const std::size_t kept = report->renamed.size(); kept > 0) {
                    const std::string name = keptBesideName(*report);
                    if (name.empty())
                        message += vm.text(fmt::format(" {} kept beside the file already there, with \" (restored 1)\" "
                                                       "or a higher number added to the name.",
                                                       kept),
                                           fmt::format(" {} tanesi oradaki dosyanın yanına, adına \" (restored 1)\" "
                                                       "ya da daha büyük bir numara eklenerek kondu.",
                                                       kept));
                    else if (kept == 1)
                        message += vm.text(fmt::format(" Kept beside the file already there as \"{}\".", name),
                                           fmt::format(" Oradaki dosyanın yanına \"{}\" olarak kondu.", name));
                    else
                        message += vm.text(fmt::format(" {} kept beside the files already there, named like \"{}\".",
                                                       kept, name),
                                           fmt::format(" {} tanesi oradaki dosyaların yanına \"{}\" gibi adlarla kondu.",
                                                       kept, name));
                }
                if (!report->skipped.empty())
                    message += vm.text(fmt::format(" {} skipped: a file is already there.", report->skipped.size()),
                                       fmt::format(" {} atlandı: orada zaten bir dosya var.", report->skipped.size()));
                vm.showToast(message, false);
                if (into) vm.services_.revealFolder(into->string());
            }
            // Runs after a failure as well. If the user has gone to another plan meanwhile,
            // nothing is reloaded, since the list on screen is no longer this plan's.
            if (const BackupPlan* selected = vm.selectedPlan(); selected && selected->id == plan.id)
                vm.loadSnapshotsForPlan(*selected);
            if (done) done();
        });
    });
}

// Opens the most specific folder that exists: the run's own, else the safety net's, else the
// destination itself. The error_code overload makes a failed check count as no directory where the
// other overload would throw.
void BackupStudioViewModel::revealSafetyNet(const std::optional<std::string>& runID) {
    if (!safetyNetDestination_) return;
    std::filesystem::path folder =
        std::filesystem::path(*safetyNetDestination_) / std::string(MirrorCloneEngine::safetyNetFolderName);
    std::error_code error;
    if (runID && std::filesystem::is_directory(folder / *runID, error)) folder /= *runID;
    if (!std::filesystem::is_directory(folder, error)) folder = *safetyNetDestination_;
    services_.revealFolder(folder.string());
}

}  // namespace vael
