#pragma once
// The vault lock record "lock.json" and the rule by which an existing record still excludes a
// new holder.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vael {

struct RepositoryLockRecord {
    std::string owner;
    std::int32_t pid = 0;
    std::string host;
    Date acquiredAt{};

    // A record for this process and machine, taken at the clock's now (whole seconds, as it is
    // stored).
    static RepositoryLockRecord current(std::string owner, const Clock& clock = Clock::system());

    // Pretty-printed with sorted keys. Decoding requires all four keys with their types and
    // throws JsonDecodeError otherwise.
    std::string encode() const;
    static RepositoryLockRecord decode(std::string_view text);

    // "owner (PID 123)", the payload of repositoryLocked.
    std::string holderText() const;

    bool operator==(const RepositoryLockRecord&) const = default;
};

namespace RepositoryLock {

// A record at least this old never excludes anyone.
inline constexpr double staleAfterSeconds = 21600;
// How far another machine's clock may run ahead of ours. A record of another machine dated
// further in the future is damaged or comes from a clock that is wrong: it would otherwise lock
// the vault for as long as that clock is ahead, so it excludes nobody.
inline constexpr double foreignClockSkewSeconds = 600;

std::string currentHostName();
// kill(pid, 0) succeeds or fails with EPERM.
bool isProcessAlive(std::int32_t pid);

// The command name of a process of this machine ("vaelbackup"); empty when it cannot be read.
std::string processName(std::int32_t pid);

// Whether `existing` still excludes a new holder. A record younger than staleAfterSeconds is
// honoured when it names a living process (pid 2 or more) of this machine, whatever its date, or
// when it comes from another machine, whose processes cannot be tested from here, and is dated
// no more than foreignClockSkewSeconds ahead of `now`. A record of this very process is honoured
// only while an object of it holds that record (RepositoryLockReleases.hpp).
bool isHonoured(const RepositoryLockRecord& existing, Date now, std::string_view currentHost,
                const std::function<bool(std::int32_t)>& processAlive = isProcessAlive);

}  // namespace RepositoryLock
}  // namespace vael
