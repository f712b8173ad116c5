#pragma once
// The one error type of the transfer library. A value holds its case and payload only; the
// sentence is rendered in the interface language each time it is asked for.

#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <exception>
#include <optional>
#include <string>

namespace vael {

// The key a server showed in place of the one recorded for it, as ssh told it: the host's name
// as the known-hosts file writes it ("nas" or "[nas]:2222"), the key's type ("ED25519") and its
// SHA-256 fingerprint ("SHA256:…").
struct BeamHostKeyOffer {
    std::string knownHostsName;
    std::string keyType;
    std::string fingerprint;
    bool operator==(const BeamHostKeyOffer&) const = default;
};

class BeamError : public std::exception, public VaelError {
public:
    enum class Kind {
        invalidProfile,
        missingCredential,
        connectionFailed,
        // No connection could be made to the host's port: the name did not resolve, nothing
        // accepted the connection, or the network did not carry it.
        cannotReach,
        // The server stopped answering: a request got no answer for the time-out.
        noAnswer,
        // An established connection ended under a request.
        connectionLost,
        // The server answered and refused the login (wrong key, password or user).
        loginRefused,
        // The server showed a host key other than the one recorded for it.
        hostKeyChanged,
        // The server refused the login's user a place (a folder to list or write in, a file).
        accessDenied,
        remoteCommandFailed,
        httpStatus,
        checksumMismatch,
        invalidPIN,
        pinLockedOut,
        xmlParseFailed,
        cancelled,
    };

    static BeamError invalidProfile(std::string message);
    static BeamError missingCredential(std::string message);
    static BeamError connectionFailed(std::string message);
    static BeamError cannotReach(std::string host, int port);
    static BeamError noAnswer(std::string host, int seconds);
    // `detail` is what the tool or the transport said.
    static BeamError connectionLost(std::string host, std::string detail);
    // What a refused login offered the server: a key, a password, nothing, or a key file that
    // does not exist (then named by `fileName`).
    enum class Offered { key, password, nothing, missingKeyFile };
    // `host` refused the login; `detail` is what the server or the tool said. The sentence names
    // the credential to check, or says that there was none to offer.
    static BeamError loginRefused(std::string host, std::string detail, Offered offered = Offered::key);
    // A refused login whose key file `keyFile` does not exist.
    static BeamError loginRefusedWithoutKeyFile(std::string host, std::string keyFile, std::string detail);
    // `host` refused `user` (empty: the login's default user) the use of `place`.
    static BeamError accessDenied(std::string host, std::string user, std::string place);
    // The old key is recorded in `knownHostsFile` at `line` (empty and 0 when unknown); `offer` is
    // the key the server showed instead, when ssh told it.
    static BeamError hostKeyChanged(std::string host, std::string knownHostsFile = {}, int line = 0,
                                    std::optional<BeamHostKeyOffer> offer = std::nullopt);
    static BeamError remoteCommandFailed(std::string message);
    static BeamError httpStatus(int statusCode, std::string body);
    static BeamError checksumMismatch(std::string fileName, std::string expected, std::string actual);
    static BeamError invalidPIN();
    // The peer checks no PIN for a while after too many wrong ones; 0 seconds when it did not say.
    static BeamError pinLockedOut(int retryAfterSeconds);
    static BeamError xmlParseFailed();
    static BeamError cancelled();

    Kind kind() const { return kind_; }
    // The string payload of the one-string cases and the body of `httpStatus`; empty otherwise.
    const std::string& message() const { return message_; }
    int statusCode() const { return statusCode_; }
    int retryAfterSeconds() const { return retryAfterSeconds_; }
    const std::string& fileName() const { return fileName_; }
    // The host of `cannotReach`, `noAnswer`, `connectionLost`, `loginRefused`, `hostKeyChanged`
    // and `accessDenied`.
    const std::string& host() const { return host_; }
    // The user and the path of `accessDenied`.
    const std::string& user() const { return user_; }
    const std::string& place() const { return place_; }
    int port() const { return port_; }
    int seconds() const { return seconds_; }
    // The line of `hostKeyChanged`, whose file is the message.
    int line() const { return line_; }
    Offered offered() const { return offered_; }
    const std::optional<BeamHostKeyOffer>& hostKeyOffer() const { return hostKeyOffer_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }

    // The sentence in `language` (the current interface language when nullopt), passed through
    // vaelText so that a language pack or an override keyed by the English sentence applies.
    std::optional<std::string> errorDescription(std::optional<VaelLanguage> language = std::nullopt) const;
    std::string localizedDescription(std::optional<VaelLanguage> language = std::nullopt) const override {
        return errorDescription(language).value_or(english_);
    }

    // The English sentence.
    const char* what() const noexcept override { return english_.c_str(); }
    // The sentences without a language pack or an override applied.
    const std::string& englishText() const { return english_; }
    std::string turkishText() const;

private:
    explicit BeamError(Kind kind) : kind_(kind) {}
    BeamError& finish();

    Kind kind_;
    std::string message_;
    int statusCode_ = 0;
    int retryAfterSeconds_ = 0;
    std::string fileName_;
    std::string host_;
    std::string user_;
    std::string place_;
    int port_ = 0;
    int seconds_ = 0;
    int line_ = 0;
    Offered offered_ = Offered::key;
    std::optional<BeamHostKeyOffer> hostKeyOffer_;
    std::string expected_;
    std::string actual_;
    std::string english_;
};

}  // namespace vael
