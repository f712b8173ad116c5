#pragma once
// The system log (syslog) as the platform's unified log: one message per entry, tagged with the
// caller's subsystem and category.

#include <functional>
#include <string_view>

namespace vael::platform {

enum class SystemLogType { debug, info, error };

// Sends "<subsystem> (<logCategory>): <message>" at the matching priority. Never fails.
void systemLog(std::string_view subsystem, std::string_view logCategory, SystemLogType type, std::string_view message);

// Replaces syslog for tests; nullptr restores it.
using SystemLogSink = std::function<void(std::string_view subsystem, std::string_view logCategory, SystemLogType type,
                                         std::string_view message)>;
void setSystemLogSinkForTesting(SystemLogSink sink);

}  // namespace vael::platform
