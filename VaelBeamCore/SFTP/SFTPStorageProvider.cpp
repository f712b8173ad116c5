#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"

#include "VaelBeamCore/Records/BeamError.hpp"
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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <span>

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

// What ssh says when the server was reached and turned the login down: every offered key and
// password was refused, or the server gave up on the attempts.
bool isRefusedLogin(std::string_view sshMessage) {
    for (const std::string_view refusal :
         {"Permission denied (", "Permission denied, please try again", "Too many authentication failures",
          "Authentication failed"})
        if (sshMessage.find(refusal) != std::string_view::npos) return true;
    return false;
}

bool isNoSuchFile(const SFTPFailure& failure) {
    return failure.kind() == SFTPFailure::Kind::status && failure.status() == sftp::Status::noSuchFile;
}

// A socket's path, with the suffix ssh adds while it binds (a dot and 16 characters), must fit
// the 108 bytes of a Unix socket address.
constexpr std::size_t maximumControlPathLength = 88;

// The ssh subsystem channel the protocol client talks over: ssh's standard input and output,
// with its standard error kept for the message of a session that ended.
class SSHChannel final : public SFTPTransport {
public:
    SSHChannel(std::unique_ptr<PrivateRunFolder> folder, std::unique_ptr<VaelProcessSession> process, std::string host)
        : folder_(std::move(folder)), process_(std::move(process)), host_(std::move(host)) {}

    int fromServerFd() const override { return process_->stdoutFd(); }
    int toServerFd() const override { return process_->stdinFd(); }
    int messagesFd() const override { return process_->stderrFd(); }
    void drainMessages() override { process_->drainStderr(); }
    void forgetMessages() override { process_->clearStderr(); }
    std::string endReason() override {
        const std::int32_t code = process_->finish();
        const std::string errorText = process_->stderrText();
        std::string message = changedHostKeyMessage(errorText, host_).value_or(text::trimmed(errorText));
        if (message.empty()) message = fmt::format("ssh exited with code {}", code);
        return message;
    }

private:
    std::unique_ptr<PrivateRunFolder> folder_;  // the askpass script, for as long as ssh runs
    std::unique_ptr<VaelProcessSession> process_;
    std::string host_;
};

}  // namespace

struct SFTPStorageProvider::SharedConnection {
    std::string target;  // user@host, for the closing command
    std::shared_ptr<VaelProcessLauncher> launcher;
    std::mutex mutex;
    std::optional<PrivateRunFolder> folder;  // made by the first tool run
    bool unavailable = false;                // no folder, or its path is too long for a socket
    std::mutex sessionMutex;
    std::vector<std::shared_ptr<SFTPClient>> sessions;  // the first one opened first
    std::size_t sessionLimit = sessionsPerConnection;

    std::filesystem::path socket() const { return folder->path() / "s"; }

    // Closes the channel, asks the master to end and removes the folder with its socket. A
    // master that never started leaves no socket, and nothing needs closing.
    ~SharedConnection() {
        sessions.clear();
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

SFTPStorageProvider::Picked SFTPStorageProvider::session(const std::shared_ptr<SFTPClient>& failed) const {
    // Ended sessions go once the lock is left: their ssh may take a moment to end.
    std::vector<std::shared_ptr<SFTPClient>> dropped;
    std::lock_guard lock(shared_->sessionMutex);
    auto& sessions = shared_->sessions;
    if (failed) {
        const bool listed = std::find(sessions.begin(), sessions.end(), failed) != sessions.end();
        if (listed && (failed->hasStarted() || failed == sessions.front())) {
            dropped = std::move(sessions);
            sessions.clear();
        } else if (!failed->hasStarted()) {
            // A channel refused beside the others. Another call may have found it ended and taken
            // it out of the list already: the bound is lowered all the same, or every call would
            // go on opening channels the server refuses.
            std::size_t started = 0;
            for (const auto& kept : sessions) started += kept != failed && kept->isReady() ? 1 : 0;
            shared_->sessionLimit = std::max<std::size_t>(1, started);
        }
    }
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (*it == failed || !(*it)->isOpen()) {
            dropped.push_back(std::move(*it));
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
    // Each call running on a session holds a copy of it. One still connecting is left to the
    // call that opened it while another is ready.
    auto least = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (least == sessions.end() || ((*it)->isReady() && !(*least)->isReady()) ||
            ((*it)->isReady() == (*least)->isReady() && it->use_count() < least->use_count()))
            least = it;
    }
    const auto kept = [&]() -> Picked { return {*least, (*least)->isReady(), false}; };
    if (!sessions.empty()) {
        if (least->use_count() == 1) return kept();  // idle
        if (sessions.size() >= shared_->sessionLimit || !sessions.front()->isReady()) return kept();
    }
    // Only a new connection's first session is opened without a master to carry it.
    const auto sharing = sharingOptions();
    if (!sessions.empty() && sharing.empty()) return kept();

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
        folder = std::make_unique<PrivateRunFolder>();
        environment = askpassEnvironment(*folder);
    }
    auto process = std::make_unique<VaelProcessSession>(*ssh, args, environment);
    const bool added = !sessions.empty();
    sessions.push_back(std::make_shared<SFTPClient>(
        std::make_unique<SSHChannel>(std::move(folder), std::move(process), profile_.host)));
    return {sessions.back(), false, added};
}

template <class Body>
decltype(auto) SFTPStorageProvider::withSession(std::stop_token stop, Body&& body) const {
    requireSafeLogin();
    // Before a session is asked for: a new one would be started for nothing.
    if (stop.stop_requested()) throw VaelProcessError::cancelled();
    std::shared_ptr<SFTPClient> failed;
    for (int attempt = 1;; ++attempt) {
        Picked picked = session(failed);
        try {
            picked.client->awaitReady(stop);
            return body(*picked.client);
        } catch (const SFTPFailure& failure) {
            // Tried again only where the server cannot have seen any of this call: once on the
            // kept session's first loss before any reply to it, and on a channel added beside the
            // others that never started (the call waits for that before it sends anything).
            const bool ended = failure.kind() == SFTPFailure::Kind::sessionEnded;
            if (ended && attempt <= 2 &&
                ((picked.reused && attempt == 1 && !failure.answered()) ||
                 (picked.added && !picked.client->hasStarted()))) {
                failed = std::move(picked.client);
                continue;
            }
            if (ended && isRefusedLogin(failure.what())) throw BeamError::loginRefused(profile_.host, failure.what());
            throw BeamError::remoteCommandFailed(failure.what());
        }
    }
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
    std::vector<std::string> args{"-p", fmt::format("{}", profile_.port),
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
                                                        const std::vector<std::string>& extraArgs,
                                                        std::stop_token stop) const {
    requireSafeLogin();

    PrivateRunFolder folder;
    std::vector<std::string> args = toolOptions();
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
    const auto names = withSession(stop, [&](SFTPClient& client) -> std::vector<sftp::NameEntry> {
        try {
            return client.readDirectory(normalized, stop);
        } catch (const SFTPFailure& failure) {
            // A missing folder lists as empty. Servers answer "no such file" for a file too, so
            // only a path that names nothing at all counts as missing.
            if (isNoSuchFile(failure) && !client.attributes(normalized, true, stop)) return {};
            throw;
        }
    });
    std::string parent = normalized;
    if (parent.back() == '/') parent.pop_back();
    std::vector<BeamFileEntry> entries;
    entries.reserve(names.size());
    for (const auto& item : names) {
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
        const auto attributes = withSession(stop, [&](SFTPClient& client) {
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
    const auto attributes = withSession(stop, [&](SFTPClient& client) {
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
    withSession(stop, [&](SFTPClient& client) {
        // From the start again when the call is made a second time on a new session.
        if (!fresh) source = openSource();
        fresh = false;
        // A read that fails fails the upload, before the short file could take the final name.
        const auto nextPiece = [&]() -> ByteView { return ByteView(buffer.data(), source->read(buffer)); };
        client.writeFile(remotePath, nextPiece, *kept.permissions, kept, stop);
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
    withSession(stop, [&](SFTPClient& client) { client.writeFile(remotePath, data, 0600, stop); });
}

void SFTPStorageProvider::uploadEachBytes(std::span<const BytesUpload> uploads, std::size_t& failedIndex,
                                          std::stop_token stop) const {
    std::vector<SFTPClient::FileBytes> files;
    files.reserve(uploads.size());
    for (failedIndex = 0; failedIndex < uploads.size(); ++failedIndex) {
        requireSafePath(uploads[failedIndex].remotePath);
        files.push_back({uploads[failedIndex].remotePath, uploads[failedIndex].data});
    }
    withSession(stop, [&](SFTPClient& client) { client.writeFiles(files, 0600, failedIndex, stop); });
}

namespace {

// Makes `path` and the folders above it that are missing, as `mkdir -p` does. A folder that is
// already there is no failure; a file by that name is, and so is a mkdir the server refuses for
// any other reason: that failure is the one reported.
void makeDirectoryWithParents(SFTPClient& client, const std::string& path, std::stop_token stop) {
    try {
        client.makeDirectory(path, 0777, stop);
        return;
    } catch (const SFTPFailure& failure) {
        if (failure.kind() != SFTPFailure::Kind::status) throw;
        if (const auto existing = client.attributes(path, true, stop)) {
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
        client.makeDirectory(path, 0777, stop);
    } catch (const SFTPFailure& failure) {
        // Made meanwhile by another writer.
        if (failure.kind() != SFTPFailure::Kind::status) throw;
        const auto existing = client.attributes(path, true, stop);
        if (!existing || !existing->isDirectory()) throw;
    }
}

}  // namespace

void SFTPStorageProvider::createDirectory(const std::string& path, std::stop_token stop) const {
    requireSafePath(path);
    withSession(stop, [&](SFTPClient& client) { makeDirectoryWithParents(client, path, stop); });
}

bool SFTPStorageProvider::isUnfinishedUploadName(std::string_view name) const { return SFTPClient::isTemporaryName(name); }

void SFTPStorageProvider::deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) const {
    requireSafePath(path);
    withSession(stop, [&](SFTPClient& client) {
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
    withSession(stop, [&](SFTPClient& client) {
        client.rename(from, to, SFTPClient::Replacing::whereAtomic, stop);
    });
}

void SFTPStorageProvider::testConnection(std::stop_token stop) const {
    withSession(stop, [&](SFTPClient& client) { client.realPath(".", stop); });
}

}  // namespace vael
