/*
 * Reads key fingerprints out of known-hosts files and swaps a host's recorded keys for one the
 * server offers, leaving the file format and the network to ssh-keygen and ssh-keyscan. Reading
 * and replacing both start these tools through a process launcher; a tool that is not installed
 * makes the reading return an empty list and the replacing throw. The replacement runs in a fixed
 * order: scan, match by fingerprint, remove the old entries, append the new line.
 */
#include "VaelBeamCore/SFTP/SFTPHostKeys.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/FileSystem.hpp"
#include "VaelBeamCore/Providers/RemoteAnswerTimeout.hpp"
#include "VaelKit/Core/Base64.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"

#include <sstream>

namespace vael::SFTPHostKeys {
namespace {

std::filesystem::path tool(const char* name) {
    if (auto found = VaelBinaryLocator::locate(name)) return *found;
    throw BeamError::connectionFailed(std::string(name) + " is not installed.");
}

// Takes only 0-9 and lower-case a-f and does not check for anything else: 'b' gives 11.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

std::optional<std::string> fingerprintOf(std::string_view keyBase64) {
    const std::optional<Bytes> blob = base64DecodeStrict(keyBase64);
    // Zero bytes would still hash to a fingerprint that looks real, so an empty blob counts as no
    // key.
    if (!blob || blob->empty()) return std::nullopt;
    const std::string hex = VaelChecksum::sha256Hex(std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
    Bytes digest;
    // ssh encodes the raw digest, not its hex text, so each pair of digits becomes a byte again:
    // "3f" gives 3 << 4 | 15 = 63. The 64 digits make 32 bytes, which base64 writes as 43
    // characters and one "=".
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        digest.push_back(std::uint8_t(hexValue(hex[i]) << 4 | hexValue(hex[i + 1])));
    std::string text = base64Encode(digest);
    while (text.ends_with('=')) text.pop_back();
    return "SHA256:" + text;
}

std::vector<std::string> recordedFingerprints(const std::filesystem::path& file, const std::string& knownHostsName,
                                              std::shared_ptr<VaelProcessLauncher> launcher) {
    std::vector<std::string> fingerprints;
    // tool() throws when ssh-keygen is not installed; called inside the try, that too ends as an
    // empty list.
    try {
        const auto result = VaelProcessLauncher::orSystem(std::move(launcher))
                                ->run({.executable = tool("ssh-keygen"),
                                       .arguments = {"-F", knownHostsName, "-l", "-f", file.string()},
                                       .captureFullStdout = true});
        // "<host> <TYPE> SHA256:…" after a comment line for each key found.
        std::istringstream lines(result.stdoutString());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string host, type, fingerprint;
            if (words >> host >> type >> fingerprint && !host.starts_with('#') && fingerprint.starts_with("SHA256:"))
                fingerprints.push_back(fingerprint);
        }
    } catch (const std::exception&) {
        // Nothing can be said of the recorded keys; the caller says so.
    }
    return fingerprints;
}

void trustOfferedKey(const std::string& host, int port, const BeamHostKeyOffer& offer,
                     const std::filesystem::path& recordedIn, const std::filesystem::path& ownFile,
                     std::shared_ptr<VaelProcessLauncher> launcher) {
    // Resolved once, because the scan and the removals below share it.
    launcher = VaelProcessLauncher::orSystem(std::move(launcher));
    // The server is asked again: only a key with the fingerprint the user compared is trusted.
    const auto scan = launcher->run({.executable = tool("ssh-keyscan"),
                                     .arguments = {"-p", std::to_string(port), "-T",
                                                   std::to_string(remoteConnectTimeout.count()), "--", host},
                                     .captureFullStdout = true});
    // Stays empty when no scanned key matches. The scan's exit code is not consulted: a failed
    // scan simply leaves no matching line.
    std::optional<std::string> keyLine;
    std::istringstream lines(scan.stdoutString());
    for (std::string line; std::getline(lines, line) && !keyLine;) {
        std::istringstream words(line);
        std::string name, type, key;
        if (!(words >> name >> type >> key) || name.starts_with('#')) continue;
        // A key that does not decode gives nullopt, which equals no fingerprint. The line takes
        // the offer's name, not the scanned one, so that it is filed under the same name the
        // removal below uses.
        if (fingerprintOf(key) == offer.fingerprint) keyLine = offer.knownHostsName + " " + type + " " + key + "\n";
    }
    // Must stay ahead of the removals: until here no file has been touched.
    if (!keyLine) throw BeamError::hostKeyChanged(host, recordedIn.string());

    for (const std::filesystem::path& file : {recordedIn, ownFile}) {
        // Either file may be unnamed or not there yet; with nothing to remove, ssh-keygen is not
        // run, as its failure would end the call.
        if (file.empty() || !std::filesystem::exists(file)) continue;
        const auto removed = launcher->run(
            {.executable = tool("ssh-keygen"), .arguments = {"-R", offer.knownHostsName, "-f", file.string()}});
        // A failed removal ends the call before the new key is written.
        if (removed.exitCode != 0)
            throw BeamError::connectionFailed("Could not remove the old host key of " + host + " from " +
                                              file.string() + ": " + removed.stderrString());
    }
    platform::FileSystem& fileSystem = platform::FileSystem::real();
    platform::createPrivateFolder(fileSystem, ownFile.parent_path());
    // Read only after the removal; text read earlier would put the old keys back when it is
    // written.
    const std::string known = platform::readFileText(fileSystem, ownFile).value_or("");
    // Without the added line break, a last line that lacks one would run together with the new key
    // and spoil both entries.
    platform::writeFileAtomically(fileSystem, ownFile,
                                  known + (known.empty() || known.ends_with('\n') ? "" : "\n") + *keyLine);
}

}  // namespace vael::SFTPHostKeys
