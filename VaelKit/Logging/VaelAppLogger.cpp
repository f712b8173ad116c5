/*
 * Turns log calls into masked JSON lines in a size-limited file per application and reads them
 * back. An entry is built and masked first, mirrored to the system log, then appended under two
 * locks: a mutex for the threads of this process and a file lock for other processes. Rotation
 * happens inside that same append, just before the write. Reading walks the current file backwards
 * and decodes line by line, so the level names and JSON keys used for writing and reading must
 * stay in step.
 */
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include "Platform/Desktop.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "Platform/SystemLog.hpp"
#include "VaelKit/Core/EnumNames.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

namespace vael {
namespace {

// Floor for the size limit: a logger asked for 100 bytes gets 4096, so it does not rotate at
// nearly every entry.
constexpr std::uint64_t kMinimumFileBytes = 4096;

// A rule whose regex is empty is skipped by redactSecrets. The replacement is only a view, so it
// must point at text that lives as long as the program, as the literals below do.
struct MaskRule {
    std::optional<text::Regex> regex;
    std::string_view replacement;
};

// Applied in order, each to the result of the previous one. The rules after the four token
// patterns cover the secrets this system produces itself: vault passphrases and recovery keys,
// request signatures of the object stores, their secret keys, the SFTP password handed to the
// askpass script, and secrets quoted in JSON, in code-like text or on a command line.
const std::vector<MaskRule>& maskRules() {
    static const std::vector<MaskRule> rules = [] {
        // "$1" puts back the name before the secret, so "password=hunter2" becomes
        // "password=[REDACTED]". The quoted-value rule also restores the quotes through "$2":
        // "password": "a b" keeps its JSON shape and loses only the value.
        const std::pair<std::string_view, std::string_view> table[] = {
            {R"((?i)(bearer\s+)[A-Za-z0-9._\-]{8,})", "$1[REDACTED]"},
            {R"(\b(sk-[A-Za-z0-9_\-]{10,})\b)", "[REDACTED_KEY]"},
            {R"(\b(AIza[0-9A-Za-z\-_]{16,})\b)", "[REDACTED_KEY]"},
            {R"((?i)((?:api[_-]?key|token|secret|password)\s*[=:]\s*)[^\s,;"']+)", "$1[REDACTED]"},
            // A passphrase may be several words: everything to the end of its line is masked.
            {R"((?i)(passphrase\s*[=:]\s*)[^\s,;"'][^\r\n]*)", "$1[REDACTED]"},
            {R"((?i)(recovery[ _-]?key\s*[=:]\s*)[^\s,;"']+)", "$1[REDACTED]"},
            // "X-Amz-Signature=" of a presigned URL and "Signature=" of an AWS4-HMAC-SHA256
            // Authorization header: either lets a request be replayed.
            {R"((?i)(\b(?:x-amz-)?signature=)[0-9a-f]+)", "$1[REDACTED]"},
            {R"((?i)(secret[_-]?access[_-]?key\s*[=:]\s*)[^\s,;"']+)", "$1[REDACTED]"},
            {R"((?i)(VAELBEAM_SSH_PWD["']?\s*[=:]\s*)(?:"(?:[^"\\]|\\.)*"|'[^']*'|\S+))", "$1[REDACTED]"},
            // A quoted value after a secret's name: JSON ("password": "..."), code-like text
            // (password: "...") and quoted assignments, whatever the value holds.
            {R"((?i)((?:password|passphrase|secret)[A-Za-z0-9_-]*["']?\s*[=:]\s*)(["'])(?:(?!\2)[^\\]|\\.)*\2)",
             "$1$2[REDACTED]$2"},
            {R"((?i)(--(?:[a-z0-9]+-)*(?:password|passphrase|secret|secret-access-key|recovery-key)(?:=|\s+))(?:"(?:[^"\\]|\\.)*"|'[^']*'|\S+))",
             "$1[REDACTED]"},
            // A recovery key as the vault writes it, also where it stands alone in a line.
            {R"((?i)\bVAEL(?:-[0-9A-F]{4}){4,}(?:-[0-9A-F]{1,3})?\b)", "[REDACTED]"},
        };
        std::vector<MaskRule> out;
        for (const auto& [pattern, replacement] : table) out.push_back({text::Regex::compile(pattern), replacement});
        return out;
    }();
    return rules;
}

std::string slugOf(const std::string& appName) {
    std::string slug = text::lowercased(appName);
    std::replace(slug.begin(), slug.end(), ' ', '-');
    return slug;
}

// warn shares the error type through the default case, so only debug and info stay apart in the
// system log.
platform::SystemLogType systemLogType(VaelLogLevel level) {
    switch (level) {
        case VaelLogLevel::debug: return platform::SystemLogType::debug;
        case VaelLogLevel::info: return platform::SystemLogType::info;
        default: return platform::SystemLogType::error;
    }
}

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Allocated once and never deleted, so code that still logs while the program exits finds its
// logger alive. Touch it only while holding registryMutex().
std::map<std::string, std::shared_ptr<VaelAppLogger>>& registry() {
    static auto* r = new std::map<std::string, std::shared_ptr<VaelAppLogger>>();
    return *r;
}

}  // namespace

// These names are stored in the log files. Changing one makes existing lines with the old name
// undecodable, and recentEntries then skips them.
std::string_view toString(VaelLogLevel level) {
    switch (level) {
        case VaelLogLevel::debug: return "debug";
        case VaelLogLevel::info: return "info";
        case VaelLogLevel::warn: return "warn";
        case VaelLogLevel::error: return "error";
    }
    return "info";
}

std::string label(VaelLogLevel level) { return text::uppercased(toString(level)); }

std::optional<VaelLogLevel> logLevelFromString(std::string_view text) {
    return caseNamed({VaelLogLevel::debug, VaelLogLevel::info, VaelLogLevel::warn, VaelLogLevel::error}, text,
                     &toString);
}

std::string VaelLogEntry::encode() const {
    Json doc = Json::object();
    doc["id"] = id;
    doc["timestamp"] = timestamp;
    doc["level"] = std::string(toString(level));
    doc["category"] = category;
    doc["message"] = message;
    doc["version"] = version;
    doc["build"] = build;
    return json::encodeCompact(doc);
}

std::optional<VaelLogEntry> VaelLogEntry::decode(std::string_view line) {
    try {
        const Json doc = json::parse(line);
        json::object(doc, "log entry");
        VaelLogEntry entry;
        entry.id = json::required<std::string>(doc, "id");
        entry.timestamp = json::required<std::string>(doc, "timestamp");
        // An unknown level name yields an empty optional rather than a JsonDecodeError, so it
        // needs its own check.
        auto level = logLevelFromString(json::required<std::string>(doc, "level"));
        if (!level) return std::nullopt;
        entry.level = *level;
        entry.category = json::required<std::string>(doc, "category");
        entry.message = json::required<std::string>(doc, "message");
        entry.version = json::required<std::string>(doc, "version");
        entry.build = json::required<std::string>(doc, "build");
        return entry;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// Members are initialised in the order the class declares them, and the file path is built from
// the directory, which may come from the name; keep that order. At least one rotated file is kept,
// even when 0 is asked for.
VaelAppLogger::VaelAppLogger(std::string appName, std::optional<std::filesystem::path> directory,
                             std::uint64_t maxFileBytes, int maxRotatedFiles, VersionProvider versionProvider)
    : appName_(std::move(appName)),
      logDirectory_(directory ? *directory : defaultDirectory(appName_)),
      currentLogFile_(logDirectory_ / (slugOf(appName_) + ".log")),
      maxFileBytes_(std::max(maxFileBytes, kMinimumFileBytes)),
      maxRotatedFiles_(std::max(maxRotatedFiles, 1)),
      versionProvider_(std::move(versionProvider)) {
    // log calls the provider for every entry. An empty std::function would throw there, and each
    // entry would end as an error on standard error.
    if (!versionProvider_)
        versionProvider_ = [] { return VaelAppVersion::current(VaelBundle::main(), "1.0.0", "100"); };
}

// The lookup and the creation happen under one lock, so two threads asking for the same name get
// the same logger. With 2 MiB per file and five rotated files beside the current one, an
// application's logs take about 12 MiB.
std::shared_ptr<VaelAppLogger> VaelAppLogger::shared(const std::string& appName, VersionProvider versionProvider) {
    std::lock_guard guard(registryMutex());
    auto& slot = registry()[appName];
    if (!slot) slot = std::make_shared<VaelAppLogger>(appName, std::nullopt, 2'097'152, 5, std::move(versionProvider));
    return slot;
}

// The folder uses the name as given and only the file uses the slug: "Vael Backup" leads to "Vael
// Backup/logs/vael-backup.log".
std::filesystem::path VaelAppLogger::defaultDirectory(const std::string& appName) {
    return platform::applicationSupport() / "Zantheron" / appName / "logs";
}

std::string VaelAppLogger::systemLogSubsystem() const { return "com.zantheron." + slugOf(appName_); }

// Index 1 is the most recently rotated file and maxRotatedFiles_ the oldest.
std::filesystem::path VaelAppLogger::rotatedFile(int index) const {
    return currentLogFile_.string() + "." + std::to_string(index);
}

// The lock sits on a file of its own because rotation renames the log: a lock on the log itself
// would follow the renamed file, and other processes would lock the new one.
std::filesystem::path VaelAppLogger::lockFile() const { return currentLogFile_.string() + ".lock"; }

std::string VaelAppLogger::redactSecrets(std::string_view message) {
    std::string result = text::validUtf8(message);
    for (const auto& rule : maskRules())
        if (rule.regex) result = rule.regex->replaceAll(result, rule.replacement);
    return result;
}

void VaelAppLogger::log(VaelLogLevel level, std::string_view category, std::string_view message) {
    try {
        const VaelAppVersion version = versionProvider_();
        // Filled by position, so this list must follow the member order of VaelLogEntry; swapping
        // two strings would still compile.
        VaelLogEntry entry{Uuid::random().string(),
                           IsoDate::formatMilliseconds(std::chrono::system_clock::now()),
                           level,
                           text::validUtf8(category),
                           redactSecrets(message),
                           version.shortVersion,
                           version.buildNumber};
        // Comes before the file write, so an entry still reaches the system log when the folder or
        // file cannot be written. Both destinations get the masked message.
        platform::systemLog(systemLogSubsystem(), "runtime", systemLogType(level),
                            "[" + entry.category + "] " + entry.message);
        appendLine(entry.encode() + "\n");
    } catch (const std::exception& e) {
        // Goes straight to standard error, because logging the failure through this logger could
        // fail the same way and recurse.
        const std::string line = "[VaelAppLogger:" + appName_ + "] write failed: " + e.what() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

void VaelAppLogger::appendLine(const std::string& line) {
    std::lock_guard guard(lock_);
    // The folder must exist before the next step, since the lock file lives in it.
    platform::createPrivateFolder(platform::FileSystem::real(), logDirectory_);
    // Shared with other processes appending to the same folder.
    platform::FileLock processLock(lockFile());
    // Needs both locks: two processes that each found the file full would otherwise rotate twice
    // and push a nearly empty file into the chain.
    rotateIfNeededLocked();
    // The whole line in one appending write: another process appending to the same file cannot
    // land in the middle of it, and a missing file is simply created.
    platform::FileSystem::real().appendToFile(
        currentLogFile_, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), 0600);
}

// The size is checked before the new line is added, so a file may pass the limit by part of one
// entry: with a limit of 4096, a 4090-byte file still takes a 200-byte line and is rotated at the
// next write.
void VaelAppLogger::rotateIfNeededLocked() {
    struct stat st {};
    if (::stat(currentLogFile_.c_str(), &st) != 0) return;
    if (static_cast<std::uint64_t>(st.st_size) < maxFileBytes_) return;
    // Rotation errors are dropped on purpose of the write: if the current file cannot be renamed,
    // the new line is still appended to it.
    std::error_code ignored;
    std::filesystem::remove(rotatedFile(maxRotatedFiles_), ignored);
    // Runs from the oldest down so that each target name is already free. With three rotated
    // files, .3 is deleted, .2 becomes .3, .1 becomes .2, and the current file then becomes .1.
    // Counting upwards would overwrite .2 before it had moved.
    for (int i = maxRotatedFiles_ - 1; i >= 1; --i)
        if (std::filesystem::exists(rotatedFile(i), ignored))
            std::filesystem::rename(rotatedFile(i), rotatedFile(i + 1), ignored);
    std::filesystem::rename(currentLogFile_, rotatedFile(1), ignored);
}

void VaelAppLogger::debug(std::string_view message, std::string_view category) { log(VaelLogLevel::debug, category, message); }
void VaelAppLogger::info(std::string_view message, std::string_view category) { log(VaelLogLevel::info, category, message); }
void VaelAppLogger::warn(std::string_view message, std::string_view category) { log(VaelLogLevel::warn, category, message); }
void VaelAppLogger::error(std::string_view message, std::string_view category) { log(VaelLogLevel::error, category, message); }

std::vector<VaelLogEntry> VaelAppLogger::recentEntries(int limit, VaelLogLevel minimumLevel) const {
    std::vector<VaelLogEntry> out;
    if (limit <= 0) return out;
    std::optional<std::string> content;
    {
        // The mutex covers only the read; decoding works on the copy, so writers need not wait for
        // it.
        std::lock_guard guard(lock_);
        try {
            content = platform::readFileText(platform::FileSystem::real(), currentLogFile_);
        } catch (const std::exception&) {
            return out;
        }
    }
    if (!content) return out;
    // Line by line from the end: a damaged line (bad bytes, foreign text) costs only itself.
    std::size_t end = content->size();
    while (end > 0 && static_cast<int>(out.size()) < limit) {
        // end is one past the line's last character. For "a\nb\n" the first pass yields the empty
        // text after the final line feed, the next "b", the last "a".
        const std::size_t start = content->rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string_view line(content->data() + from, end - from);
        // Moved before the checks below, so a skipped line still advances the loop and does not
        // count towards the limit.
        end = start == std::string::npos ? 0 : start;
        if (line.empty() || !text::isValidUtf8(line)) continue;
        auto entry = VaelLogEntry::decode(line);
        // Relies on the enum being declared from least to most severe: a minimum of warn keeps
        // warn and error.
        if (!entry || entry->level < minimumLevel) continue;
        out.push_back(std::move(*entry));
    }
    return out;
}

std::string VaelAppLogger::exportPlainText(int limit, VaelLogLevel minimumLevel) const {
    auto entries = recentEntries(limit, minimumLevel);
    std::string out;
    // Walks the newest-first result in reverse, so a limit of 10 exports the ten latest matching
    // entries in the order they were written.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!out.empty()) out += '\n';
        out += "[" + it->timestamp + "] [" + label(it->level) + "] [v" + it->version + "#" + it->build + "] [" +
               it->category + "] " + it->message;
    }
    return out;
}

void VaelAppLogger::clear() {
    std::lock_guard guard(lock_);
    std::error_code ignored;
    std::filesystem::remove(currentLogFile_, ignored);
    // Missing files are no error here. The lock file is left in place.
    for (int i = 1; i <= maxRotatedFiles_; ++i) std::filesystem::remove(rotatedFile(i), ignored);
}

void VaelAppLogger::revealInFinder() const {
    try {
        // Made first so there is a folder to open even before anything was logged; if that fails,
        // opening is still attempted.
        platform::createPrivateFolder(platform::FileSystem::real(), logDirectory_);
    } catch (const std::exception&) {
    }
    std::error_code ec;
    if (std::filesystem::exists(currentLogFile_, ec))
        platform::revealInFileManager(currentLogFile_);
    else
        platform::openWithDesktop(logDirectory_.string());
}

}  // namespace vael
