/*
 * Holds the fixed help and error texts and builds the two that depend on data: the usage lines,
 * taken from the command table, and the version, taken from the bundle. The usage text is
 * assembled once during start-up, so a change to the table shows in the help without an edit here.
 */
#include "VaelBackupCLI/CLIUsage.hpp"

#include "VaelBackupCLI/VaelBackupCLI.hpp"

#include "VaelKit/Versioning/VaelBundle.hpp"

namespace vael::cli {

namespace {

std::string buildUsageText() {
    std::string text = "vaelbackup — Zero-Knowledge Encrypted Backup CLI\n\nUSAGE:\n";
    // A command with an empty usage string stays in the table but is not listed.
    for (const CLICommand& command : commandTable()) {
        if (!command.usage.empty()) text += "  vaelbackup " + std::string(command.usage) + "\n";
    }
    return text;
}

}  // namespace

const std::string_view usageText = [] {
    // The view only points at its characters, so the string is static to outlive the lambda.
    static const std::string text = buildUsageText();
    return std::string_view(text);
}();

const std::string_view secretsHelpText =
    "\n"
    "SECRETS:\n"
    "  Plan commands read the vault passphrase and remote secrets from the secret store, which must be\n"
    "  running and unlocked (under cron or a systemd timer: a keyring unlocked for that user).\n"
    "  import-vault and recover-key also take each secret from a file or from standard input:\n"
    "    --passphrase-file <file>     --recovery-key-file <file>     --new-passphrase-file <file>\n"
    "    --passphrase-stdin           --recovery-key-stdin           --new-passphrase-stdin\n"
    "  A secret file must be readable by its owner only (chmod 600).\n";

const std::string_view secretStoreUnavailableMessage =
    "ERROR: The secret store is locked or not running, so the vault passphrase could not be read. "
    "Unlock it (log in to the desktop session, or unlock the keyring of a cron job or systemd timer) "
    "and try again; see: vaelbackup help\n";

std::string resolveCLIVersion(const VaelBundle& bundle) {
    const auto shortVersion = bundle.stringInfo("CFBundleShortVersionString");
    if (!shortVersion) return "v1.0.3";
    // A missing build number and an empty one are treated alike. Short version "2.1" with build
    // "7" gives "v2.1 (build 7)"; without a build it gives "v2.1".
    const std::string build = bundle.stringInfo("CFBundleVersion").value_or("");
    if (build.empty()) return "v" + *shortVersion;
    return "v" + *shortVersion + " (build " + build + ")";
}

std::string resolveCLIVersion() { return resolveCLIVersion(VaelBundle::main()); }

}  // namespace vael::cli
