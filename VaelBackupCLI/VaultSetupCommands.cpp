// Connecting a plan and its vault without the desktop program: checking a destination, adopting
// a vault made elsewhere, and resetting a vault's passphrase with its recovery key. Secrets come
// from the options of CLISecrets and go only to the engine and the secret store.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLISecrets.hpp"
#include "VaelBackupCore/Repository/BackupDestinationTest.hpp"
#include "VaelBackupCore/Repository/BackupKeyRotation.hpp"
#include "VaelBackupCore/Repository/BackupVaultAdoption.hpp"
#include "VaelBackupCore/Repository/RepositoryOpener.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelError.hpp"

#include <fmt/format.h>

namespace vael::cli {
namespace {

// The input pointer must be set. Reading through the services lets a caller supply another stream
// than standard input.
std::istream& secretInput(const CLIContext& context) { return *context.services.input; }

}  // namespace

// Runs the destination test with the same opener the services provide for vaults. An exception
// from any step leaves the function before the success line and is turned into a message and
// status by runCommand.
void runTestConnection(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    // The secret store is asked for a remote secret only when the destination is remote; a local
    // one goes on without it.
    const std::optional<std::string> remoteSecret =
        isRemote(plan.destination.kind) ? context.store.loadRemoteSecret(plan.id) : std::nullopt;
    const RepositoryOpener& opener = *context.services.repositoryOpener;
    // The resolver borrows the plan and the opener by reference, so it may be called only while
    // this function runs. It ignores the identifier, the text and the volume list it is offered,
    // because the opener works from a plan and a secret alone.
    const BackupDestinationTest::BackendResolver resolve =
        [&](const BackupDestinationConfig& destination, const Uuid&, const std::string&,
            const std::optional<std::string>& secret, const std::optional<std::vector<DiskVolumeInfo>>&) {
            // The opener takes a whole plan, so the destination under test is put into a copy and
            // the resolved plan stays as it was.
            BackupPlan target = plan;
            target.destination = destination;
            // A vault folder on a mounted file system reports its free space.
            auto backend = opener.open(target, secret);
            // The folder has to be read before the next line moves the backend away.
            std::optional<std::filesystem::path> folder = backend->localRootFolder();
            return BackupDestinationTest::ResolvedDestination{std::move(backend), std::move(folder)};
        };
    const BackupDestinationTestReport report =
        BackupDestinationTest::testDestinationConnection(plan, remoteSecret, std::nullopt, resolve);
    context.output.line(fmt::format("✅ {}: {}", escapeControlCharacters(plan.name), escapeControlCharacters(report.summary)));
}

// The order matters: the vault is adopted first, then the plan is listed, then the secrets are
// saved. A failed adoption throws before the plan list is touched, while a failed save leaves an
// adopted plan behind and is reported at the end.
void runImportVault(CLIContext& context) {
    const std::optional<std::string> path = planArgument(context.arguments);
    if (!path || path->empty())
        throw CLIUsageError("ERROR: Usage: vaelbackup import-vault <vault-folder-path> [--name <name>] [--passphrase <p> | "
                            "--recovery-key <VAEL-...>]\n");
    const std::string name = optionValue("--name", context.arguments).value_or("");
    // The three reads are given the same input stream, so their order here is the order in which
    // they can draw on it.
    const auto passphrase = readSecretOption(CLISecret::passphrase, context.arguments, secretInput(context));
    const auto recoveryKey = readSecretOption(CLISecret::recoveryKey, context.arguments, secretInput(context));
    const auto newPassphrase = readSecretOption(CLISecret::newPassphrase, context.arguments, secretInput(context));

    BackupDestinationConfig destination;
    destination.kind = BackupDestinationKind::localFolder;
    // A quoted "~/Vault" reaches the program with its tilde, since the shell expands only unquoted
    // ones.
    destination.localPath = platform::expandTilde(*path).string();

    const AdoptedVault adopted = BackupVaultAdoption::adoptExistingRepository(
        *context.services.repositoryOpener, name, destination, passphrase, recoveryKey, newPassphrase, std::nullopt,
        *context.services.clock);
    const BackupPlan& plan = adopted.plan;
    // The new plan goes to the front of the list, ahead of the existing ones.
    context.store.updatePlans([&](std::vector<BackupPlan>& plans) { plans.insert(plans.begin(), plan); });

    // Failures are collected instead of thrown, so a failed passphrase save does not stop the
    // recovery key from being saved.
    std::vector<std::string> unsaved;
    // What is saved is the passphrase the adoption settled on, not the option as typed; if it is
    // absent or empty, nothing is stored.
    if (adopted.resolvedPassphrase && !adopted.resolvedPassphrase->empty()) {
        try {
            context.store.saveVaultPassphrase(*adopted.resolvedPassphrase, plan.id);
        } catch (const std::exception& error) {
            unsaved.push_back(fmt::format("the vault passphrase ({})", localizedDescription(error)));
        }
    }
    // On an encrypted vault a given recovery key decides the adoption (it is never passed over
    // for the passphrase), so success proves it; on a plain vault it was never checked.
    const std::string key = recoveryKey ? text::trimmed(*recoveryKey) : std::string();
    // The key was trimmed above, so one made of blanks counts as not given, and surrounding spaces
    // or a line break are not stored with it.
    if (plan.encryptionEnabled && !key.empty()) {
        try {
            context.store.saveRecoveryKey(key, plan.id);
        } catch (const std::exception& error) {
            unsaved.push_back(fmt::format("the recovery key ({})", localizedDescription(error)));
        }
    }

    context.output.line(fmt::format("✅ Adopted vault \"{}\" ({}) with {} snapshots ready to restore.",
                                    escapeControlCharacters(plan.name), plan.id.string().substr(0, 8),
                                    adopted.snapshots.size()));
    if (unsaved.empty()) return;
    for (const std::string& what : unsaved)
        context.output.error(fmt::format("⚠️ Could not save {} to the secret store; commands for this plan will not "
                                         "unlock the vault until it is stored.\n",
                                         what));
    // The warnings are already printed, so this sets just the status. A script sees 1 although the
    // vault was adopted and its plan is listed.
    throw CLIExit{1};
}

// Both secrets are checked before the vault is opened, so an incomplete command line changes
// nothing.
void runRecoverKey(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    const auto recoveryKey = readSecretOption(CLISecret::recoveryKey, context.arguments, secretInput(context));
    const auto newPassphrase = readSecretOption(CLISecret::newPassphrase, context.arguments, secretInput(context));
    // An empty secret counts as a missing one. The presence tests come first because an empty
    // optional must not be dereferenced.
    if (!recoveryKey || recoveryKey->empty() || !newPassphrase || newPassphrase->empty())
        throw CLIUsageError("ERROR: --recovery-key <VAEL-...> and --new-passphrase <pass> are required.\n");
    const std::optional<std::string> remoteSecret =
        isRemote(plan.destination.kind) ? context.store.loadRemoteSecret(plan.id) : std::nullopt;

    // The vault is changed before the secret store. If this throws, the stored passphrase is left
    // as it was; saving first could leave the store with a passphrase the vault never received.
    BackupKeyRotation::rotateOrResetPassphrase(*context.services.repositoryOpener, plan, std::nullopt, recoveryKey,
                                               *newPassphrase, remoteSecret);
    try {
        context.store.saveVaultPassphrase(*newPassphrase, plan.id);
    } catch (const std::exception& error) {
        // The vault already has the new passphrase; only the person who typed it knows it now.
        context.output.error(fmt::format("⚠️ Passphrase reset for \"{}\", but it could not be saved to the secret store "
                                         "({}). Keep the new passphrase: the vault opens only with it or the recovery "
                                         "key.\n",
                                         escapeControlCharacters(plan.name), localizedDescription(error)));
        // Leaving here skips the success line below, which also claims that the passphrase was
        // saved.
        throw CLIExit{1};
    }
    context.output.line(fmt::format(
        "✅ Passphrase reset in O(1) using 256-bit Recovery Key and saved to the secret store for \"{}\".",
        escapeControlCharacters(plan.name)));
}

}  // namespace vael::cli
