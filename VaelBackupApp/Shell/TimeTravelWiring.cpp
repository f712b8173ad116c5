/*
 * Binds the Time-Travel tab and the version-history sheet to the view model. The tab's snapshot
 * actions carry only an ID, which is looked up among the loaded snapshots at the moment of the
 * call. The presenter observes the view model, and follow() brings the sheet in line with the
 * current payload. The sheet's own callbacks go back to the view model, so dismissing the payload
 * there is what leads follow() to close the sheet. Both parts keep a plain pointer or reference to
 * the view model.
 */
#include "VaelBackupApp/Shell/TimeTravelWiring.hpp"

#include "VaelBackupApp/Screens/TimeTravel/FileVersionHistorySheet.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace vael {

namespace {

// Finds a snapshot by ID and returns a copy, so the caller's value stays valid even if the
// operation it starts changes the loaded list. An unknown ID gives nullopt.
std::optional<SnapshotSummary> loadedSnapshot(const BackupStudioViewModel& viewModel, const std::string& snapshotID) {
    const auto& snapshots = viewModel.snapshots();
    const auto found = std::find_if(snapshots.begin(), snapshots.end(),
                                    [&](const SnapshotSummary& snapshot) { return snapshot.id == snapshotID; });
    if (found == snapshots.end()) return std::nullopt;
    return *found;
}

}  // namespace

TimeTravelActions makeTimeTravelActions(BackupStudioViewModel& viewModel) {
    TimeTravelActions actions;
    BackupStudioViewModel* vm = &viewModel;
    actions.restoreToOriginalLocation = [vm](const std::string& snapshotID, const BackupPlan& plan,
                                             const std::vector<std::string>& selectedRelativePaths,
                                             RestoreConflictPolicy policy) {
        if (const auto snapshot = loadedSnapshot(*vm, snapshotID))
            vm->restoreToOriginalLocation(*snapshot, plan, selectedRelativePaths, policy);
    };
    actions.togglePinSnapshot = [vm](const std::string& snapshotID, const BackupPlan& plan) {
        if (const auto snapshot = loadedSnapshot(*vm, snapshotID)) vm->togglePinSnapshot(*snapshot, plan, std::nullopt);
    };
    actions.deleteSingleSnapshot = [vm](const std::string& snapshotID, const BackupPlan& plan) {
        if (const auto snapshot = loadedSnapshot(*vm, snapshotID)) vm->deleteSingleSnapshot(*snapshot, plan);
    };
    actions.openFileVersionHistory = [vm](const std::string& relativePath, const BackupPlan& plan) {
        vm->openFileVersionHistory(relativePath, plan);
    };
    actions.previewFile = [vm](const BackupFileRecord& record, const BackupPlan& plan) {
        vm->previewFile(record, plan);
    };
    return actions;
}

VersionHistorySheetPresenter::VersionHistorySheetPresenter(BackupStudioViewModel& viewModel,
                                                           std::function<QWidget*()> parent)
    : viewModel_(viewModel), parent_(std::move(parent)) {
    observation_ = viewModel_.observe([this] { follow(); });
    // The payload may be set already, so the first look does not wait for a change.
    follow();
}

// The observation ends first. Members are destroyed in reverse order, so sheet_ would otherwise go
// while follow() could still be called.
VersionHistorySheetPresenter::~VersionHistorySheetPresenter() { observation_.reset(); }

void VersionHistorySheetPresenter::closeSheet() {
    shownID_.clear();
    shownVersions_.clear();
    sheet_.close();
}

void VersionHistorySheetPresenter::follow() {
    const auto& payload = viewModel_.versionHistoryPayload();
    if (!payload) {
        closeSheet();
        return;
    }
    // The observer may run for unrelated changes, and rebuilding then would throw away the sheet
    // in use. The ID alone is not enough: if the same payload grows from three versions to four,
    // the sheet is replaced.
    if (sheet_ && shownID_ == payload->id && shownVersions_ == payload->versions) return;
    closeSheet();

    BackupStudioViewModel* vm = &viewModel_;
    // Copied, because the callbacks below run later, when the payload this came from may have been
    // cleared or replaced.
    const BackupPlan plan = payload->plan;
    auto loadDiff = [vm, plan](const FileVersionEntry& older, const FileVersionEntry& newer,
                               std::function<void(std::vector<TextDiffLine>)> succeeded,
                               std::function<void(std::string)> failed) {
        // The view model answers with one callback carrying lines and an optional error; this
        // splits it into the sheet's two. An error wins over any lines, and either function may be
        // empty.
        vm->loadLineDiffBetweenVersions(plan, older, newer,
                                        [succeeded = std::move(succeeded), failed = std::move(failed)](
                                            std::vector<TextDiffLine> lines, std::optional<std::string> error) {
                                            if (error) {
                                                if (failed) failed(std::move(*error));
                                            } else if (succeeded) {
                                                succeeded(std::move(lines));
                                            }
                                        });
    };
    auto restoreRevision = [vm, plan](const FileVersionEntry& revision) {
        // The sheet closes first, so the folder chooser opens over the studio window. The revision
        // goes into the folder the user chooses, both copies kept where a file of that name is
        // there already; a snapshot no longer loaded restores nothing.
        if (vm->versionHistoryPayload()) vm->dismissVersionHistory();
        if (!loadedSnapshot(*vm, revision.snapshotID)) return;
        // The list holds just this revision's path, so the rest of its snapshot is not asked for.
        vm->restoreSnapshot(revision.snapshotID, plan, std::vector<std::string>{revision.record.relativePath},
                            RestoreConflictPolicy::keepBoth);
    };
    auto close = [vm] {
        // The payload may be gone already when the sheet closes, for instance when follow() is
        // closing it; then there is nothing to dismiss.
        if (vm->versionHistoryPayload()) vm->dismissVersionHistory();
    };
    auto* sheet =
        new FileVersionHistorySheet(*payload, viewModel_.language(), std::move(loadDiff), std::move(restoreRevision),
                                    std::move(close), parent_ ? parent_() : nullptr);
    // Qt must not delete the sheet when it closes, since sheet_ still refers to it.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    // Blocks the parent window while the sheet is up. It is set before showing because Qt does not
    // apply a change of modality to a visible window.
    sheet->setWindowModality(Qt::WindowModal);
    // Recorded only now, because closeSheet() above clears both values; the next follow() compares
    // against them.
    shownID_ = payload->id;
    shownVersions_ = payload->versions;
    sheet_.show(sheet);
}

}  // namespace vael
