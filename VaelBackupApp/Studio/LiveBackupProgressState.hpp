#pragma once
// The one long operation the studio runs at a time, as its live displays show it: which plan,
// which phase, how far and how fast. Only the GUI thread reads and writes it. The view model
// frames each operation with begin and finish and feeds it the operation's progress records;
// whether an operation may start is the view model's operation slot, of which `isActive` is the
// visible face.

#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelBackupCore/Vault/BackupPhase.hpp"
#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class LiveBackupProgressState : public StudioObservable {
public:
    static constexpr std::size_t maximumThroughputSamples = 32;
    // The unit of the samples: 1 MB is 1,048,576 bytes.
    static constexpr double bytesPerSampleUnit = 1'048'576;

    bool isActive() const { return isActive_; }
    bool isPaused() const { return isPaused_; }
    const std::optional<Uuid>& activePlanID() const { return activePlanID_; }
    const std::string& activePlanName() const { return activePlanName_; }
    BackupPhase phase() const { return phase_; }
    const std::string& currentFile() const { return currentFile_; }
    std::int64_t filesProcessed() const { return filesProcessed_; }
    std::int64_t totalFiles() const { return totalFiles_; }
    std::int64_t bytesProcessed() const { return bytesProcessed_; }
    std::int64_t totalBytes() const { return totalBytes_; }
    std::int64_t newlyWrittenBytes() const { return newlyWrittenBytes_; }
    double bytesPerSecond() const { return bytesPerSecond_; }
    double fractionCompleted() const { return fractionCompleted_; }
    // Oldest first, at most maximumThroughputSamples.
    const std::vector<double>& throughputSamplesMBps() const { return throughputSamplesMBps_; }
    // Since when the status shown in `currentFile` has been going on, for a step that reports
    // nothing while it runs (a pre-run command): its displays count the time. Cleared by the next
    // record that says something else.
    const std::optional<Clock::SteadyTime>& statusSince() const { return statusSince_; }
    void setStatusSince(std::optional<Clock::SteadyTime> since);

    // Starts an operation from zero: counters, speed, fraction and samples cleared, not paused.
    void begin(const Uuid& planID, const std::string& planName, BackupPhase phase);
    // Copies a record in and marks the state active; a record with a positive speed adds a sample.
    void apply(const BackupProgressUpdate& update);
    // Ends the operation. The plan name, phase, counters, fraction and samples stay readable.
    void finish();
    void setPaused(bool paused);

private:
    bool isActive_ = false;
    bool isPaused_ = false;
    std::optional<Uuid> activePlanID_;
    std::string activePlanName_;
    BackupPhase phase_ = BackupPhase::preparing;
    std::string currentFile_;
    std::int64_t filesProcessed_ = 0;
    std::int64_t totalFiles_ = 0;
    std::int64_t bytesProcessed_ = 0;
    std::int64_t totalBytes_ = 0;
    std::int64_t newlyWrittenBytes_ = 0;
    double bytesPerSecond_ = 0;
    double fractionCompleted_ = 0;
    std::vector<double> throughputSamplesMBps_;
    std::optional<Clock::SteadyTime> statusSince_;
};

}  // namespace vael
