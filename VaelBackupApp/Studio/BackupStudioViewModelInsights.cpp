// What the history in a vault tells without changing it: the revisions of one file, the line
// diff of two of them, and the space the snapshots take by folder and by extension.
//
// Manifests are opened on a worker from the plan's own vault, and only those of the loaded
// snapshots that the vault lists as the plan's: a revision is never paired with the vault of
// another plan, which would diff or restore it from the wrong place.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Operations/PlanVault.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelKit/Localization/VaelError.hpp"

#include <algorithm>
#include <span>

namespace vael {

namespace {

// The loaded snapshots, in their order, that the plan's vault lists as the plan's own.
SnapshotManifestFeed ownLoadedFeed(const OpenedPlanVault& vault, const std::vector<SnapshotSummary>& loaded) {
    // Walks the loaded list and not the vault's, which keeps the loaded order and drops what the
    // vault does not list for the plan. Loaded A, B, C against a vault listing C and A gives A, C.
    std::vector<SnapshotSummary> own;
    for (const SnapshotSummary& snapshot : loaded) {
        const bool listed = std::any_of(vault.snapshots.begin(), vault.snapshots.end(),
                                        [&](const SnapshotSummary& s) { return s.id == snapshot.id; });
        if (listed) own.push_back(snapshot);
    }
    // The feed is made from the vault's backend. Both callers use it up in the same statement,
    // while their vault is still in scope.
    return manifestFeed(vault.backend(), vault.vault, own);
}

}  // namespace

// Version history.

void BackupStudioViewModel::dismissVersionHistory() {
    versionHistoryPayload_.reset();
    changed();
}

// Ends in one of three ways: a payload for the version sheet, an error toast, or the toast that no
// revisions were found. The last one serves both the early return, where no manifest is opened,
// and a search that came back empty. done runs after each of them.
void BackupStudioViewModel::openFileVersionHistory(const std::string& relativePath, const BackupPlan& plan,
                                                   Completion done) {
    const auto noRevisions = [this] {
        showToast(text("No historical revisions found for this file.", "Bu dosya için geçmiş sürüm bulunamadı."), true);
    };
    // The loaded snapshots are the selected plan's; another plan has none loaded.
    if (snapshots_.empty() || selectedPlanID_ != plan.id) {
        noRevisions();
        if (done) done();
        return;
    }
    // snapshots_ is copied, so the worker goes on with the list as it was when the history was
    // asked for, even if another plan is selected meanwhile.
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             relativePath, loaded = snapshots_, language = language_, done = std::move(done)](std::stop_token) {
        auto versions = std::make_shared<std::vector<FileVersionEntry>>();
        std::optional<std::string> failure;
        try {
            const OpenedPlanVault vault = openPlanVault(plan, *store, *opener);
            *versions = FileVersionTimelineEngine::versions(relativePath, ownLoadedFeed(vault, loaded));
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([versions, failure, plan, relativePath, done](BackupStudioViewModel& vm) {
            // Tested before the empty list: after an exception versions is empty too, and the
            // error would be passed off as a file without revisions.
            if (failure) {
                vm.showToast(*failure, true);
            } else if (versions->empty()) {
                vm.showToast(vm.text("No historical revisions found for this file.",
                                     "Bu dosya için geçmiş sürüm bulunamadı."),
                             true);
            } else {
                // The first field joins plan id and path, so the same path in two plans gives two
                // different values.
                vm.versionHistoryPayload_ =
                    VersionHistorySheetPayload{plan.id.string() + ":" + relativePath, relativePath, plan, *versions};
                vm.changed();
            }
            if (done) done();
        });
    });
}

// Reads both revisions from the plan's vault and compares them line by line. The completion gets
// the lines and no error, or an empty list and the error text. No toast is shown here: telling the
// user is left to the caller.
void BackupStudioViewModel::loadLineDiffBetweenVersions(const BackupPlan& plan, const FileVersionEntry& older,
                                                        const FileVersionEntry& newer,
                                                        LineDiffCompletion completion) {
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), plan,
             older = older.record, newer = newer.record, language = language_,
             completion = std::move(completion)](std::stop_token stop) {
        auto lines = std::make_shared<std::vector<TextDiffLine>>();
        std::optional<std::string> failure;
        try {
            // Backend and passphrase are enough here. The two file records already say what to
            // read, so no snapshot list is asked for.
            const PreparedVault prepared = prepareVault(plan, *store, *opener);
            const OpenedVault vault = VaultAccess::openVault(*prepared.backend, prepared.passphrase);
            // Both sides are read under the same limit, studioPreviewBytes, and with the worker's
            // own stop token, as a diff holds no operation slot.
            const SnapshotFilePreview olderPreview = RestoreEngine::previewFileInMemory(
                older, *prepared.backend, vault.key(), RestoreEngine::studioPreviewBytes, stop);
            const SnapshotFilePreview newerPreview = RestoreEngine::previewFileInMemory(
                newer, *prepared.backend, vault.key(), RestoreEngine::studioPreviewBytes, stop);
            const auto* olderText = std::get_if<SnapshotFilePreview::Text>(&olderPreview.value);
            const auto* newerText = std::get_if<SnapshotFilePreview::Text>(&newerPreview.value);
            // One side that is not text is enough to give up. It is thrown so that it takes the
            // same way to the completion as a failed read.
            if (!olderText || !newerText)
                throw BackupError::ioFailed("Line-by-line diff is available for UTF-8 text and source code files.");
            *lines = FileVersionTimelineEngine::computeLineDiff(olderText->content, newerText->content);
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([lines, failure, completion](BackupStudioViewModel&) {
            if (completion) completion(failure ? std::vector<TextDiffLine>{} : std::move(*lines), failure);
        });
    });
}

// Space analytics.

void BackupStudioViewModel::computeVaultAnalytics(Completion done) {
    // Only the request whose number still matches on return may publish. With 7 and 8 started in
    // turn, 7 is dropped whatever it brings, so its error raises no toast either.
    const std::uint64_t generation = ++analyticsGeneration_;
    const BackupPlan* plan = selectedPlan();
    // A copy, because the worker goes on after this call and must not hold the pointer from
    // selectedPlan(). It stays unset when no plan is selected or nothing is loaded. The analysis
    // then runs over no manifests, and that report takes the place of an earlier plan's figures.
    std::optional<BackupPlan> analysed;
    if (plan && !snapshots_.empty()) analysed = *plan;
    offMain([hop = mainHop(), store = services_.store, opener = services_.openerFor(mountedVolumes()), analysed,
             loaded = snapshots_, language = language_, generation, done = std::move(done)](std::stop_token) {
        auto report = std::make_shared<VaultAnalyticsReport>();
        std::optional<std::string> failure;
        try {
            if (analysed) {
                const OpenedPlanVault vault = openPlanVault(*analysed, *store, *opener);
                *report = VaultSpaceAnalyzer::analyze(ownLoadedFeed(vault, loaded));
            } else {
                *report = VaultSpaceAnalyzer::analyze(std::span<const BackupSnapshotManifest>{});
            }
        } catch (const std::exception& error) {
            failure = localizedDescription(error, language);
        }
        hop([report, failure, generation, done](BackupStudioViewModel& vm) {
            if (generation == vm.analyticsGeneration_) {
                if (failure) {
                    vm.showToast(*failure, true);
                } else {
                    vm.vaultAnalytics_ = std::move(*report);
                    vm.changed();
                }
            }
            // Called for an overtaken request as well, so its caller does not wait for ever.
            if (done) done();
        });
    });
}

}  // namespace vael
