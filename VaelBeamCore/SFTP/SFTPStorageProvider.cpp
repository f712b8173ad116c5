#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"

#include "VaelBeamCore/Records/BeamError.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"
#include "VaelKit/Process/VaelProcessSession.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

namespace vael {

namespace {

bool hasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A path with a line break would end the batch line and start a command of its own.
void requireSafePath(std::string_view path) {
    if (hasLineBreakOrNul(path)) throw BeamError::invalidProfile("Path contains a line break or NUL character.");
}

// sftp reads a batch line into a buffer of 2,048 bytes and runs whatever did not fit as a line
// of its own, so the end of a longer line (a very long path) could become a command.
constexpr std::size_t maximumBatchLine = 2047;  // with its line break

std::string batchLine(std::string command) {
    command += '\n';
    if (command.size() > maximumBatchLine) throw BeamError::invalidProfile("Path is too long for an SFTP command.");
    return command;
}

// Host and user end up as one argument of ssh; a leading "-" would make it an option, and
// blanks or control characters have no place in either.
bool isSafeLoginWord(std::string_view word) {
    if (word.starts_with('-')) return false;
    return std::none_of(word.begin(), word.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

// A 0700 folder of one tool run, holding its batch file and askpass script, removed with them.
class PrivateRunFolder {
public:
    PrivateRunFolder() {
        const std::filesystem::path base = platform::runtimeFolder().value_or(platform::temporaryFolder());
        path_ = base / ("vaelbeam-" + Uuid::random().string());
        // mkdir fails on an existing name, so nobody else can have prepared this folder.
        if (::mkdir(path_.c_str(), 0700) != 0) throw platform::systemError(errno, "mkdir " + path_.string());
    }
    ~PrivateRunFolder() {
        // A master ssh removes its control socket as it ends, which may be while the folder is
        // being emptied; that race ends one pass early, so another follows.
        for (int pass = 0; pass < 3; ++pass) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
            if (!ec) break;
        }
    }
    PrivateRunFolder(const PrivateRunFolder&) = delete;
    PrivateRunFolder& operator=(const PrivateRunFolder&) = delete;

    std::filesystem::path write(const std::string& name, std::string_view content, mode_t mode) const {
        const std::filesystem::path file = path_ / name;
        // Created exclusively with exactly `mode`, whatever the umask.
        const auto out = platform::FileSystem::real().createFile(file, mode);
        out->write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        out->close();
        return file;
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

namespace {

std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A size is never negative: "-5" from a misbehaving server reads like any other unparseable field.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) return std::nullopt;
    return value;
}

// "Mar  5 14:07" for a recent entry, "Mar  5  2024" for an older one, in local time. A recent
// entry's year is the one that puts it no later than a day after `now`.
// Local-time conversions reload the C library's shared time-zone state; listings of one
// provider run on several threads at once.
std::mutex localTimeMutex;

std::optional<Date> listingTime(std::string_view monthName, std::string_view dayText, std::string_view timeOrYear,
                                Date now) {
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto month = std::find(std::begin(months), std::end(months), monthName);
    const auto day = decimal(dayText);
    if (month == std::end(months) || !day || *day < 1 || *day > 31) return std::nullopt;
    std::tm fields{};
    fields.tm_mon = int(month - std::begin(months));
    fields.tm_mday = int(*day);
    fields.tm_isdst = -1;
    const auto colon = timeOrYear.find(':');
    const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
    if (colon == std::string_view::npos) {
        const auto year = decimal(timeOrYear);
        // Beyond what a time point of the system clock holds, and beyond any real file.
        if (!year || *year < 1970 || *year > 2200) return std::nullopt;
        fields.tm_year = int(*year) - 1900;
    } else {
        const auto hour = decimal(timeOrYear.substr(0, colon));
        const auto minute = decimal(timeOrYear.substr(colon + 1));
        if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
        std::tm local{};
        std::lock_guard zone(localTimeMutex);
        localtime_r(&nowSeconds, &local);
        fields.tm_year = local.tm_year;
        fields.tm_hour = int(*hour);
        fields.tm_min = int(*minute);
    }
    std::lock_guard zone(localTimeMutex);
    std::tm attempt = fields;
    std::time_t seconds = std::mktime(&attempt);
    if (colon != std::string_view::npos && seconds > nowSeconds + 86400) {
        attempt = fields;
        attempt.tm_year -= 1;
        seconds = std::mktime(&attempt);
    }
    if (seconds == std::time_t(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

std::string temporaryName(const std::string& name) { return name + ".part-" + Uuid::random().string(); }

// One word of an ssh option value. ssh splits a value at blanks unless they are quoted, and
// expands "%" tokens in file names, so a path is quoted, its quotes and backslashes escaped and
// its "%" doubled: a folder like "/home/Jane Doe" stays one file.
std::string sshConfigWord(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// ssh refuses a host whose key differs from the one it has recorded, with a banner meant for a
// terminal; the message names the refusal instead, and the file and line of the recorded key.
std::optional<std::string> changedHostKeyMessage(const std::string& stderrText, const std::string& host) {
    if (stderrText.find("REMOTE HOST IDENTIFICATION HAS CHANGED") == std::string::npos) return std::nullopt;
    std::string message = "The host key of " + host +
                          " has changed, so the connection was refused: the server may be an impostor. If its key "
                          "was replaced on purpose, remove the old key from the known hosts file.";
    const auto offending = stderrText.find("Offending ");
    if (offending != std::string::npos) {
        const auto end = stderrText.find_first_of("\r\n", offending);
        message += " (" + text::trimmed(stderrText.substr(offending, end - offending)) + ")";
    }
    return message;
}

// An idle session is closed rather than reused after this long (the time a master without
// sessions stays up).
constexpr auto sessionIdleLimit = std::chrono::seconds(60);

// A socket's path, with the suffix ssh adds while it binds (a dot and 16 characters), must fit
// the 108 bytes of a Unix socket address.
constexpr std::size_t maximumControlPathLength = 88;

}  // namespace

// One sftp process that serves request after request over the shared connection, reading its
// batch lines from standard input.
struct SFTPStorageProvider::Session {
    std::optional<PrivateRunFolder> folder;  // the askpass script, for as long as the process runs
    std::unique_ptr<VaelProcessSession> process;
    std::chrono::steady_clock::time_point idleSince;
    bool reused = false;
};

struct SFTPStorageProvider::SharedConnection {
    std::string target;  // user@host, for the closing command
    std::shared_ptr<VaelProcessLauncher> launcher;
    std::mutex mutex;
    std::optional<PrivateRunFolder> folder;  // made by the first tool run
    bool unavailable = false;                // no folder, or its path is too long for a socket
    std::mutex sessionsMutex;
    std::vector<std::unique_ptr<Session>> idleSessions;

    std::filesystem::path socket() const { return folder->path() / "s"; }

    // Closes the idle sessions (their inputs all at once, so they end together), asks the master
    // to end and removes the folder with its socket. A master that never started leaves no
    // socket, and nothing needs closing.
    ~SharedConnection() {
        for (auto& session : idleSessions) session->process->closeInput();
        idleSessions.clear();
        if (!folder) return;
        std::error_code ec;
        if (!std::filesystem::exists(socket(), ec)) return;
        try {
            // Answered by the master itself over the local socket, never by the server.
            if (const auto ssh = VaelBinaryLocator::locate("ssh"))
                launcher->run({.executable = *ssh,
                               .arguments = {"-F", "/dev/null", "-o", "ControlPath=" + sshConfigWord(socket().string()),
                                             "-O", "exit", target}});
        } catch (...) {
            // The master ends by itself once idle; the folder goes below either way.
        }
    }
};

SFTPStorageProvider::SFTPStorageProvider(ConnectionProfile profile, std::optional<std::string> password,
                                         std::vector<std::string> extraSSHOptions,
                                         std::shared_ptr<VaelProcessLauncher> launcher)
    : profile_(std::move(profile)),
      password_(std::move(password)),
      extraSSHOptions_(std::move(extraSSHOptions)),
      shared_(std::make_shared<SharedConnection>()) {
    shared_->target = targetHostString();
    shared_->launcher = VaelProcessLauncher::orSystem(std::move(launcher));
}

std::vector<std::string> SFTPStorageProvider::sharingOptions() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->unavailable) return {};
    if (!shared_->folder) {
        try {
            shared_->folder.emplace();
        } catch (const std::system_error&) {
            shared_->unavailable = true;
            return {};
        }
        if (shared_->socket().string().size() > maximumControlPathLength) {
            shared_->folder.reset();
            shared_->unavailable = true;
            return {};
        }
    }
    // "auto": the first run becomes the master (and a run finding the master gone opens a new
    // one); the master outlives that run and ends a minute after its last session.
    return {"-o", "ControlMaster=auto", "-o", "ControlPath=" + sshConfigWord(shared_->socket().string()), "-o",
            "ControlPersist=60"};
}

std::unique_ptr<SFTPStorageProvider::Session> SFTPStorageProvider::acquireSession(bool fresh) const {
    std::vector<std::unique_ptr<Session>> expired;
    if (!fresh) {
        std::lock_guard lock(shared_->sessionsMutex);
        auto& idle = shared_->idleSessions;
        const auto now = std::chrono::steady_clock::now();
        while (!idle.empty()) {
            std::unique_ptr<Session> session = std::move(idle.back());
            idle.pop_back();
            if (now - session->idleSince < sessionIdleLimit && !session->process->hasExited()) {
                for (auto& old : expired) old->process->closeInput();
                session->reused = true;
                return session;
            }
            session->process->closeInput();
            expired.push_back(std::move(session));
        }
    }
    expired.clear();  // closed outside the lock

    const auto sftp = VaelBinaryLocator::locate("sftp");
    if (!sftp) throw BeamError::remoteCommandFailed("OpenSSH sftp binary not found.");
    auto session = std::make_unique<Session>();
    std::vector<std::string> args = toolOptions(true);
    args.insert(args.end(), {"-b", "-"});
    const auto sharing = sharingOptions();
    args.insert(args.end(), sharing.begin(), sharing.end());
    args.push_back(targetHostString());
    std::optional<std::map<std::string, std::string>> environment;
    if (usesPassword()) {
        session->folder.emplace();
        environment = askpassEnvironment(*session->folder);
    }
    session->process = std::make_unique<VaelProcessSession>(*sftp, args, environment);
    return session;
}

void SFTPStorageProvider::releaseSession(std::unique_ptr<Session> session) const {
    session->idleSince = std::chrono::steady_clock::now();
    std::lock_guard lock(shared_->sessionsMutex);
    if (shared_->idleSessions.size() < std::size_t(concurrentTransfersHint()))
        shared_->idleSessions.push_back(std::move(session));
    else
        session->process->closeInput();  // ends by itself; reaped as the session goes below
}

SFTPStorageProvider::SessionResult SFTPStorageProvider::runInSession(const std::string& lines,
                                                                     std::stop_token stop) const {
    requireSafeLogin();
    // Before a session is taken: a kept one would be ended for nothing.
    if (stop.stop_requested()) throw VaelProcessError::cancelled();
    for (int attempt = 1;; ++attempt) {
        // The second try never takes another kept session: those share the lost connection.
        std::unique_ptr<Session> session = acquireSession(attempt > 1);
        SessionResult result;
        VaelProcessSession& process = *session->process;
        // The request ends with a comment line that carries a token nobody else knows. In batch
        // mode sftp echoes each line before it runs it and stops at the first command that
        // fails, so the comment's echo shows that every command before it succeeded; output
        // the server controls (a listing's names may hold line breaks) cannot fake it.
        const std::string marker = "# " + Uuid::random().string();
        // A stop request ends the process (and with it this request) and throws; the session
        // is dropped on the way out.
        if (process.write(lines + marker + "\n", stop)) {
            const std::string markerEcho = "sftp> " + marker;
            while (const auto line = process.readLine(stop)) {
                if (*line == markerEcho) {
                    result.completed = true;
                    break;
                }
                if (line->starts_with("sftp> ")) result.echoed.push_back(line->substr(6));
                else result.output += *line + "\n";
            }
        }
        if (result.completed) {
            // Warnings of the connection's start belong to no failure.
            process.clearStderr();
            releaseSession(std::move(session));
            return result;
        }
        result.exitCode = process.finish();
        result.stderrText = process.stderrText();
        // A session kept from an earlier request may have lost its connection since, which shows
        // as a failure of the request's first command: a new session tries that request once more.
        if (session->reused && attempt == 1 && result.echoed.size() <= 1) continue;
        return result;
    }
}

BeamError SFTPStorageProvider::sessionFailure(const SessionResult& result) const {
    std::string message =
        changedHostKeyMessage(result.stderrText, profile_.host).value_or(text::trimmed(result.stderrText));
    if (message.empty()) message = fmt::format("sftp exited with code {}", result.exitCode);
    return BeamError::remoteCommandFailed(message);
}

void SFTPStorageProvider::runCommandsInSession(const std::string& lines, std::stop_token stop) const {
    const SessionResult result = runInSession(lines, stop);
    if (!result.completed) throw sessionFailure(result);
}

std::vector<std::string> SFTPStorageProvider::defaultSSHOptions() {
    const std::filesystem::path folder = platform::applicationSupport() / "VaelBeam" / "ssh";
    try {
        platform::createPrivateFolder(platform::FileSystem::real(), folder);
    } catch (const std::system_error&) {
        // ssh still connects; it only cannot remember the host key.
    }
    // ssh records a newly accepted key in the first file and checks keys against both, so a
    // host the user has already verified in their own file is trusted from the first contact.
    return {"-o", "UserKnownHostsFile=" + sshConfigWord((folder / "known_hosts").string()) + " " +
                      sshConfigWord((platform::homeFolder() / ".ssh" / "known_hosts").string())};
}

std::string SFTPStorageProvider::normalizePath(std::string_view path) {
    std::string trimmed = text::trimmed(path);
    return trimmed.empty() ? "/" : trimmed;
}

std::string SFTPStorageProvider::escapeSFTPArg(std::string_view input) {
    std::string out = "\"";
    for (char c : input) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out + "\"";
}

std::string SFTPStorageProvider::escapePOSIXSingleQuoted(std::string_view input) {
    std::string out = "'";
    for (char c : input) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::vector<BeamFileEntry> SFTPStorageProvider::parseSFTPLongListing(std::string_view text,
                                                                   std::string_view parentPath,
                                                                   std::optional<Date> now) {
    std::string parent(parentPath);
    if (!parent.empty() && parent.back() == '/') parent.pop_back();

    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::vector<BeamFileEntry> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t stop = text.find_first_of("\n\r\v\f", start);
        std::string_view line = text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
        start = stop == std::string_view::npos ? text.size() + 1 : stop + 1;

        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (line.size() < 10 || (line[0] != '-' && line[0] != 'd' && line[0] != 'l')) continue;

        // Eight blank-separated fields, then the rest of the line after the one separator
        // that ends the eighth: a name may hold blanks.
        std::vector<std::string_view> fields;
        std::size_t i = 0;
        while (fields.size() < 8 && i < line.size()) {
            while (i < line.size() && isBlank(line[i])) ++i;
            const std::size_t begin = i;
            while (i < line.size() && !isBlank(line[i])) ++i;
            if (i > begin) fields.push_back(line.substr(begin, i - begin));
        }
        if (fields.size() != 8 || i + 1 >= line.size()) continue;
        std::string name(line.substr(i + 1));
        if (line[0] == 'l') {
            if (auto arrow = name.find(" -> "); arrow != std::string::npos) name.erase(arrow);
        }
        // sftp prints each name joined to the folder it was asked for ("/srv/data/a.txt");
        // an entry's own name never holds a "/".
        if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
        if (name.empty() || name == "." || name == "..") continue;
        const bool isDirectory = line[0] == 'd';
        BeamFileEntry entry;
        entry.path = parent.empty() ? "/" + name : parent + "/" + name;
        entry.name = std::move(name);
        entry.isDirectory = isDirectory;
        entry.sizeBytes = isDirectory ? 0 : decimal(fields[4]).value_or(0);
        entry.permissions = std::string(fields[0]);
        if (now) entry.modifiedAt = listingTime(fields[5], fields[6], fields[7], *now);
        entries.push_back(std::move(entry));
    }
    sortBeamEntries(entries);
    return entries;
}

std::string SFTPStorageProvider::targetHostString() const {
    return profile_.username.empty() ? profile_.host : profile_.username + "@" + profile_.host;
}

bool SFTPStorageProvider::usesPassword() const {
    return profile_.sftpAuthMethod == SFTPAuthMethod::password && password_ && !password_->empty();
}

std::vector<std::string> SFTPStorageProvider::toolOptions(bool isSFTP) const {
    std::vector<std::string> args{isSFTP ? "-P" : "-p", fmt::format("{}", profile_.port),
                                  "-o", "ConnectTimeout=15",
                                  "-o", "StrictHostKeyChecking=accept-new"};
    if (profile_.sftpAuthMethod == SFTPAuthMethod::sshKey) {
        const std::string key = text::trimmed(profile_.privateKeyPath.value_or(""));
        if (!key.empty()) {
            args.push_back("-i");
            args.push_back(platform::expandTilde(key).string());
        }
    }
    if (usesPassword()) {
        args.insert(args.end(), {"-o", "BatchMode=no", "-o", "PubkeyAuthentication=no"});
    } else {
        args.insert(args.end(), {"-o", "BatchMode=yes"});
    }
    args.insert(args.end(), extraSSHOptions_.begin(), extraSSHOptions_.end());
    return args;
}

void SFTPStorageProvider::requireSafeLogin() const {
    if (text::trimmed(profile_.host).empty()) throw BeamError::invalidProfile("SFTP host is required.");
    if (!isSafeLoginWord(profile_.host)) throw BeamError::invalidProfile("SFTP host name is not valid.");
    if (!isSafeLoginWord(profile_.username)) throw BeamError::invalidProfile("SFTP user name is not valid.");
}

std::map<std::string, std::string> SFTPStorageProvider::askpassEnvironment(const PrivateRunFolder& folder) const {
    const auto askpass = folder.write("vaelbeam-askpass-" + Uuid::random().string() + ".sh", askpassScript, 0700);
    return {{"SSH_ASKPASS", askpass.string()},
            {"SSH_ASKPASS_REQUIRE", "force"},
            {"DISPLAY", "vaelbeam:0"},
            {"VAELBEAM_SSH_PWD", *password_}};
}

VaelProcessResult SFTPStorageProvider::runSSHExecutable(const std::filesystem::path& executable,
                                                        const std::vector<std::string>& extraArgs, bool isSFTP,
                                                        const std::optional<std::string>& batch,
                                                        std::stop_token stop) const {
    requireSafeLogin();

    PrivateRunFolder folder;
    std::vector<std::string> args = toolOptions(isSFTP);
    if (batch) {
        const auto batchFile = folder.write("vaelbeam-sftp-" + Uuid::random().string() + ".batch", *batch, 0600);
        args.push_back("-b");
        args.push_back(batchFile.string());
    }
    const auto sharing = sharingOptions();
    args.insert(args.end(), sharing.begin(), sharing.end());
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    std::optional<std::map<std::string, std::string>> environment;
    if (usesPassword()) environment = askpassEnvironment(folder);
    return shared_->launcher->run({.executable = executable,
                                   .arguments = std::move(args),
                                   .environment = std::move(environment),
                                   .captureFullStdout = true,
                                   .cancellation = std::make_shared<VaelProcessCancellation>(),
                                   .stopToken = stop});
}

VaelProcessResult SFTPStorageProvider::runSFTPBatchUnchecked(const std::string& batch, std::stop_token stop) const {
    const auto sftp = VaelBinaryLocator::locate("sftp");
    if (!sftp) throw BeamError::remoteCommandFailed("OpenSSH sftp binary not found.");
    return runSSHExecutable(*sftp, {targetHostString()}, true, batch, stop);
}

BeamError SFTPStorageProvider::batchFailure(const VaelProcessResult& result) const {
    const std::string errorText = result.stderrString();
    std::string message = changedHostKeyMessage(errorText, profile_.host).value_or(text::trimmed(errorText));
    if (message.empty()) message = fmt::format("sftp exited with code {}", result.exitCode);
    return BeamError::remoteCommandFailed(message);
}

std::string SFTPStorageProvider::runSFTPBatch(const std::string& batch, std::stop_token stop) const {
    const VaelProcessResult result = runSFTPBatchUnchecked(batch, stop);
    if (result.exitCode != 0) throw batchFailure(result);
    return result.stdoutString();
}

std::optional<std::string> SFTPStorageProvider::computeRemoteSHA256(const std::string& path,
                                                                    std::stop_token stop) const {
    requireSafePath(path);
    const auto ssh = VaelBinaryLocator::locate("ssh");
    if (!ssh) return std::nullopt;
    const std::string q = escapePOSIXSingleQuoted(path);
    const std::string command =
        "(sha256sum " + q + " 2>/dev/null || shasum -a 256 " + q + " 2>/dev/null) | awk '{print $1}'";
    const VaelProcessResult result = runSSHExecutable(*ssh, {targetHostString(), command}, false, std::nullopt, stop);
    if (result.exitCode != 0) return std::nullopt;

    const std::string output = text::trimmed(result.stdoutString());
    const auto end = output.find_first_of(" \t\r\n\v\f");
    std::string digest = output.substr(0, end);
    // GNU sha256sum marks a line whose file name holds a backslash or a line break with a
    // leading backslash; the digest follows it.
    if (digest.starts_with('\\')) digest.erase(0, 1);
    digest = text::asciiLowercased(digest);
    const bool isHex = digest.size() == 64 &&
                       std::all_of(digest.begin(), digest.end(), [](unsigned char c) { return std::isxdigit(c); });
    return isHex ? std::optional<std::string>(digest) : std::nullopt;
}

std::vector<BeamFileEntry> SFTPStorageProvider::listDirectory(const std::string& path, std::stop_token stop) const {
    return listEntries(path, false, stop);
}

// sftp hides names starting with "." unless asked: the presence checks must see them.
std::vector<BeamFileEntry> SFTPStorageProvider::listEntries(const std::string& path, bool hidden,
                                                            std::stop_token stop) const {
    const std::string normalized = normalizePath(path);
    requireSafePath(normalized);
    const SessionResult result =
        runInSession(batchLine((hidden ? "ls -lna " : "ls -ln ") + escapeSFTPArg(normalized)), stop);
    if (!result.completed) {
        if (failedOnlyFor(result, normalized, Presence::absent, stop)) return {};
        throw sessionFailure(result);
    }
    return parseSFTPLongListing(result.output, normalized, std::chrono::system_clock::now());
}

SFTPStorageProvider::Presence SFTPStorageProvider::presenceOf(const std::string& path, std::stop_token stop) const {
    std::string_view item = path;
    while (item.size() > 1 && item.back() == '/') item.remove_suffix(1);
    const auto slash = item.rfind('/');
    const std::string name(slash == std::string_view::npos ? item : item.substr(slash + 1));
    const std::string parent = parentPath(std::string(item));
    // The root is always there, and "." or ".." never names an item of its own.
    if (name.empty() || name == "." || name == ".." || parent == item) return Presence::unknown;
    std::vector<BeamFileEntry> entries;
    try {
        entries = listEntries(parent, true, stop);
    } catch (const BeamError&) {
        return Presence::unknown;
    }
    for (const auto& entry : entries)
        if (entry.name == name) return entry.isDirectory ? Presence::folder : Presence::file;
    return Presence::absent;
}

bool SFTPStorageProvider::failedOnlyFor(const SessionResult& result, const std::string& path, Presence wanted,
                                        std::stop_token stop) const {
    return !result.completed && !result.echoed.empty() && presenceOf(path, stop) == wanted;
}

BeamDownloadResult SFTPStorageProvider::downloadFile(const std::string& remotePath,
                                                     const std::filesystem::path& localURL,
                                                     const BeamProgressCallback& onProgress,
                                                     std::stop_token stop) const {
    requireSafePath(remotePath);
    requireSafePath(localURL.string());
    const std::int64_t bytes = downloadThroughTemporaryFile(localURL, onProgress, [&](const auto& temporary) {
        runCommandsInSession(batchLine("get -p " + escapeSFTPArg(remotePath) + " " + escapeSFTPArg(temporary.string())),
                             stop);
    });

    std::optional<std::string> remoteSHA256;
    try {
        remoteSHA256 = computeRemoteSHA256(remotePath, stop);
    } catch (...) {
        // The file is complete; a digest is a bonus the server may not offer.
    }
    return {bytes, remoteSHA256};
}

// Without the remote digest, which only downloadFile reports, and without the times.
std::optional<Bytes> SFTPStorageProvider::downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                                        std::stop_token stop) const {
    requireSafePath(remotePath);
    const PrivateRunFolder folder;
    const std::filesystem::path file = folder.path() / "transfer";
    requireSafePath(file.string());
    runCommandsInSession(batchLine("get " + escapeSFTPArg(remotePath) + " " + escapeSFTPArg(file.string())), stop);
    return readBoundedFile(file, maxBytes);
}

void SFTPStorageProvider::uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                                     const std::optional<std::string>& sha256Hex,
                                     const BeamProgressCallback& onProgress, std::stop_token stop) const {
    uploadThroughTemporaryName(localURL, remotePath, true, stop);

    const std::int64_t size = localFileSizeOrZero(localURL);
    if (onProgress) onProgress(size, size);

    if (!sha256Hex || sha256Hex->empty()) return;
    std::optional<std::string> remote;
    try {
        remote = computeRemoteSHA256(remotePath, stop);
    } catch (...) {
        return;  // unverified, as when the server cannot hash
    }
    if (!remote) return;
    if (!text::equalsIgnoringCase(*remote, *sha256Hex))
        throw BeamError::checksumMismatch(localURL.filename().string(), *sha256Hex, *remote);
}

// Bytes have no times of their own worth keeping, which spares the server a request per file.
void SFTPStorageProvider::uploadBytes(ByteView data, const std::string& remotePath, std::stop_token stop) const {
    requireSafePath(remotePath);
    const PrivateRunFolder folder;
    const auto file = folder.write("transfer", std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0600);
    uploadThroughTemporaryName(file, remotePath, false, stop);
}

void SFTPStorageProvider::uploadThroughTemporaryName(const std::filesystem::path& localURL,
                                                     const std::string& remotePath, bool keepTimes,
                                                     std::stop_token stop) const {
    requireSafePath(localURL.string());
    requireSafePath(remotePath);

    // The file travels under a temporary name and is renamed into place (OpenSSH's
    // posix-rename replaces an existing file), so the final name never holds a partial file.
    const std::string temporary = temporaryName(remotePath);
    const std::string renameLine = batchLine("rename " + escapeSFTPArg(temporary) + " " + escapeSFTPArg(remotePath));
    const std::string putLine =
        batchLine((keepTimes ? "put -p " : "put ") + escapeSFTPArg(localURL.string()) + " " + escapeSFTPArg(temporary));
    const std::string removeLine = batchLine("rm " + escapeSFTPArg(remotePath));
    const std::string cleanupLine = batchLine("-rm " + escapeSFTPArg(temporary));
    try {
        const SessionResult result = runInSession(putLine + renameLine, stop);
        if (!result.completed) {
            // A server without the posix-rename extension gets the plain SFTP rename, which never
            // replaces an existing file. sftp echoes each batch line before running it and stops
            // at the first failure, so an echoed rename means the upload is complete under the
            // temporary name and only the move failed: the old file is removed and the move tried
            // again. "rm" removes files only, so a folder in the way ends that request untouched.
            const bool onlyTheMoveFailed = result.echoed.size() == 2 && result.echoed[1].starts_with("rename ");
            // Not cancellable: stopping between its two lines would leave no file at all.
            if (!onlyTheMoveFailed || !runInSession(removeLine + renameLine, {}).completed)
                throw sessionFailure(result);
        }
    } catch (...) {
        try {
            runInSession(cleanupLine, {});
        } catch (...) {
            // Best effort: the original failure is the one to report.
        }
        throw;
    }
}

void SFTPStorageProvider::createDirectory(const std::string& path, std::stop_token stop) const {
    requireSafePath(path);
    const SessionResult result = runInSession(batchLine("mkdir " + escapeSFTPArg(path)), stop);
    if (!result.completed && !failedOnlyFor(result, path, Presence::folder, stop)) throw sessionFailure(result);
}

void SFTPStorageProvider::deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) const {
    requireSafePath(path);
    const SessionResult result = runInSession(batchLine((isDirectory ? "rmdir " : "rm ") + escapeSFTPArg(path)), stop);
    if (!result.completed && !failedOnlyFor(result, path, Presence::absent, stop)) throw sessionFailure(result);
}

void SFTPStorageProvider::renameItem(const std::string& from, const std::string& to, bool,
                                     std::stop_token stop) const {
    if (from == to) return;
    requireSafePath(from);
    requireSafePath(to);
    runCommandsInSession(batchLine("rename " + escapeSFTPArg(from) + " " + escapeSFTPArg(to)), stop);
}

void SFTPStorageProvider::testConnection(std::stop_token stop) const { runSFTPBatch("pwd\n", stop); }

}  // namespace vael
