#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"

#include "VaelBeamCore/Providers/RemoteAnswerTimeout.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/SFTP/SFTPChannelMemory.hpp"
#include "VaelBeamCore/SFTP/SFTPClient.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"
#include "VaelKit/Process/VaelProcessSession.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <sstream>

namespace vael {

namespace {

bool hasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A path with a line break would end the batch line and start a command of its own.
void requireSafePath(std::string_view path) {
    if (hasLineBreakOrNul(path)) throw BeamError::invalidProfile("Path contains a line break or NUL character.");
}

// Host and user end up as one argument of ssh; a leading "-" would make it an option, and
// blanks or control characters have no place in either.
bool isSafeLoginWord(std::string_view word) {
    if (word.starts_with('-')) return false;
    return std::none_of(word.begin(), word.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

namespace {

constexpr std::string_view runFolderPrefix = "vaelbeam-";

// Whether `name` is "vaelbeam-" followed by a UUID in its upper-case text form.
bool isRunFolderName(std::string_view name) {
    if (!name.starts_with(runFolderPrefix)) return false;
    const std::string_view id = name.substr(runFolderPrefix.size());
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Removes the run folders that processes of this user left behind when they were killed: a
// living owner holds a lock on its folder, so a folder nobody holds, old enough not to be one
// being made this moment, is stale. Only what such a folder holds goes with it (files and the
// socket of a master: no folder or link); a folder holding anything else is left alone.
void sweepStaleRunFolders(platform::FileSystem& fileSystem, const std::filesystem::path& base) {
    constexpr auto minimumAge = std::chrono::seconds(60);
    const unsigned me = ::geteuid();
    const auto isOurs = [me](const platform::FileStatus& item) { return item.owner == me && !item.isSymlink; };
    std::vector<platform::FolderEntry> folders;
    try {
        folders = fileSystem.listFolder(base);
    } catch (const std::system_error&) {
        return;
    }
    for (const auto& folder : folders) {
        if (!isRunFolderName(folder.name) || !folder.status.isDirectory || !isOurs(folder.status)) continue;
        if (std::chrono::system_clock::now() - folder.status.modifiedAt < minimumAge) continue;
        const std::filesystem::path path = base / folder.name;
        try {
            const auto held = fileSystem.openForReading(path, {.noFollow = true, .nonBlocking = true});
            if (::flock(held->descriptor(), LOCK_EX | LOCK_NB) != 0) continue;
            const auto inside = fileSystem.listFolder(path);
            if (!std::all_of(inside.begin(), inside.end(), [&](const platform::FolderEntry& item) {
                    return isOurs(item.status) && !item.status.isDirectory;
                }))
                continue;
            for (const auto& item : inside) fileSystem.remove(path / item.name);
            fileSystem.remove(path);
        } catch (const std::system_error&) {
            // Gone meanwhile, or not ours to empty: left as it is.
        }
    }
}

}  // namespace

// A 0700 folder of one tool run, holding its batch file and askpass script (or the control socket
// of a shared connection), removed with them. Its owner holds a lock on it for as long as it
// lives, which tells a folder in use from one a killed process left behind.
class PrivateRunFolder {
public:
    explicit PrivateRunFolder(platform::FileSystem& fileSystem) : fileSystem_(fileSystem) {
        const std::filesystem::path base = platform::runtimeFolder().value_or(platform::temporaryFolder());
        static std::once_flag swept;
        std::call_once(swept, [&] { sweepStaleRunFolders(fileSystem_, base); });
        path_ = base / (std::string(runFolderPrefix) + Uuid::random().string());
        // Made here or not at all, so nobody else can have prepared this folder.
        if (!fileSystem_.createFolders(path_, 0700)) throw platform::systemError(EEXIST, "mkdir " + path_.string());
        try {
            lock_ = fileSystem_.openForReading(path_, {.noFollow = true, .nonBlocking = true});
            ::flock(lock_->descriptor(), LOCK_SH);
        } catch (const std::system_error&) {
            // Unlocked, the folder may be swept by another process once it is a minute old.
        }
    }
    ~PrivateRunFolder() {
        // A master ssh removes its control socket as it ends, which may be while the folder is
        // being emptied; that race ends one pass early, so another follows.
        for (int pass = 0; pass < 3; ++pass) {
            try {
                for (const auto& item : fileSystem_.listFolder(path_)) fileSystem_.remove(path_ / item.name);
                fileSystem_.remove(path_);
                break;
            } catch (const std::system_error&) {
            }
        }
    }
    PrivateRunFolder(const PrivateRunFolder&) = delete;
    PrivateRunFolder& operator=(const PrivateRunFolder&) = delete;

    std::filesystem::path write(const std::string& name, std::string_view content, mode_t mode) const {
        const std::filesystem::path file = path_ / name;
        // Created exclusively with exactly `mode`, whatever the umask.
        const auto out = fileSystem_.createFile(file, mode);
        out->write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        out->close();
        return file;
    }

    const std::filesystem::path& path() const { return path_; }

private:
    platform::FileSystem& fileSystem_;
    std::filesystem::path path_;
    std::unique_ptr<platform::ReadableFile> lock_;
};

namespace {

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

// The key of a host ssh met for the first time and recorded: the warning it writes names the
// host as the known-hosts file does ("host" or "[host]:port") and the key's type. The
// fingerprint is left to be read from the file.
std::optional<BeamHostKeyNote> acceptedHostKeyIn(std::string_view stderrText) {
    constexpr std::string_view added = "Permanently added '";
    const auto at = stderrText.find(added);
    if (at == std::string_view::npos) return std::nullopt;
    const auto hostEnd = stderrText.find("' (", at + added.size());
    if (hostEnd == std::string_view::npos) return std::nullopt;
    const auto typeEnd = stderrText.find(')', hostEnd + 3);
    if (typeEnd == std::string_view::npos) return std::nullopt;
    BeamHostKeyNote note;
    note.host = std::string(stderrText.substr(at + added.size(), hostEnd - at - added.size()));
    note.keyType = std::string(stderrText.substr(hostEnd + 3, typeEnd - hostEnd - 3));
    if (note.host.empty() || note.keyType.empty()) return std::nullopt;
    return note;
}

// ssh's messages without the warning about a key newly recorded, which is no part of a failure.
std::string sshMessages(std::string_view stderrText) {
    std::string out;
    std::size_t start = 0;
    while (start < stderrText.size()) {
        auto end = stderrText.find('\n', start);
        if (end == std::string_view::npos) end = stderrText.size();
        std::string line = text::trimmed(stderrText.substr(start, end - start));
        start = end + 1;
        if (line.empty() ||
            (line.starts_with("Warning: Permanently added ") && line.ends_with("to the list of known hosts.")))
            continue;
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// The first file a "UserKnownHostsFile=" value names, where ssh records a newly accepted key:
// a word in double quotes (backslash escapes, "%%" for "%") or up to the first blank, with a
// leading "~" for the home folder.
std::filesystem::path firstKnownHostsFile(std::string_view value) {
    std::string file;
    std::size_t i = 0;
    while (i < value.size() && value[i] == ' ') ++i;
    if (i < value.size() && value[i] == '"') {
        for (++i; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
            file += value[i];
        }
    } else {
        for (; i < value.size() && value[i] != ' '; ++i) {
            if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
            file += value[i];
        }
    }
    return platform::expandTilde(file);
}

bool contains(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

// What ssh says when the server was reached and turned the login down: every offered key and
// password was refused, or the server gave up on the attempts.
bool isRefusedLogin(std::string_view sshMessage) {
    return contains(sshMessage, {"Permission denied (", "Permission denied, please try again",
                                 "Too many authentication failures", "Authentication failed"});
}

// The key ssh's banner says the server showed: "The fingerprint for the ED25519 key sent by the
// remote host is\nSHA256:….", and the host's name in "Host key for [nas]:2222 has changed".
std::optional<BeamHostKeyOffer> offeredHostKey(std::string_view sshMessage) {
    constexpr std::string_view typeBefore = "The fingerprint for the ", typeAfter = " key sent by the remote host is";
    constexpr std::string_view nameBefore = "Host key for ", nameAfter = " has changed";
    const auto type = sshMessage.find(typeBefore);
    const auto typeEnd = sshMessage.find(typeAfter, type);
    const auto name = sshMessage.find(nameBefore);
    const auto nameEnd = sshMessage.find(nameAfter, name);
    if (type == std::string_view::npos || typeEnd == std::string_view::npos || name == std::string_view::npos ||
        nameEnd == std::string_view::npos)
        return std::nullopt;
    const auto print = sshMessage.find("SHA256:", typeEnd);
    if (print == std::string_view::npos) return std::nullopt;
    std::string fingerprint(sshMessage.substr(print, sshMessage.find_first_of(" \r\n", print) - print));
    while (fingerprint.ends_with('.')) fingerprint.pop_back();
    BeamHostKeyOffer offer{std::string(sshMessage.substr(name + nameBefore.size(), nameEnd - name - nameBefore.size())),
                           std::string(sshMessage.substr(type + typeBefore.size(), typeEnd - type - typeBefore.size())),
                           std::move(fingerprint)};
    if (offer.knownHostsName.empty() || offer.keyType.empty() || offer.fingerprint.size() <= 7) return std::nullopt;
    return offer;
}

// The error for a host whose key no longer matches the recorded one, with the file and line of
// that record from ssh's banner ("Offending ED25519 key in /home/u/.ssh/known_hosts:3") and the
// key the server showed instead.
BeamError changedHostKey(const std::string& host, std::string_view sshMessage) {
    const std::optional<BeamHostKeyOffer> offer = offeredHostKey(sshMessage);
    const auto at = sshMessage.find("Offending ");
    if (at == std::string_view::npos) return BeamError::hostKeyChanged(host, {}, 0, offer);
    const auto in = sshMessage.find(" key in ", at);
    const auto end = sshMessage.find_first_of("\r\n", at);
    if (in == std::string_view::npos || in > end) return BeamError::hostKeyChanged(host, {}, 0, offer);
    const std::string place = text::trimmed(sshMessage.substr(in + 8, end == std::string_view::npos ? end : end - in - 8));
    const auto colon = place.rfind(':');
    int line = 0;
    if (colon != std::string::npos) {
        const std::string_view digits = std::string_view(place).substr(colon + 1);
        std::from_chars(digits.data(), digits.data() + digits.size(), line);
    }
    return BeamError::hostKeyChanged(host, place.substr(0, colon), line, offer);
}

bool isNoSuchFile(const SFTPFailure& failure) {
    return failure.kind() == SFTPFailure::Kind::status && failure.status() == sftp::Status::noSuchFile;
}

// A socket's path, with the suffix ssh adds while it binds (a dot and 16 characters), must fit
// the 108 bytes of a Unix socket address.
constexpr std::size_t maximumControlPathLength = 88;

// The ssh subsystem channel the protocol client talks over: ssh's standard input and output,
// with its standard error kept for the message of a session that ended. A host key ssh records
// while it connects is handed on as soon as it is seen.
class SSHChannel final : public SFTPTransport {
public:
    // Told of a host key ssh recorded, its fingerprint not yet known.
    using HostKeyHandler = std::function<void(const BeamHostKeyNote&)>;
    SSHChannel(std::unique_ptr<PrivateRunFolder> folder, std::unique_ptr<VaelProcessSession> process,
               HostKeyHandler onHostKey)
        : folder_(std::move(folder)), process_(std::move(process)), onHostKey_(std::move(onHostKey)) {}

    int fromServerFd() const override { return process_->stdoutFd(); }
    int toServerFd() const override { return process_->stdinFd(); }
    int messagesFd() const override { return process_->stderrFd(); }
    void drainMessages() override { process_->drainStderr(); }
    void forgetMessages() override {
        noteHostKey();
        process_->clearStderr();
    }
    std::string endReason() override {
        const std::int32_t code = process_->finish();
        noteHostKey();
        std::string message = sshMessages(process_->stderrText());
        if (message.empty()) message = fmt::format("ssh exited with code {}", code);
        return message;
    }
    void abandon() override { process_->terminate(); }

private:
    void noteHostKey() {
        if (noted_ || !onHostKey_) return;
        // ssh wrote of the key before the session began; the pipe may not have been read since.
        process_->drainStderr();
        if (const auto note = acceptedHostKeyIn(process_->stderrText())) {
            noted_ = true;
            onHostKey_(*note);
        }
    }

    std::unique_ptr<PrivateRunFolder> folder_;  // the askpass script, for as long as ssh runs
    std::unique_ptr<VaelProcessSession> process_;
    HostKeyHandler onHostKey_;
    bool noted_ = false;
};

}  // namespace

struct SFTPStorageProvider::SharedConnection {
    std::string target;  // user@host, for the closing command
    std::shared_ptr<VaelProcessLauncher> launcher;
    const std::chrono::seconds answerTimeout = remoteAnswerTimeout();
    BeamSilentPeer silence{answerTimeout};

    std::mutex mutex;
    std::unique_ptr<PrivateRunFolder> folder;  // made by the first tool run of a connection
    bool unavailable = false;                // no folder, or its path is too long for a socket

    std::mutex sessionMutex;
    std::vector<std::shared_ptr<SFTPClient>> sessions;  // of the current connection, the first opened first
    std::uint64_t connection = 1;                       // the current connection's number
    std::size_t sessionLimit = sessionsPerConnection;
    // One channel on a connection of its own, nothing beside it: the server broke a connection
    // that carried several.
    bool single = false;
    // The connection last given up because a session of it was found ended while no call ran
    // on it, and whether it carried several channels then: a call that ended with it reports
    // that later.
    std::uint64_t droppedConnection = 0;
    bool droppedWithSeveral = false;
    // What the channels of the current connection share; none for a single channel.
    std::shared_ptr<SFTPConnectionWatch> watch;
    // A connection stalled under several channels writing, and a later one of one channel has not
    // yet shown that it works.
    std::optional<std::uint64_t> stalledConnection;

    std::mutex channelMutex;
    std::optional<std::filesystem::path> channelMemory;
    std::function<void(const std::string&)> channelHandler;

    std::mutex noteMutex;
    std::optional<BeamHostKeyNote> pendingKey;  // recorded by ssh, its fingerprint not read yet
    std::optional<BeamHostKeyNote> acceptedKey;
    std::function<void(const BeamHostKeyNote&)> hostKeyHandler;

    std::filesystem::path socket() const { return folder->path() / "s"; }

    // Asks the master behind `retired` to end: answered by the master itself over the local
    // socket, never by the server. A master that never started leaves no socket.
    void exitMaster(const PrivateRunFolder& retired) const {
        std::error_code ec;
        const auto path = retired.path() / "s";
        if (!std::filesystem::exists(path, ec)) return;
        try {
            if (const auto ssh = VaelBinaryLocator::locate("ssh"))
                launcher->run({.executable = *ssh,
                               .arguments = {"-F", "/dev/null", "-o", "ControlPath=" + sshConfigWord(path.string()),
                                             "-O", "exit", target}});
        } catch (...) {
            // The master ends by itself once idle; the folder goes either way.
        }
    }

    // The current connection's folder, taken away: the next connection gets a folder of its own.
    std::unique_ptr<PrivateRunFolder> takeFolder() {
        std::lock_guard lock(mutex);
        return std::move(folder);
    }

    // Asks the master to end, which ends the channels through it at once (where the server no
    // longer answers, a channel closed by itself would wait for it), closes the channels and
    // removes the folder with its socket.
    ~SharedConnection() {
        if (folder) exitMaster(*folder);
        sessions.clear();
    }
};

SFTPStorageProvider::SFTPStorageProvider(ConnectionProfile profile, std::optional<std::string> password,
                                         std::vector<std::string> extraSSHOptions,
                                         std::shared_ptr<VaelProcessLauncher> launcher,
                                         platform::FileSystem* fileSystem)
    : profile_(std::move(profile)),
      password_(std::move(password)),
      extraSSHOptions_(std::move(extraSSHOptions)),
      fileSystem_(fileSystem ? fileSystem : &platform::FileSystem::real()),
      shared_(std::make_shared<SharedConnection>()) {
    shared_->target = targetHostString();
    shared_->launcher = VaelProcessLauncher::orSystem(std::move(launcher));
}

void SFTPStorageProvider::setHostKeyHandler(std::function<void(const BeamHostKeyNote&)> handler) {
    std::lock_guard lock(shared_->noteMutex);
    shared_->hostKeyHandler = std::move(handler);
}

std::optional<BeamHostKeyNote> SFTPStorageProvider::acceptedHostKey() const {
    std::lock_guard lock(shared_->noteMutex);
    return shared_->acceptedKey;
}

void SFTPStorageProvider::rememberChannelsIn(std::filesystem::path file) {
    const bool one = SFTPChannelMemory::needsOneChannel(*fileSystem_, file, profile_.host, profile_.port);
    {
        std::lock_guard lock(shared_->channelMutex);
        shared_->channelMemory = std::move(file);
    }
    if (!one) return;
    std::lock_guard lock(shared_->sessionMutex);
    shared_->single = true;
}

std::filesystem::path SFTPStorageProvider::defaultChannelMemory() {
    return platform::applicationSupport() / "VaelBeam" / "ssh" / "channels.json";
}

void SFTPStorageProvider::setChannelNoteHandler(std::function<void(const std::string& sentence)> handler) {
    std::lock_guard lock(shared_->channelMutex);
    shared_->channelHandler = std::move(handler);
}

void SFTPStorageProvider::noteAnswered(const Picked& picked) const noexcept {
    shared_->silence.noteAnswer();
    {
        std::lock_guard lock(shared_->sessionMutex);
        if (!shared_->stalledConnection || picked.connection <= *shared_->stalledConnection || !shared_->single)
            return;
        shared_->stalledConnection.reset();
        // A server that was itself frozen a while starts a new connection only once it runs
        // again, and its old one would have gone on then too: nothing is learned of it.
        const auto started = picked.client->startTime();
        if (!started || *started > stallConfirmedWithin) return;
    }
    std::optional<std::filesystem::path> memory;
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(shared_->channelMutex);
        memory = shared_->channelMemory;
        handler = shared_->channelHandler;
    }
    bool kept = false;
    try {
        if (memory) {
            SFTPChannelMemory::rememberOneChannel(*fileSystem_, *memory, profile_.host, profile_.port);
            kept = true;
        }
    } catch (const std::exception&) {
        // Found again by the next run; this one goes on with one channel all the same.
    }
    const std::string sentence =
        fmt::format("The SFTP server {}:{} stalls a connection whose channels write at once: {} one channel per "
                    "connection{}.",
                    profile_.host, profile_.port, kept ? "this run and later ones use" : "this run uses",
                    kept ? " (kept in " + memory->string() + ")" : "");
    try {
        if (handler) handler(sentence);
    } catch (...) {
        // What is told is no part of the call that succeeded.
    }
}

std::filesystem::path SFTPStorageProvider::recordingKnownHostsFile() const {
    constexpr std::string_view option = "UserKnownHostsFile=";
    for (std::size_t i = 0; i < extraSSHOptions_.size(); ++i) {
        std::string_view word = extraSSHOptions_[i];
        if (word == "-o" && i + 1 < extraSSHOptions_.size()) word = extraSSHOptions_[++i];
        else if (word.starts_with("-o")) word.remove_prefix(2);
        else continue;
        if (word.size() > option.size() && text::equalsIgnoringCase(word.substr(0, option.size()), option))
            return firstKnownHostsFile(word.substr(option.size()));
    }
    return platform::homeFolder() / ".ssh" / "known_hosts";
}

// Runs on the calling thread, after ssh is done with the file: the fingerprint is the one of the
// key the file records for the host now, as ssh-keygen reads it (hashed names included).
void SFTPStorageProvider::resolveHostKey() const {
    std::optional<BeamHostKeyNote> note;
    {
        std::lock_guard lock(shared_->noteMutex);
        note = std::exchange(shared_->pendingKey, std::nullopt);
    }
    if (!note) return;
    try {
        if (const auto keygen = VaelBinaryLocator::locate("ssh-keygen")) {
            const auto result = shared_->launcher->run(
                {.executable = *keygen,
                 .arguments = {"-F", note->host, "-l", "-f", recordingKnownHostsFile().string()},
                 .captureFullStdout = true});
            // "<host> <TYPE> SHA256:...", the last one for the key recorded last.
            std::istringstream lines(result.stdoutString());
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                std::string host, type, fingerprint;
                if (words >> host >> type >> fingerprint && !host.starts_with('#') && fingerprint.starts_with("SHA256:") &&
                    text::equalsIgnoringCase(type, note->keyType))
                    note->fingerprint = fingerprint;
            }
        }
    } catch (const std::exception&) {
        // The key was accepted all the same; only its fingerprint goes untold.
    }
    std::function<void(const BeamHostKeyNote&)> handler;
    {
        std::lock_guard lock(shared_->noteMutex);
        shared_->acceptedKey = note;
        handler = shared_->hostKeyHandler;
    }
    if (handler) handler(*note);
}

std::size_t SFTPStorageProvider::channelBound() const {
    std::lock_guard lock(shared_->sessionMutex);
    return shared_->single ? 1 : shared_->sessionLimit;
}

bool SFTPStorageProvider::sharesConnection() const {
    std::lock_guard lock(shared_->sessionMutex);
    return !shared_->single && shared_->sessionLimit > 1;
}

std::vector<std::string> SFTPStorageProvider::sharingOptions() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->unavailable) return {};
    if (!shared_->folder) {
        try {
            shared_->folder = std::make_unique<PrivateRunFolder>(*fileSystem_);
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


SFTPStorageProvider::Picked SFTPStorageProvider::session() const {
    // Ended sessions go once the lock is left: their ssh may take a moment to end.
    std::vector<std::shared_ptr<SFTPClient>> dropped;
    std::unique_ptr<PrivateRunFolder> retired;
    const auto finish = [&] {
        if (retired) shared_->exitMaster(*retired);
    };
    std::unique_lock lock(shared_->sessionMutex);
    auto& sessions = shared_->sessions;
    // A channel added beside the others that ended before it started was refused: its call
    // reports that. Any other session that ended (the server closed an idle connection) takes its
    // connection with it.
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (it != sessions.begin() && !(*it)->isOpen() && !(*it)->hasStarted()) {
            dropped.push_back(std::move(*it));
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
    if (std::any_of(sessions.begin(), sessions.end(), [](const auto& s) { return !s->isOpen(); })) {
        shared_->droppedConnection = shared_->connection;
        shared_->droppedWithSeveral = sessions.size() > 1;
        dropped = std::move(sessions);
        sessions.clear();
        ++shared_->connection;
        retired = shared_->takeFolder();
        for (const auto& gone : dropped) gone->abandon("The connection to " + profile_.host + " was given up.");
    }
    const std::size_t bound = shared_->single ? 1 : shared_->sessionLimit;
    // Each call running on a session holds a copy of it. One still connecting is left to the
    // call that opened it while another is ready.
    auto least = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (least == sessions.end() || ((*it)->isReady() && !(*least)->isReady()) ||
            ((*it)->isReady() == (*least)->isReady() && it->use_count() < least->use_count()))
            least = it;
    }
    const auto kept = [&]() -> Picked { return {*least, shared_->connection, (*least)->isReady(), false}; };
    if (!sessions.empty()) {
        if (least->use_count() == 1 || sessions.size() >= bound || !sessions.front()->isReady()) {
            Picked picked = kept();
            lock.unlock();
            finish();
            return picked;
        }
    }
    // Only a new connection's first session is opened without a master to carry it; a single
    // channel has the connection to itself.
    const auto sharing = shared_->single ? std::vector<std::string>{} : sharingOptions();
    if (!sessions.empty() && sharing.empty()) {
        Picked picked = kept();
        lock.unlock();
        finish();
        return picked;
    }

    const auto ssh = VaelBinaryLocator::locate("ssh");
    if (!ssh) throw BeamError::remoteCommandFailed("OpenSSH ssh binary not found.");
    std::vector<std::string> args = toolOptions();
    args.insert(args.end(), sharing.begin(), sharing.end());
    // As sftp itself asks for its channel: nothing forwarded, no terminal, no command of the
    // user's configuration in place of the subsystem.
    args.insert(args.end(), {"-T", "-o", "ForwardX11=no", "-o", "ForwardAgent=no", "-o", "PermitLocalCommand=no",
                             "-o", "ClearAllForwardings=yes", "-o", "RemoteCommand=none", "-s", targetHostString(),
                             "sftp"});
    std::unique_ptr<PrivateRunFolder> folder;
    std::optional<std::map<std::string, std::string>> environment;
    if (usesPassword()) {
        folder = std::make_unique<PrivateRunFolder>(*fileSystem_);
        environment = askpassEnvironment(*folder);
    }
    auto process = std::make_unique<VaelProcessSession>(*ssh, args, environment);
    const bool added = !sessions.empty();
    if (!added) shared_->watch = shared_->single ? nullptr : std::make_shared<SFTPConnectionWatch>(connectionStallTime);
    // The copies of the provider share what the channel reports; a channel outliving every copy
    // reports to nobody.
    std::weak_ptr<SharedConnection> shared = shared_;
    const auto onHostKey = [shared](const BeamHostKeyNote& note) {
        if (const auto alive = shared.lock()) {
            std::lock_guard noteLock(alive->noteMutex);
            alive->pendingKey = note;
        }
    };
    // A channel added to a connection that is up opens in a round trip or two; one that does not
    // start soon is one the server stalls, and the connection with it.
    sessions.push_back(std::make_shared<SFTPClient>(
        std::make_unique<SSHChannel>(std::move(folder), std::move(process), onHostKey),
        std::chrono::milliseconds(shared_->answerTimeout),
        added ? std::chrono::milliseconds(addedChannelStartTimeout) : std::chrono::milliseconds::zero(),
        shared_->watch));
    Picked picked{sessions.back(), shared_->connection, false, added};
    lock.unlock();
    finish();
    return picked;
}

bool SFTPStorageProvider::noteEnded(const Picked& picked, const SFTPFailure& failure) const {
    std::vector<std::shared_ptr<SFTPClient>> dropped;
    std::unique_ptr<PrivateRunFolder> retired;
    bool several = false;
    {
        std::lock_guard lock(shared_->sessionMutex);
        auto& sessions = shared_->sessions;
        if (picked.connection != shared_->connection) {
            // Its connection was given up already, by a call that found the session ended.
            if (picked.connection == shared_->droppedConnection && shared_->droppedWithSeveral) {
                shared_->single = true;
                if (failure.ending() == SFTPFailure::Ending::stalled) shared_->stalledConnection = picked.connection;
            }
            return shared_->droppedWithSeveral;
        }
        const auto listed = std::find(sessions.begin(), sessions.end(), picked.client);
        if (picked.added && !picked.client->hasStarted() && failure.ending() != SFTPFailure::Ending::noAnswer &&
            failure.ending() != SFTPFailure::Ending::stalled) {
            // A channel refused beside the others (another call may have taken it out of the list
            // already): the bound is the sessions that did start, and the connection goes on.
            // Should the refusal have taken the connection along, the other sessions end too and
            // say so.
            std::size_t ready = 0;
            for (const auto& kept : sessions) ready += kept != picked.client && kept->isReady() ? 1 : 0;
            shared_->sessionLimit = std::max<std::size_t>(1, std::min(shared_->sessionLimit, ready));
            if (listed != sessions.end()) {
                dropped.push_back(std::move(*listed));
                sessions.erase(listed);
            }
            return true;
        }
        if (listed == sessions.end()) return false;
        // The connection went, or went silent: all its sessions go with it, and when it carried
        // several channels (some perhaps still opening), they may be what broke it: some servers
        // end the whole connection when a channel beyond their bound is asked for.
        several = sessions.size() > 1;
        if (several) shared_->single = true;
        if (several && failure.ending() == SFTPFailure::Ending::stalled)
            shared_->stalledConnection = shared_->connection;
        shared_->droppedConnection = shared_->connection;
        shared_->droppedWithSeveral = several;
        dropped = std::move(sessions);
        sessions.clear();
        ++shared_->connection;
        retired = shared_->takeFolder();
        // Calls still waiting on the others run again elsewhere rather than wait out a silence.
        for (const auto& gone : dropped) gone->abandon("The connection to " + profile_.host + " was given up.");
    }
    // The master of a connection that went silent would otherwise carry the next sessions too.
    if (retired) shared_->exitMaster(*retired);
    return several;
}

BeamError SFTPStorageProvider::endedError(const SFTPFailure& failure) const {
    const std::string& host = profile_.host;
    const std::string message = failure.what();
    switch (failure.ending()) {
    case SFTPFailure::Ending::noAnswer:
        return BeamError::noAnswer(host, int(shared_->answerTimeout.count()));
    case SFTPFailure::Ending::protocolBroken:
        return BeamError::remoteCommandFailed(message);
    case SFTPFailure::Ending::stalled:
        return BeamError::connectionLost(host, message);
    case SFTPFailure::Ending::closed:
        break;
    }
    if (contains(message, {"REMOTE HOST IDENTIFICATION HAS CHANGED", "Host key verification failed"}))
        return changedHostKey(host, message);
    if (isRefusedLogin(message)) {
        // A password login without its password offered ssh's own keys and agent, if any.
        const bool keyFile = profile_.sftpAuthMethod == SFTPAuthMethod::sshKey &&
                             !text::trimmed(profile_.privateKeyPath.value_or("")).empty();
        // ssh goes on without a key file that is not there, offering what else it has.
        if (keyFile) {
            const std::filesystem::path key = platform::expandTilde(text::trimmed(*profile_.privateKeyPath));
            bool missing = false;
            try {
                missing = !fileSystem_->exists(key);
            } catch (const std::system_error&) {
                // Not known to be missing: the refusal is told as it is.
            }
            if (missing) return BeamError::loginRefusedWithoutKeyFile(host, key.string(), message);
        }
        const auto offered = usesPassword()                                                ? BeamError::Offered::password
                             : keyFile || profile_.sftpAuthMethod != SFTPAuthMethod::password ? BeamError::Offered::key
                                                                                              : BeamError::Offered::nothing;
        return BeamError::loginRefused(host, message, offered);
    }
    if (contains(message, {"Could not resolve hostname", "Name or service not known", "Connection refused",
                           "No route to host", "Network is unreachable"}) ||
        (message.find("connect to host") != std::string::npos && message.find("timed out") != std::string::npos))
        return BeamError::cannotReach(host, int(profile_.port));
    if (message.find("during banner exchange") != std::string::npos)
        return BeamError::noAnswer(host, int(remoteConnectTimeout.count()));
    if (message.find("Timeout, server") != std::string::npos && message.find("not responding") != std::string::npos)
        return BeamError::noAnswer(host, int(shared_->answerTimeout.count()));
    return BeamError::connectionLost(host, message);
}

BeamError SFTPStorageProvider::refusedError(const SFTPFailure& failure) const {
    if (failure.status() == sftp::Status::permissionDenied && !failure.place().empty())
        return BeamError::accessDenied(profile_.host, profile_.username, failure.place());
    return BeamError::remoteCommandFailed(failure.what());
}

template <class Body>
decltype(auto) SFTPStorageProvider::withSession(std::stop_token stop, Repeat repeat, Body&& body) const {
    requireSafeLogin();
    for (int attempt = 1;; ++attempt) {
        // Before a session is asked for: a new one would be started for nothing.
        if (stop.stop_requested()) throw VaelProcessError::cancelled();
        shared_->silence.throwIfSilent();
        // The server had gone silent before this attempt: a connection was given up for it.
        const bool quietBefore = shared_->silence.quietFor().has_value();
        const Picked picked = session();
        try {
            picked.client->awaitReady(stop);
            resolveHostKey();
            // A call that ends well heard its server: a silence before it is over.
            struct Answered {
                const SFTPStorageProvider& provider;
                const Picked& picked;
                const int exceptions = std::uncaught_exceptions();
                ~Answered() {
                    if (std::uncaught_exceptions() == exceptions) provider.noteAnswered(picked);
                }
            } answered{*this, picked};
            return body(*picked.client);
        } catch (const SFTPFailure& failure) {
            resolveHostKey();
            if (failure.kind() == SFTPFailure::Kind::status) throw refusedError(failure);
            const bool started = picked.client->hasStarted();
            BeamError error = endedError(failure);
            const bool stalled = failure.ending() == SFTPFailure::Ending::stalled;
            const bool noAnswer = error.kind() == BeamError::Kind::noAnswer;
            // Noted before the connection goes: the calls it carried then try again knowing it.
            if (stalled || noAnswer) {
                const std::chrono::milliseconds waited =
                    stalled ? connectionStallTime : std::chrono::seconds(error.seconds());
                shared_->silence.noteQuietSince(std::chrono::steady_clock::now() - waited);
            }
            const bool several = noteEnded(picked, failure);
            if (noAnswer) {
                // A connection opened after a stall was silent too: the server itself was, and
                // the stall tells nothing of what its channels do.
                std::lock_guard lock(shared_->sessionMutex);
                if (shared_->stalledConnection && picked.connection > *shared_->stalledConnection)
                    shared_->stalledConnection.reset();
            }
            const auto quiet = shared_->silence.quietFor();
            if (noAnswer) {
                // A silence as long as the answer time-out is told as that, however short the
                // last connection's own wait was.
                if (quiet && *quiet >= shared_->answerTimeout)
                    error = BeamError::noAnswer(profile_.host, int(shared_->answerTimeout.count()));
                error = shared_->silence.longestWait(error);
            }
            // A refused login, an unknown host or a changed host key stay what they are on any
            // other session; a channel added beside others only reports the connection's words.
            const bool lasting = error.kind() == BeamError::Kind::loginRefused ||
                                 error.kind() == BeamError::Kind::hostKeyChanged ||
                                 error.kind() == BeamError::Kind::cannotReach;
            bool again = attempt < maxAttempts && !(lasting && !picked.added);
            if (again) {
                if (error.kind() == BeamError::Kind::noAnswer) {
                    // Silence on a lone channel is the server's; on one of several, perhaps theirs.
                    again = several && (repeat == Repeat::always || !started);
                } else {
                    again = !started || repeat == Repeat::always ||
                            (picked.reused && attempt == 1 && !failure.answered());
                }
            }
            // A server that went silent during the run, for less than the answer time-out so far:
            // a new connection that waited out its own shorter time-out for the server's greeting
            // is followed by another, until the server answers or the answer time-out has passed.
            if (!again && noAnswer && !started && quietBefore && quiet && *quiet < shared_->answerTimeout &&
                attempt < maxQuietAttempts)
                again = true;
            if (again) continue;
            if (noAnswer) shared_->silence.noteSilence(error);
            throw error;
        }
    }
}

std::filesystem::path SFTPStorageProvider::ownKnownHostsFile() {
    return platform::applicationSupport() / "VaelBeam" / "ssh" / "known_hosts";
}

std::vector<std::string> SFTPStorageProvider::defaultSSHOptions() {
    const std::filesystem::path folder = ownKnownHostsFile().parent_path();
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

std::string SFTPStorageProvider::escapePOSIXSingleQuoted(std::string_view input) {
    std::string out = "'";
    for (char c : input) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string SFTPStorageProvider::targetHostString() const {
    return profile_.username.empty() ? profile_.host : profile_.username + "@" + profile_.host;
}

bool SFTPStorageProvider::usesPassword() const {
    return profile_.sftpAuthMethod == SFTPAuthMethod::password && password_ && !password_->empty();
}

std::vector<std::string> SFTPStorageProvider::toolOptions() const {
    // The connection itself ends once the server has not answered its keep-alives for about the
    // answer time-out, so no master lingers on a server that went silent.
    const std::int64_t timeout = shared_->answerTimeout.count();
    const std::int64_t interval = std::clamp<std::int64_t>(timeout / 4, 1, 15);
    const std::int64_t count = std::max<std::int64_t>(1, timeout / interval);
    std::vector<std::string> args{"-p", fmt::format("{}", profile_.port),
                                  "-o", fmt::format("ConnectTimeout={}", remoteConnectTimeout.count()),
                                  "-o", "StrictHostKeyChecking=accept-new",
                                  "-o", fmt::format("ServerAliveInterval={}", interval),
                                  "-o", fmt::format("ServerAliveCountMax={}", count)};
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
                                                        const std::vector<std::string>& extraArgs,
                                                        std::stop_token stop) const {
    requireSafeLogin();

    PrivateRunFolder folder(*fileSystem_);
    std::vector<std::string> args = toolOptions();
    // Beside a single channel nothing runs on its connection: the server may allow no other.
    const auto sharing = sharesConnection() ? sharingOptions() : std::vector<std::string>{};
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

std::optional<std::string> SFTPStorageProvider::computeRemoteSHA256(const std::string& path,
                                                                    std::stop_token stop) const {
    requireSafePath(path);
    const auto ssh = VaelBinaryLocator::locate("ssh");
    if (!ssh) return std::nullopt;
    const std::string q = escapePOSIXSingleQuoted(path);
    const std::string command =
        "(sha256sum " + q + " 2>/dev/null || shasum -a 256 " + q + " 2>/dev/null) | awk '{print $1}'";
    const VaelProcessResult result = runSSHExecutable(*ssh, {targetHostString(), command}, stop);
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
    const std::string normalized = normalizePath(path);
    requireSafePath(normalized);
    const auto names = withSession(stop, Repeat::always, [&](SFTPClient& client) -> std::vector<sftp::NameEntry> {
        try {
            return client.readDirectory(normalized, stop);
        } catch (const SFTPFailure& failure) {
            // A missing folder lists as empty. Servers answer "no such file" for a file too, so
            // only a path that names nothing at all counts as missing.
            if (isNoSuchFile(failure) && !client.attributes(normalized, true, stop)) return {};
            throw;
        }
    });
    return listedEntries(normalized, names);
}

std::vector<BeamFileEntry> SFTPStorageProvider::listedEntries(const std::string& folder,
                                                              const std::vector<sftp::NameEntry>& names) {
    std::string parent = folder;
    if (!parent.empty() && parent.back() == '/') parent.pop_back();
    std::vector<BeamFileEntry> entries;
    entries.reserve(names.size());
    for (const auto& item : names) {
        // Only a name that can be an entry of the folder becomes a path in it.
        if (!sftp::isEntryName(item.name)) continue;
        const sftp::Attributes& a = item.attributes;
        // Files, folders and links, as a listing shows them; devices, sockets and pipes hold
        // nothing to transfer. A server that tells no type lists files.
        if (a.permissions && !a.isRegularFile() && !a.isDirectory() && !a.isSymbolicLink()) continue;
        BeamFileEntry entry;
        entry.path = parent + "/" + item.name;
        entry.name = item.name;
        entry.isDirectory = a.isDirectory();
        if (!entry.isDirectory && a.size)
            entry.sizeBytes = std::int64_t(std::min<std::uint64_t>(*a.size, std::numeric_limits<std::int64_t>::max()));
        if (a.permissions) entry.permissions = sftp::permissionsText(*a.permissions);
        if (a.modifyTime) entry.modifiedAt = std::chrono::system_clock::from_time_t(std::time_t(*a.modifyTime));
        entries.push_back(std::move(entry));
    }
    sortBeamEntries(entries);
    return entries;
}

namespace {

// Removes the temporary files of an upload's earlier attempts, whose session ended before they
// could be renamed or removed. What is gone already is no failure; an ended session is, and so
// the attempt fails as the upload itself would.
void removeAbandoned(SFTPClient& client, std::vector<std::string>& abandoned, std::stop_token stop) {
    for (const auto& temporary : abandoned) {
        try {
            client.removeFile(temporary, stop);
        } catch (const SFTPFailure& failure) {
            if (failure.kind() != SFTPFailure::Kind::status) throw;
        }
    }
    abandoned.clear();
}

// What a download keeps of the remote file, as sftp's "get -p" does: the permission bits and
// the times.
void applyAttributes(platform::WritableFile& file, const sftp::Attributes& attributes) {
    if (attributes.permissions) file.setMode(*attributes.permissions & 0777);
    if (attributes.accessTime && attributes.modifyTime)
        file.setTimes(std::chrono::system_clock::from_time_t(std::time_t(*attributes.accessTime)),
                      std::chrono::system_clock::from_time_t(std::time_t(*attributes.modifyTime)));
}

}  // namespace

BeamDownloadResult SFTPStorageProvider::downloadFile(const std::string& remotePath,
                                                     const std::filesystem::path& localURL,
                                                     const BeamProgressCallback& onProgress,
                                                     std::stop_token stop) const {
    requireSafePath(remotePath);
    const auto fetch = [&](const std::filesystem::path& temporary) {
        const auto file = fileSystem_->createFile(temporary, 0600);
        // The client's pipeline is drained whatever a piece's write does: the first failure is
        // kept, later pieces are dropped, and it is thrown once the read is over.
        std::exception_ptr writeError;
        const auto attributes = withSession(stop, Repeat::always, [&](SFTPClient& client) {
            return client.readFile(
                remotePath, std::numeric_limits<std::uint64_t>::max(),
                [&](std::uint64_t offset, std::string_view piece) {
                    if (writeError) return;
                    try {
                        file->writeAt(std::int64_t(offset),
                                      std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
                    } catch (const std::system_error&) {
                        writeError = std::current_exception();
                    }
                },
                stop);
        });
        if (writeError) std::rethrow_exception(writeError);
        // Pieces that came before the end was known may lie past it.
        file->resize(std::int64_t(attributes->size.value_or(0)));
        applyAttributes(*file, *attributes);
        file->close();
    };
    const std::int64_t bytes = downloadThroughTemporaryFile(localURL, onProgress, fetch, fileSystem_);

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
    if (maxBytes < 0) maxBytes = -1;
    Bytes bytes;
    const auto attributes = withSession(stop, Repeat::always, [&](SFTPClient& client) {
        bytes.clear();
        return client.readFile(remotePath, std::uint64_t(std::max<std::int64_t>(maxBytes, 0)),
                               [&](std::uint64_t offset, std::string_view piece) {
                                   if (bytes.size() < offset + piece.size()) bytes.resize(offset + piece.size());
                                   std::memcpy(bytes.data() + offset, piece.data(), piece.size());
                               },
                               stop);
    });
    if (!attributes || std::int64_t(*attributes->size) > maxBytes) return std::nullopt;
    bytes.resize(*attributes->size);
    return bytes;
}

void SFTPStorageProvider::uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                                     const std::optional<std::string>& sha256Hex,
                                     const BeamProgressCallback& onProgress, std::stop_token stop) const {
    requireSafePath(remotePath);
    const auto openSource = [&] {
        try {
            return platform::FileSystem::real().openForReading(localURL);
        } catch (const std::system_error& e) {
            throw BeamError::remoteCommandFailed("Cannot read " + localURL.string() + ": " + e.code().message());
        }
    };
    std::unique_ptr<platform::ReadableFile> source = openSource();
    platform::FileStatus status;
    try {
        status = source->status();
    } catch (const std::system_error& e) {
        throw BeamError::remoteCommandFailed("Cannot read " + localURL.string() + ": " + e.code().message());
    }
    // The file's mode and times go with it, as with sftp's "put -p".
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        return std::uint32_t(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
    };
    sftp::Attributes kept;
    kept.permissions = std::uint32_t(status.mode & 0777);
    kept.accessTime = seconds(status.accessedAt);
    kept.modifyTime = seconds(status.modifiedAt);
    std::vector<std::uint8_t> buffer(256 * 1024);
    bool fresh = true;
    std::vector<std::string> abandoned;
    withSession(stop, Repeat::always, [&](SFTPClient& client) {
        // From the start again when the call is made a second time on a new session.
        if (!fresh) source = openSource();
        fresh = false;
        removeAbandoned(client, abandoned, stop);
        abandoned.push_back(SFTPClient::temporaryPathFor(remotePath));
        // A read that fails fails the upload, before the short file could take the final name.
        const auto nextPiece = [&]() -> ByteView { return ByteView(buffer.data(), source->read(buffer)); };
        client.writeFile(remotePath, nextPiece, *kept.permissions, kept, stop, abandoned.back());
    });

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
    std::vector<std::string> abandoned;
    withSession(stop, Repeat::always, [&](SFTPClient& client) {
        removeAbandoned(client, abandoned, stop);
        abandoned.push_back(SFTPClient::temporaryPathFor(remotePath));
        client.writeFile(remotePath, data, 0600, stop, abandoned.back());
    });
}

void SFTPStorageProvider::uploadEachBytes(std::span<const BytesUpload> uploads, std::size_t& failedIndex,
                                          std::stop_token stop) const {
    std::vector<SFTPClient::FileBytes> files;
    files.reserve(uploads.size());
    for (failedIndex = 0; failedIndex < uploads.size(); ++failedIndex) {
        requireSafePath(uploads[failedIndex].remotePath);
        files.push_back({uploads[failedIndex].remotePath, uploads[failedIndex].data, {}});
    }
    std::vector<std::string> abandoned;
    withSession(stop, Repeat::always, [&](SFTPClient& client) {
        removeAbandoned(client, abandoned, stop);
        for (auto& file : files) {
            file.temporary = SFTPClient::temporaryPathFor(file.path);
            abandoned.push_back(file.temporary);
        }
        client.writeFiles(files, 0600, failedIndex, stop);
    });
}

namespace {

// Folders are the login's own, as the files of bytes are (0600): what a vault holds is nobody
// else's to list, whatever the server's umask lets through.
constexpr std::uint32_t folderMode = 0700;

// Makes `path` and the folders above it that are missing, as `mkdir -p` does. A folder that is
// already there is no failure; a file by that name is, and so is a mkdir the server refuses for
// any other reason: that failure is the one reported.
void makeDirectoryWithParents(SFTPClient& client, const std::string& path, std::stop_token stop) {
    // What is there, where the mkdir's own failure stands for a look that fails too.
    const auto lookUp = [&](const SFTPFailure& failure) {
        try {
            return client.attributes(path, true, stop);
        } catch (const SFTPFailure& lookup) {
            if (lookup.kind() != SFTPFailure::Kind::status) throw;
            throw failure;
        }
    };
    try {
        client.makeDirectory(path, folderMode, stop);
        return;
    } catch (const SFTPFailure& failure) {
        if (failure.kind() != SFTPFailure::Kind::status) throw;
        if (const auto existing = lookUp(failure)) {
            if (existing->isDirectory()) return;
            throw;
        }
        std::string parent = path;
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        const auto slash = parent.rfind('/');
        if (slash == std::string::npos || slash == 0) throw;  // nothing above it to make
        parent.resize(slash);
        makeDirectoryWithParents(client, parent, stop);
    }
    try {
        client.makeDirectory(path, folderMode, stop);
    } catch (const SFTPFailure& failure) {
        // Made meanwhile by another writer.
        if (failure.kind() != SFTPFailure::Kind::status) throw;
        const auto existing = lookUp(failure);
        if (!existing || !existing->isDirectory()) throw;
    }
}

}  // namespace

void SFTPStorageProvider::createDirectory(const std::string& path, std::stop_token stop) const {
    requireSafePath(path);
    withSession(stop, Repeat::always, [&](SFTPClient& client) { makeDirectoryWithParents(client, path, stop); });
}

bool SFTPStorageProvider::isUnfinishedUploadName(std::string_view name) const { return SFTPClient::isTemporaryName(name); }

void SFTPStorageProvider::deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) const {
    requireSafePath(path);
    // Removing what is already gone succeeds, so a removal made twice does no harm.
    withSession(stop, Repeat::always, [&](SFTPClient& client) {
        try {
            if (isDirectory) client.removeDirectory(path, stop);
            else client.removeFile(path, stop);
        } catch (const SFTPFailure& failure) {
            // Nothing there is nothing to remove. Servers answer "no such file" also for a
            // folder removal that names a file, which must fail: the item itself is looked at.
            if (isNoSuchFile(failure) && !client.attributes(path, false, stop)) return;
            throw;
        }
    });
}

void SFTPStorageProvider::renameItem(const std::string& from, const std::string& to, bool,
                                     std::stop_token stop) const {
    if (from == to) return;
    requireSafePath(from);
    requireSafePath(to);
    // A file in the way is replaced where the server can do it atomically, as sftp's rename does.
    withSession(stop, Repeat::onlyUnseen, [&](SFTPClient& client) {
        client.rename(from, to, SFTPClient::Replacing::whereAtomic, stop);
    });
}

void SFTPStorageProvider::testConnection(std::stop_token stop) const {
    withSession(stop, Repeat::always, [&](SFTPClient& client) { client.realPath(".", stop); });
}

}  // namespace vael
