#pragma once
// The backup library's one error type. Every failure of the vault, the engine and the restore and
// maintenance operations is one of these cases with the detail its message needs. The message is
// rendered in the interface language current when it is asked for; what() is always English.

#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vael {

class BeamError;

class BackupError : public std::exception, public VaelError {
public:
    enum class Case {
        planNotFound,
        sourcePathMissing,
        destinationUnavailable,
        destinationReadOnly,
        destinationInsideSource,
        insufficientDiskSpace,
        repositoryNotInitialized,
        repositoryLocked,
        chunkMissing,
        chunkCorrupted,
        snapshotNotFound,
        unsafeRestorePath,
        compressionFailed,
        remoteNotConfigured,
        ransomwareAnomalyBlocked,
        preBackupHookFailed,
        ioFailed,
        noSourcesConfigured,
        passphraseRequired,
        invalidPassphraseOrCorruptKey,
        invalidRecoveryKey,
        cancelled,
        destinationPermissionDenied,
        unsafeMirrorDestination,
        // A remote destination cannot be used now: it cannot be reached, does not answer,
        // refuses the login, shows another host key, or the plan has no secret to log in with.
        // The payload is the sentence, naming the host and the next step.
        remoteUnavailable,
    };

    struct SourceAndDestination {
        std::string source;
        std::string destination;
        bool operator==(const SourceAndDestination&) const = default;
    };
    struct DiskSpace {
        std::int64_t availableBytes = 0;
        std::int64_t requiredBytes = 0;
        bool operator==(const DiskSpace&) const = default;
    };
    struct HookFailure {
        std::int32_t exitCode = 0;
        std::string detail;
        bool operator==(const HookFailure&) const = default;
    };
    // A server that showed another SSH host key than the one recorded for it: the key it showed
    // (the host's name as the known-hosts file writes it, the key's type and fingerprint) and the
    // file that records the old one (empty when ssh did not say).
    struct HostKeyChange {
        std::string knownHostsName;
        std::string keyType;
        std::string offeredFingerprint;
        std::string knownHostsFile;
        bool operator==(const HostKeyChange&) const = default;
    };
    struct Sentence {
        std::string en;
        std::string tr;
        std::optional<HostKeyChange> hostKeyChange;
        bool operator==(const Sentence&) const = default;
    };
    using Payload = std::variant<std::monostate, std::string, SourceAndDestination, DiskSpace, HookFailure, Sentence>;

    static BackupError planNotFound(std::string nameOrID);
    static BackupError sourcePathMissing(std::string path);
    static BackupError destinationUnavailable(std::string description);
    static BackupError destinationReadOnly(std::string path);
    static BackupError destinationInsideSource(std::string source, std::string destination);
    static BackupError insufficientDiskSpace(std::int64_t availableBytes, std::int64_t requiredBytes);
    static BackupError repositoryNotInitialized(std::string location);
    static BackupError repositoryLocked(std::string holder);
    static BackupError chunkMissing(std::string chunkID);
    static BackupError chunkCorrupted(std::string objectID);
    static BackupError snapshotNotFound(std::string snapshotID);
    static BackupError unsafeRestorePath(std::string path);
    static BackupError compressionFailed(std::string detail);
    static BackupError remoteNotConfigured(std::string missing);
    static BackupError ransomwareAnomalyBlocked(std::string findings);
    static BackupError preBackupHookFailed(std::int32_t exitCode, std::string detail);
    static BackupError ioFailed(std::string detail);
    static BackupError noSourcesConfigured();
    static BackupError passphraseRequired();
    static BackupError invalidPassphraseOrCorruptKey();
    static BackupError invalidRecoveryKey();
    static BackupError cancelled();
    // The folder the backup would be written in refuses this user; `folder` is the one refusing.
    static BackupError destinationPermissionDenied(std::string folder);
    // The destination folder and the folder above it do not exist, and cannot be made in
    // `nearestFolder`, the nearest folder above them that does: most often a share or a drive
    // that is not mounted. A case of destinationUnavailable, whose payload is then the folder and
    // the nearest one.
    static BackupError destinationFolderMissing(std::string folder, std::string nearestFolder);
    // A mirror into `destination` could replace or move away the files of `endangered`: the home
    // folder, its settings, programs or keys, or a source of the plan. The payload's `source` is
    // the endangered folder.
    static BackupError unsafeMirrorDestination(std::string endangered, std::string destination);
    // The transfer library's sentence for a remote store that cannot be used now.
    static BackupError remoteUnavailable(const BeamError& cause);
    // The plan has no password or key for its remote destination.
    static BackupError remoteSecretMissing();

    Case errorCase() const { return case_; }
    const Payload& payload() const { return payload_; }
    // The single string payload of the cases that carry one; empty for the others.
    std::string detail() const;
    // The changed host key a remoteUnavailable error tells of, when ssh told it.
    const HostKeyChange* hostKeyChange() const;

    // The message in `language`, or in the interface language now when none is given.
    std::string errorDescription(std::optional<VaelLanguage> language = std::nullopt) const;
    std::string localizedDescription(std::optional<VaelLanguage> language = std::nullopt) const override {
        return errorDescription(language);
    }
    std::string englishText() const;
    std::string turkishText() const;

    const char* what() const noexcept override { return english_.c_str(); }

    friend bool operator==(const BackupError& a, const BackupError& b) {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

private:
    BackupError(Case c, Payload payload);

    Case case_;
    Payload payload_;
    std::string english_;
};

// The library's shorthand for choosing an English/Turkish text.
namespace BackupStrings {
std::string t(std::optional<std::string_view> key, std::string_view en, std::string_view tr,
              std::optional<VaelLanguage> language = std::nullopt);
}

}  // namespace vael
