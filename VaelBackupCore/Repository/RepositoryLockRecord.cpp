/*
 * Builds, stores and reads the lock record, and decides whether a record that was found still
 * counts. The decision in isHonoured goes from age to machine to process, because a pid means
 * something only on the machine that wrote it. For a record of this very process it asks the list
 * of held records instead of the system.
 */
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"

#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"

#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <fstream>

namespace vael {

RepositoryLockRecord RepositoryLockRecord::current(std::string owner, const Clock& clock) {
    return {std::move(owner), std::int32_t(::getpid()), RepositoryLock::currentHostName(), clock.nowSeconds()};
}

std::string RepositoryLockRecord::encode() const {
    return json::encodePretty(Json{{"owner", owner}, {"pid", pid}, {"host", host}, {"acquiredAt", json::date(acquiredAt)}});
}

RepositoryLockRecord RepositoryLockRecord::decode(std::string_view text) {
    const Json o = json::parse(text);
    json::object(o, "RepositoryLockRecord");
    RepositoryLockRecord r;
    r.owner = json::required<std::string>(o, "owner");
    r.pid = json::required<int>(o, "pid");
    r.host = json::required<std::string>(o, "host");
    r.acquiredAt = json::required<Date>(o, "acquiredAt");
    return r;
}

std::string RepositoryLockRecord::holderText() const { return fmt::format("{} (PID {})", owner, pid); }

namespace RepositoryLock {

std::string currentHostName() {
    // The extra zeroed byte is never handed to gethostname, so the name stays terminated even when
    // it is cut off.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The pid > 0 test guards kill, which takes zero and negative values as process groups. Signal 0
// delivers nothing; EPERM means the process exists but belongs to someone else.
bool isProcessAlive(std::int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string processName(std::int32_t pid) {
    if (pid <= 0) return {};
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool isHonoured(const RepositoryLockRecord& existing, Date now, std::string_view currentHost,
                const std::function<bool(std::int32_t)>& processAlive) {
    const double age = std::chrono::duration<double>(now - existing.acquiredAt).count();
    // Age outranks everything below: at 21600 seconds a record lapses even if its process still
    // runs.
    if (age >= staleAfterSeconds) return false;
    // A foreign record dated 600 seconds ahead has age -600 and still counts; at -601 it does not.
    if (existing.host != currentHost) return age >= -foreignClockSkewSeconds;
    // This process knows which of its records it still holds: one it left behind holds nothing.
    if (existing.pid == std::int32_t(::getpid())) return isHeldByThisProcess(existing);
    return existing.pid >= 2 && processAlive(existing.pid);
}

}  // namespace RepositoryLock
}  // namespace vael
