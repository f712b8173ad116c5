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
    // The rate of the bytes read, and apart from it the rate of the bytes newly stored; both 0
    // once the operation has ended or while it waits for a store that does not answer.
    double bytesPerSecond() const { return bytesPerSecond_; }
    double storedBytesPerSecond() const { return storedBytesPerSecond_; }
    double fractionCompleted() const { return fractionCompleted_; }
    BackupProgressUnit countedUnit() const { return countedUnit_; }
    // Oldest first, at most maximumThroughputSamples: one of each rate per record that moved
    // either, and a 0 of each when the operation ends or stalls, so the line falls with the rate.
    const std::vector<double>& throughputSamplesMBps() const { return throughputSamplesMBps_; }
    const std::vector<double>& storedThroughputSamplesMBps() const { return storedThroughputSamplesMBps_; }
    // Set while the operation has sent nothing for a while: what it waits on, when that is known
    // ("Waiting for nas to answer (up to 60 s)"). The next record clears it.
    bool isStalled() const { return isStalled_; }
    const std::optional<std::string>& stallNote() const { return stallNote_; }
    // The rates fall to 0 and `note` says what is waited on; the time waited is counted from `since`.
    void markStalled(std::optional<std::string> note, Clock::SteadyTime since);
    // Since when the status shown in `currentFile` has been going on, for a step that reports
    // nothing while it runs (a pre-run command): its displays count the time. Cleared by the next
    // record that says something else.
    const std::optional<Clock::SteadyTime>& statusSince() const { return statusSince_; }
    void setStatusSince(std::optional<Clock::SteadyTime> since);

    // Starts an operation from zero: counters, speed, fraction and samples cleared, not paused.
    void begin(const Uuid& planID, const std::string& planName, BackupPhase phase);
    // Copies a record in and marks the state active; a record with a positive speed adds a sample.
    void apply(const BackupProgressUpdate& update);
    // Ends the operation. The plan name, phase, counters, fraction and samples stay readable; the
    // rates are 0, and so is the samples' last.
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
    double storedBytesPerSecond_ = 0;
    double fractionCompleted_ = 0;
    BackupProgressUnit countedUnit_ = BackupProgressUnit::phaseDefault;
    std::vector<double> throughputSamplesMBps_;
    std::vector<double> storedThroughputSamplesMBps_;
    std::optional<Clock::SteadyTime> statusSince_;
    bool isStalled_ = false;
    std::optional<std::string> stallNote_;

    void addSamples(double bytesPerSecond, double storedBytesPerSecond);
    // A 0 of each rate, unless the line is already down.
    void addRestingSamples();
};

}  // namespace vael
