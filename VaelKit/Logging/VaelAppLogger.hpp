#pragma once
// The one logging service: one logger per application name appends JSON lines (sorted keys,
// masked messages) to "<slug>.log" under Application Support/Zantheron/<app>/logs, rotates by
// renaming, mirrors every entry to the system log and reads its current file back.
//
// Several processes (the desktop program and the command-line program) may share one file: each
// entry is one O_APPEND write, and rotation happens under an advisory lock on a companion file.

#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

enum class VaelLogLevel { debug, info, warn, error };

std::string_view toString(VaelLogLevel level);      // "debug" ...
std::string label(VaelLogLevel level);              // "DEBUG" ...
std::optional<VaelLogLevel> logLevelFromString(std::string_view text);

struct VaelLogEntry {
    std::string id;
    std::string timestamp;  // ISO-8601 UTC with milliseconds
    VaelLogLevel level = VaelLogLevel::info;
    std::string category;
    std::string message;
    std::string version;
    std::string build;

    bool operator==(const VaelLogEntry&) const = default;

    std::string encode() const;  // one compact line, sorted keys, "\/" escaping, no line feed
    static std::optional<VaelLogEntry> decode(std::string_view line);  // all seven keys required
};

class VaelAppLogger {
public:
    using VersionProvider = std::function<VaelAppVersion()>;

    VaelAppLogger(std::string appName, std::optional<std::filesystem::path> directory, std::uint64_t maxFileBytes,
                  int maxRotatedFiles, VersionProvider versionProvider);

    // One logger per exact application name for the whole process; a later provider is ignored.
    static std::shared_ptr<VaelAppLogger> shared(const std::string& appName,
                                                 VersionProvider versionProvider = nullptr);

    const std::string& appName() const { return appName_; }
    const std::filesystem::path& logDirectoryURL() const { return logDirectory_; }
    const std::filesystem::path& currentLogFileURL() const { return currentLogFile_; }
    std::uint64_t maxFileBytes() const { return maxFileBytes_; }
    int maxRotatedFiles() const { return maxRotatedFiles_; }
    // "com.zantheron." + slug: the system-log subsystem.
    std::string systemLogSubsystem() const;

    // Never fails towards the caller: a failed write is reported on standard error only.
    void log(VaelLogLevel level, std::string_view category, std::string_view message);
    void debug(std::string_view message, std::string_view category);
    void info(std::string_view message, std::string_view category);
    void warn(std::string_view message, std::string_view category);
    void error(std::string_view message, std::string_view category);

    static std::string redactSecrets(std::string_view message);

    // Newest first, from the current file only; lines that do not decode are skipped.
    std::vector<VaelLogEntry> recentEntries(int limit, VaelLogLevel minimumLevel) const;
    // Oldest first, one line per entry, no final line feed.
    std::string exportPlainText(int limit, VaelLogLevel minimumLevel) const;
    void clear();
    // Shows the current file in the file manager, or opens the folder when there is no file.
    void revealInFinder() const;

    // Application Support/Zantheron/<appName>/logs.
    static std::filesystem::path defaultDirectory(const std::string& appName);

private:
    std::filesystem::path rotatedFile(int index) const;
    std::filesystem::path lockFile() const;
    void rotateIfNeededLocked();
    void appendLine(const std::string& line);

    std::string appName_;
    std::filesystem::path logDirectory_;
    std::filesystem::path currentLogFile_;
    std::uint64_t maxFileBytes_;
    int maxRotatedFiles_;
    VersionProvider versionProvider_;
    mutable std::mutex lock_;
};

}  // namespace vael
