#pragma once
// Carries an operation's progress records from its worker to the GUI thread without flooding it:
// a record goes on when its phase differs from the last one passed, or when the last one passed
// is at least `minimumInterval` old; the others wait as the latest withheld record, which `flush`
// passes when the operation ends, so the displays always settle on the final figures.
//
// One producer calls `offer` and `flush`, one call at a time (the plan runner's events come so).

#include "VaelBackupCore/Vault/BackupProgressUpdate.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace vael {

class LiveProgressHop {
public:
    using Deliver = std::function<void(const BackupProgressUpdate&)>;
    // Ten records a second at most, phase changes aside.
    static constexpr std::chrono::milliseconds defaultMinimumInterval{100};

    LiveProgressHop(const Clock& clock, Deliver deliver,
                    std::chrono::milliseconds minimumInterval = defaultMinimumInterval);

    void offer(const BackupProgressUpdate& update);
    // Passes the record still withheld, if any.
    void flush();

private:
    void pass(const BackupProgressUpdate& update);

    const Clock& clock_;
    Deliver deliver_;
    std::chrono::milliseconds minimumInterval_;
    std::optional<Clock::SteadyTime> lastPassedAt_;
    std::optional<BackupPhase> lastPhase_;
    std::optional<BackupProgressUpdate> withheld_;
};

}  // namespace vael
