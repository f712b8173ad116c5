#pragma once
// An SFTP server as a storage provider. The system's OpenSSH makes the connection (the user's
// configuration, agent and known-hosts files apply as they do to ssh itself), and every file
// operation is spoken over an `ssh -s sftp` subsystem channel by our own protocol client, with
// many requests in flight at once from any number of threads (see SFTPClient). Calls running at
// the same time spread over a few such channels on the one connection. Paths travel as
// protocol strings, so no name is ever quoted or parsed as a command. The remote SHA-256 is a
// small pipeline run by `ssh`. Password logins are answered by a generated askpass script that
// reads the password from the child's environment, so it never reaches a file or a command line.
//
// The tool runs of one provider (and of its copies) share one connection: the first run leaves
// its connection behind as a master whose control socket lives in a private 0700 folder, later
// runs open their sessions through it, and the last copy of the provider closes the channel and
// the master and removes the folder. A master left by a process that died ends itself after a
// minute without sessions, and its folder is removed by the next process that starts one.
//
// Servers differ in what they do with several channels on one connection. A channel the server
// refuses beside working ones lowers the number of channels to those that work. A connection
// that breaks (or goes silent) while it carries several channels may have been broken by them
// (some servers end or stall the whole connection then): from then on the provider uses one
// channel on a connection of its own, with nothing beside it. A connection on which nothing at
// all comes for connectionStallTime while several channels wait for the server and some write or
// wait for their start is taken to be stalled by them (ProFTPD's does that), without waiting for
// a channel's start time-out or the answer time-out; once a connection of one channel then
// starts at once and works, the provider says so (setChannelNoteHandler) and, with a memory file
// (rememberChannelsIn), keeps that the server needs one channel, so that later providers for the
// same host and port start that way. A call whose session ended under it runs again on another
// session where that is safe: where the server cannot have seen it, or where running it twice
// does no harm (reads, listings, folders, removals, and uploads, which go under a temporary name
// that the next attempt removes). Every request has an answer time-out
// (RemoteAnswerTimeout.hpp); a server silent for that long fails the call with
// BeamError::noAnswer once a fresh connection is silent too.

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelBeamCore/Records/ConnectionProfile.hpp"
#include "VaelBeamCore/SFTP/SFTPProtocol.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform {
class FileSystem;
}

namespace vael {

class BeamError;
class PrivateRunFolder;
class SFTPClient;
class SFTPFailure;

class SFTPStorageProvider : public BeamStorageProvider {
public:
    // `extraSSHOptions` go to both tools after the fixed options (for example "-o",
    // "UserKnownHostsFile=..."). OpenSSH keeps the first value it sees for an option, so they
    // add to the fixed options and cannot loosen them. The one-off tool runs (the remote digest,
    // closing the shared connection) go through `launcher`, the system one when null; the kept
    // session is a process of its own. Downloads write local files through `fileSystem`, the
    // real one when null.
    SFTPStorageProvider(ConnectionProfile profile, std::optional<std::string> password,
                        std::vector<std::string> extraSSHOptions = defaultSSHOptions(),
                        std::shared_ptr<VaelProcessLauncher> launcher = nullptr,
                        platform::FileSystem* fileSystem = nullptr);

    // Told, from the thread that reads the connection, when a connection accepts and records a
    // host key it had not seen (shared by the provider's copies).
    void setHostKeyHandler(std::function<void(const BeamHostKeyNote&)> handler);
    std::optional<BeamHostKeyNote> acceptedHostKey() const override;

    // Where the servers found to need one channel per connection are kept (SFTPChannelMemory):
    // read now, so that this provider starts with one channel when it names this server, and
    // written once this provider finds that it needs one. Without it, what is found lasts as
    // long as the provider and its copies.
    void rememberChannelsIn(std::filesystem::path file);
    // The product's own file, beside its known-hosts file.
    static std::filesystem::path defaultChannelMemory();
    // Told once, on the thread of the call that confirmed it, when this provider has found that
    // the server needs one channel per connection: a sentence naming the server and what is used.
    void setChannelNoteHandler(std::function<void(const std::string& sentence)> handler);

    // The known-hosts files: the product's own under the application-support folder, where
    // newly accepted keys are recorded, then the user's ~/.ssh/known_hosts. A changed host key
    // is refused (remoteCommandFailed naming the change).
    static std::vector<std::string> defaultSSHOptions();
    // The product's own known-hosts file, the first of them.
    static std::filesystem::path ownKnownHostsFile();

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
    void uploadEachBytes(std::span<const BytesUpload> uploads, std::size_t& failedIndex,
                         std::stop_token stop = {}) const override;
    bool uploadsEachAtOnce() const override { return true; }
    std::optional<Bytes> downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                       std::stop_token stop = {}) const override;
    void createDirectory(const std::string& path, std::stop_token stop = {}) const override;
    void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) const override;
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop = {}) const override;
    void testConnection(std::stop_token stop = {}) const override;

    // An upload travels under a temporary name and is renamed into place.
    bool replacesWholeOnUpload() const override { return true; }
    bool leavesUnfinishedUploads() const override { return true; }
    bool isUnfinishedUploadName(std::string_view name) const override;
    // A relative path starts at the login's home folder.
    bool distinguishesAbsolutePaths() const override { return true; }
    // Transfers share the provider's channels, each transfer with a bounded window of its own,
    // so many transfers overlap their round trips. More than this measured no faster, and
    // each transfer waiting holds its data in memory.
    int concurrentTransfersHint() const override { return 32; }
    // Channels over the one connection: each has a server process of its own, which works
    // through its requests one at a time, so a vault's many small files go faster on several.
    // More than this measured no faster.
    static constexpr std::size_t sessionsPerConnection = 4;
    // Runs of one call on sessions that ended under it, at most.
    static constexpr int maxAttempts = 3;
    // Attempts of a call while a silent server is waited for: each waits for a new connection,
    // so this many span the longest answer time-out (an hour) at a connection's 15 s.
    static constexpr int maxQuietAttempts = 256;
    // How long a channel added beside a working one may take to start.
    static constexpr std::chrono::seconds addedChannelStartTimeout{15};
    // How long nothing may come on a connection while several of its channels write or start
    // before it counts as stalled by them. A server answers each write as it takes it, within
    // moments even on a slow disk (the kernel holds back a writer a fraction of a second at a
    // time), and starts a channel over a connection that is up in a round trip or two.
    static constexpr std::chrono::milliseconds connectionStallTime{2000};
    // A connection of one channel opened after a stall that starts within this shows a server
    // that answers, while the stalled connection did not.
    static constexpr std::chrono::seconds stallConfirmedWithin{5};
    // How many channels calls spread over now, and whether they share one connection (false once
    // a server broke a connection that carried several).
    std::size_t channelBound() const;
    bool sharesConnection() const;

    // 64 lower-case hex digits, or nullopt when the server cannot tell. Throws only when the
    // tool cannot run at all (invalid profile, launch failure, cancellation).
    std::optional<std::string> computeRemoteSHA256(const std::string& path, std::stop_token stop = {}) const;

    // The options of one ssh run, before its own trailing arguments: port, time-outs, host-key
    // policy, key or password settings, then the extra options.
    std::vector<std::string> toolOptions() const;
    std::string targetHostString() const;

    static std::string normalizePath(std::string_view path);
    // The entries of `folder` (a listing path) its server listed: files, folders and links, each
    // with its path in the folder; names no entry can have (sftp::isEntryName) are left out.
    static std::vector<BeamFileEntry> listedEntries(const std::string& folder,
                                                    const std::vector<sftp::NameEntry>& names);
    static std::string escapePOSIXSingleQuoted(std::string_view text);

    // The askpass script, byte for byte.
    static constexpr std::string_view askpassScript = "#!/bin/sh\nprintf '%s\\n' \"$VAELBEAM_SSH_PWD\"\n";

private:
    bool usesPassword() const;
    void requireSafeLogin() const;
    std::map<std::string, std::string> askpassEnvironment(const PrivateRunFolder& folder) const;
    struct Picked {
        std::shared_ptr<SFTPClient> client;
        std::uint64_t connection = 0;  // which connection it is a channel of
        bool reused = false;  // kept from an earlier call, and ready when picked
        bool added = false;   // a further channel beside a session that is already open
    };
    // The kept session with the fewest calls running on it. Another is opened beside them while
    // every one is busy, up to the channel bound, once the first is ready and so the shared
    // connection is there to carry it.
    Picked session() const;
    // What a session that ended under a call says of the server. An added channel that never
    // started beside working ones (the server allows fewer sessions per connection) lowers the
    // bound to the sessions that did; any other ended session means its connection went, and
    // all the sessions of that connection are dropped with it; when that connection carried
    // several channels, no channel is added beside another again. Whether several channels were
    // on the connection.
    bool noteEnded(const Picked& picked, const SFTPFailure& failure) const;
    // A call on `picked` succeeded: a silence is over, and a connection of one channel that works
    // after a stall confirms that the server needs one. Never throws.
    void noteAnswered(const Picked& picked) const noexcept;
    // The provider's error for a request the server refused.
    BeamError refusedError(const SFTPFailure& failure) const;
    // Runs `body` with a session, again on another session where the first ended under it and
    // `repeatable` (running it twice does no harm) or the server cannot have seen it. Failures
    // leave as BeamError, a stop as VaelProcessError::cancelled.
    enum class Repeat { onlyUnseen, always };
    template <class Body>
    decltype(auto) withSession(std::stop_token stop, Repeat repeat, Body&& body) const;
    // The provider's error for a session that ended: what ssh said, as a sentence naming the host
    // where it is one of the known failures.
    BeamError endedError(const SFTPFailure& failure) const;
    VaelProcessResult runSSHExecutable(const std::filesystem::path& executable,
                                       const std::vector<std::string>& extraArgs, std::stop_token stop) const;

    // The options that send a tool run through the shared connection, opening it when it is not
    // there; empty when no control socket can be placed.
    std::vector<std::string> sharingOptions() const;
    // Where ssh records the key of a host it meets for the first time: the first file of the
    // extra options' UserKnownHostsFile, else ssh's default.
    std::filesystem::path recordingKnownHostsFile() const;
    // Reads the fingerprint of a host key a connection has just recorded, keeps the note and
    // tells the handler.
    void resolveHostKey() const;

    ConnectionProfile profile_;
    std::optional<std::string> password_;
    std::vector<std::string> extraSSHOptions_;
    platform::FileSystem* fileSystem_;
    struct SharedConnection;
    std::shared_ptr<SharedConnection> shared_;
};

}  // namespace vael
