#pragma once
// An SFTP server as a storage provider, driven through the system's OpenSSH clients: the
// connection test is a batch file run by `sftp -b`, the remote SHA-256 is a small pipeline run
// by `ssh`, and every file operation is a request to one of the long-lived `sftp -b -` sessions
// that read their batch lines from standard input (one request at a time each, kept for reuse up
// to the transfer hint; see runInSession). Password logins are answered by a generated askpass
// script that reads the password from the child's environment, so it never reaches a file or a
// command line.
//
// The tool runs of one provider (and of its copies) share one connection: the first run leaves
// its connection behind as a master whose control socket lives in a private 0700 folder, later
// runs open their sessions through it, and the last copy of the provider closes its idle
// sessions and the master and removes the folder. A master left by a process that died ends
// itself after a minute without sessions.

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelBeamCore/Records/ConnectionProfile.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class BeamError;
class PrivateRunFolder;

class SFTPStorageProvider : public BeamStorageProvider {
public:
    // `extraSSHOptions` go to both tools after the fixed options (for example "-o",
    // "UserKnownHostsFile=..."). OpenSSH keeps the first value it sees for an option, so they
    // add to the fixed options and cannot loosen them. The one-off tool runs (the connection
    // test, the remote digest, closing the shared connection) go through `launcher`, the system
    // one when null; the kept sessions are processes of their own.
    SFTPStorageProvider(ConnectionProfile profile, std::optional<std::string> password,
                        std::vector<std::string> extraSSHOptions = defaultSSHOptions(),
                        std::shared_ptr<VaelProcessLauncher> launcher = nullptr);

    // The known-hosts files: the product's own under the application-support folder, where
    // newly accepted keys are recorded, then the user's ~/.ssh/known_hosts. A changed host key
    // is refused (remoteCommandFailed naming the change).
    static std::vector<std::string> defaultSSHOptions();

    const ConnectionProfile& profile() const { return profile_; }

    std::string displayName() const override { return profile_.name; }
    std::vector<BeamFileEntry> listDirectory(const std::string& path, std::stop_token stop = {}) const override;
    BeamDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& localURL,
                                    const BeamProgressCallback& onProgress = {},
                                    std::stop_token stop = {}) const override;
    void uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                    const std::optional<std::string>& sha256Hex = std::nullopt,
                    const BeamProgressCallback& onProgress = {}, std::stop_token stop = {}) const override;
    void uploadBytes(ByteView data, const std::string& remotePath, std::stop_token stop = {}) const override;
    std::optional<Bytes> downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                       std::stop_token stop = {}) const override;
    void createDirectory(const std::string& path, std::stop_token stop = {}) const override;
    void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) const override;
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop = {}) const override;
    void testConnection(std::stop_token stop = {}) const override;

    // An upload travels under a temporary name and is renamed into place.
    bool replacesWholeOnUpload() const override { return true; }
    // Sessions of the one shared connection: servers allow ten on a connection by default, and
    // ssh opens a connection of its own for a session the server refuses on the shared one.
    int concurrentTransfersHint() const override { return 8; }

    // 64 lower-case hex digits, or nullopt when the server cannot tell. Throws only when the
    // tool cannot run at all (invalid profile, launch failure, cancellation).
    std::optional<std::string> computeRemoteSHA256(const std::string& path, std::stop_token stop = {}) const;

    // The options of one tool run, before the tool's own trailing arguments: port, time-out,
    // host-key policy, key or password settings, then the extra options.
    std::vector<std::string> toolOptions(bool isSFTP) const;
    std::string targetHostString() const;

    static std::string normalizePath(std::string_view path);
    static std::string escapeSFTPArg(std::string_view text);
    static std::string escapePOSIXSingleQuoted(std::string_view text);
    // With `now`, entries also get the time the listing shows, read in this process's time zone
    // as sftp prints it; without it (a listing's recent entries carry no year) they get none.
    static std::vector<BeamFileEntry> parseSFTPLongListing(std::string_view text, std::string_view parentPath,
                                                           std::optional<Date> now = std::nullopt);

    // The askpass script, byte for byte.
    static constexpr std::string_view askpassScript = "#!/bin/sh\nprintf '%s\\n' \"$VAELBEAM_SSH_PWD\"\n";

private:
    struct Session;
    // A request's outcome: `completed` when every command ran; the lines sftp started (when it
    // failed, the last is the one that failed) and the other lines it printed; and for a failure
    // its exit and message.
    struct SessionResult {
        bool completed = false;
        std::vector<std::string> echoed;
        std::string output;
        std::int32_t exitCode = 0;
        std::string stderrText;
    };

    bool usesPassword() const;
    void requireSafeLogin() const;
    std::map<std::string, std::string> askpassEnvironment(const PrivateRunFolder& folder) const;
    // Runs `lines` (each ended by a line break) on an idle session or a new one. A failed
    // request ends its session; a stop request ends it too and throws VaelProcessError.
    SessionResult runInSession(const std::string& lines, std::stop_token stop) const;
    void runCommandsInSession(const std::string& lines, std::stop_token stop) const;
    BeamError sessionFailure(const SessionResult& result) const;
    std::vector<BeamFileEntry> listEntries(const std::string& path, bool hidden, std::stop_token stop) const;
    // What the folder holding `path` lists under its name; unknown when that folder cannot be
    // listed. Tells a request that failed for want of its item from one that failed otherwise.
    enum class Presence { unknown, absent, file, folder };
    Presence presenceOf(const std::string& path, std::stop_token stop) const;
    // A request that failed when its command ran (not when the connection did) and whose item
    // turns out to be `wanted` counts as done: nothing to delete, a folder already there.
    bool failedOnlyFor(const SessionResult& result, const std::string& path, Presence wanted,
                       std::stop_token stop) const;
    // An idle session, or a new one (always a new one with `fresh`).
    std::unique_ptr<Session> acquireSession(bool fresh) const;
    // Puts `localURL` under a temporary name beside `remotePath` and renames it into place;
    // `keepTimes` carries the local file's times over.
    void uploadThroughTemporaryName(const std::filesystem::path& localURL, const std::string& remotePath,
                                    bool keepTimes, std::stop_token stop) const;
    void releaseSession(std::unique_ptr<Session> session) const;
    std::string runSFTPBatch(const std::string& batch, std::stop_token stop) const;
    VaelProcessResult runSFTPBatchUnchecked(const std::string& batch, std::stop_token stop) const;
    BeamError batchFailure(const VaelProcessResult& result) const;
    VaelProcessResult runSSHExecutable(const std::filesystem::path& executable,
                                       const std::vector<std::string>& extraArgs, bool isSFTP,
                                       const std::optional<std::string>& batch, std::stop_token stop) const;

    // The options that send a tool run through the shared connection, opening it when it is not
    // there; empty when no control socket can be placed.
    std::vector<std::string> sharingOptions() const;

    ConnectionProfile profile_;
    std::optional<std::string> password_;
    std::vector<std::string> extraSSHOptions_;
    struct SharedConnection;
    std::shared_ptr<SharedConnection> shared_;
};

}  // namespace vael
