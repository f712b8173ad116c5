/*
 * Writes one line per message to syslog, or hands the message to a replacement sink when one is
 * set. The sink is shared by the whole process and guarded by one mutex.
 */
#include "Platform/SystemLog.hpp"

#include <syslog.h>

#include <mutex>
#include <string>

namespace vael::platform {
namespace {

// Built on first use, so logging from another file's static initialiser finds a constructed mutex.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

SystemLogSink& sink() {
    static SystemLogSink s;
    return s;
}

int priority(SystemLogType type) {
    switch (type) {
        case SystemLogType::debug: return LOG_DEBUG;
        case SystemLogType::info: return LOG_INFO;
        case SystemLogType::error: return LOG_ERR;
    }
    return LOG_INFO;
}

}  // namespace

void systemLog(std::string_view subsystem, std::string_view logCategory, SystemLogType type, std::string_view message) {
    {
        // The sink runs with this non-recursive mutex held, so it must not log or replace the sink
        // itself. The lock is released before syslog is called.
        std::lock_guard guard(sinkMutex());
        if (sink()) {
            sink()(subsystem, logCategory, type, message);
            return;
        }
    }
    // The message is data, never a format string.
    const std::string line = std::string(subsystem) + " (" + std::string(logCategory) + "): " + std::string(message);
    ::syslog(LOG_USER | priority(type), "%s", line.c_str());
}

void setSystemLogSinkForTesting(SystemLogSink newSink) {
    std::lock_guard guard(sinkMutex());
    sink() = std::move(newSink);
}

}  // namespace vael::platform
