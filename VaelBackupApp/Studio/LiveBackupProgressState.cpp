#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"

#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <utility>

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
    storedBytesPerSecond_ = 0;
    fractionCompleted_ = 0;
    countedUnit_ = BackupProgressUnit::phaseDefault;
    throughputSamplesMBps_.clear();
    storedThroughputSamplesMBps_.clear();
    statusSince_.reset();
    isStalled_ = false;
    stallNote_.reset();
    notifyObservers();
}

void LiveBackupProgressState::apply(const BackupProgressUpdate& update) {
    // A record after a stall ends it, and the time it counted with it.
    if (update.currentFile != currentFile_ || update.phase != phase_ || isStalled_) statusSince_.reset();
    isStalled_ = false;
    stallNote_.reset();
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
    storedBytesPerSecond_ = update.storedBytesPerSecond;
    fractionCompleted_ = update.fractionCompleted;
    countedUnit_ = update.countedUnit;
    // A record that says nothing moves (a run sealing its manifest) takes the line down once;
    // the zeros before the first bytes add nothing.
    if (update.bytesPerSecond > 0 || update.storedBytesPerSecond > 0)
        addSamples(update.bytesPerSecond, update.storedBytesPerSecond);
    else
        addRestingSamples();
    notifyObservers();
}

void LiveBackupProgressState::addSamples(double bytesPerSecond, double storedBytesPerSecond) {
    // Both lists take a sample each time, so the two lines share their points in time.
    for (auto [samples, rate] : {std::pair{&throughputSamplesMBps_, bytesPerSecond},
                                 std::pair{&storedThroughputSamplesMBps_, storedBytesPerSecond}}) {
        samples->push_back(std::max(rate, 0.0) / bytesPerSampleUnit);
        if (samples->size() > maximumThroughputSamples)
            samples->erase(samples->begin(), samples->end() - maximumThroughputSamples);
    }
}

void LiveBackupProgressState::addRestingSamples() {
    if (throughputSamplesMBps_.empty()) return;
    if (throughputSamplesMBps_.back() == 0 && storedThroughputSamplesMBps_.back() == 0) return;
    addSamples(0, 0);
}

void LiveBackupProgressState::finish() {
    isActive_ = false;
    isPaused_ = false;
    activePlanID_.reset();
    currentFile_.clear();
    bytesPerSecond_ = 0;
    storedBytesPerSecond_ = 0;
    addRestingSamples();
    statusSince_.reset();
    isStalled_ = false;
    stallNote_.reset();
    notifyObservers();
}

void LiveBackupProgressState::markStalled(std::optional<std::string> note, Clock::SteadyTime since) {
    if (!isActive_ || (isStalled_ && stallNote_ == note)) return;
    isStalled_ = true;
    stallNote_ = std::move(note);
    bytesPerSecond_ = 0;
    storedBytesPerSecond_ = 0;
    addRestingSamples();
    if (stallNote_) statusSince_ = since;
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
