#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"

#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelKit/Core/TextICU.hpp"

namespace vael {

void LiveBackupProgressState::begin(const Uuid& planID, const std::string& planName, BackupPhase phase) {
    isActive_ = true;
    isPaused_ = false;
    activePlanID_ = planID;
    // Shown as every other name from outside: the banner, the tray and the quit question show it.
    activePlanName_ = shownName(planName);
    phase_ = phase;
    currentFile_.clear();
    filesProcessed_ = totalFiles_ = bytesProcessed_ = totalBytes_ = newlyWrittenBytes_ = 0;
    bytesPerSecond_ = 0;
    fractionCompleted_ = 0;
    throughputSamplesMBps_.clear();
    statusSince_.reset();
    notifyObservers();
}

void LiveBackupProgressState::apply(const BackupProgressUpdate& update) {
    if (update.currentFile != currentFile_ || update.phase != phase_) statusSince_.reset();
    isActive_ = true;
    activePlanID_ = update.planID;
    activePlanName_ = update.planName;
    phase_ = update.phase;
    currentFile_ = text::withHiddenCharactersShown(update.currentFile);
    filesProcessed_ = update.filesProcessed;
    totalFiles_ = update.totalFiles;
    bytesProcessed_ = update.bytesProcessed;
    totalBytes_ = update.totalBytes;
    newlyWrittenBytes_ = update.newlyWrittenBytes;
    bytesPerSecond_ = update.bytesPerSecond;
    fractionCompleted_ = update.fractionCompleted;
    if (update.bytesPerSecond > 0) {
        throughputSamplesMBps_.push_back(update.bytesPerSecond / bytesPerSampleUnit);
        if (throughputSamplesMBps_.size() > maximumThroughputSamples)
            throughputSamplesMBps_.erase(throughputSamplesMBps_.begin(),
                                         throughputSamplesMBps_.end() - maximumThroughputSamples);
    }
    notifyObservers();
}

void LiveBackupProgressState::finish() {
    isActive_ = false;
    isPaused_ = false;
    activePlanID_.reset();
    currentFile_.clear();
    bytesPerSecond_ = 0;
    statusSince_.reset();
    notifyObservers();
}

void LiveBackupProgressState::setStatusSince(std::optional<Clock::SteadyTime> since) {
    if (statusSince_ == since) return;
    statusSince_ = since;
    notifyObservers();
}

void LiveBackupProgressState::setPaused(bool paused) {
    if (isPaused_ == paused) return;
    isPaused_ = paused;
    notifyObservers();
}

}  // namespace vael
