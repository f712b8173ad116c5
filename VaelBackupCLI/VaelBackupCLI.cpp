/*
 * Carries one command line from its words to an exit status. The first word picks a row of a
 * static table, the row's option lists check and normalise the remaining arguments, and the row's
 * handler then runs with a context that joins those arguments to the output, the plan store and
 * the services. Handlers report failure by throwing, and a single set of catch clauses turns each
 * kind of exception into a message and a status. The output is finished last, because a failed
 * write overrides whatever status the command earned.
 */
#include "VaelBackupCLI/VaelBackupCLI.hpp"

#include "VaelBackupCLI/CLIUsage.hpp"
#include "Platform/SecretService.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCLI/InformationCommands.hpp"
#include "VaelBackupCLI/VaultCommands.hpp"
#include "VaelBackupCore/Engine/APFSSnapshotHelper.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockReleases.hpp"
#include "VaelBackupCore/Engine/MountedVolumesRepositoryOpener.hpp"
#include "VaelDiskCore/Smart/NVMeSmartEngine.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

namespace vael::cli {

// Binds the services to the real machine. Each lambda does its work when a command calls it, so
// building the services probes no drive and asks no secret store. The configuration folder and the
// store's dependencies keep their default values here, and runCommand later hands both to the plan
// store.
CLIServices CLIServices::system() {
    CLIServices services;
    services.readSmartReports = [] { return NVMeSmartEngine().readAllNVMeReports(); };
    services.hasFullDiskAccess = [] { return BackupSystemAndExport::hasFullDiskAccess(); };
    services.createLocalSnapshot = [](const std::vector<std::string>& folders) {
        return APFSSnapshotHelper::createLocalSnapshots(folders);
    };
    services.listLocalSnapshots = [](const std::vector<std::string>& folders) {
        return APFSSnapshotHelper::listLocalSnapshotPaths(folders);
    };
    services.version = [] { return resolveCLIVersion(); };
    // The desktop program's opener, with a fresh look at the mounted drives for each vault.
    services.repositoryOpener = std::make_shared<MountedVolumesRepositoryOpener>();
    // Clock and input are held as plain pointers that the services do not own, so an object put
    // here in place of these must outlive the run.
    services.clock = &Clock::system();
    services.input = &std::cin;
    services.secretStoreUsable = [] { return platform::SecretService::isUsable(); };
    return services;
}

// The table is built on the first call and lives until the process ends, so references and
// iterators into it stay valid. The braces of a row follow the field order of CLICommand: words,
// usage, value options, flags, handler. The two option lists are easy to swap: an option moved
// from flags to value options would swallow the argument after it. A row that stops at the handler
// accepts "--json".
const std::vector<CLICommand>& commandTable() {
    static const std::vector<CLICommand> table = {
        {{"status"}, "status [--json]                       Show this computer's Backup Protection Score & home-folder access", {},
         {}, runStatus},
        {{"plans"}, "plans [--json]                        List configured backup plans", {}, {}, runPlans},
        {{"run"},
         "run [plan|--all] [--dry-run] [--respect-conditions]  Run FastCDC Vault or 1:1 Mirror + SafetyNet backup "
         "(with hooks & 3-2-1 sync); --all runs every enabled plan",
         {},
         {"--dry-run", "--respect-conditions", "--all"},
         runRun},
        {{"snapshots"}, "snapshots [plan] [--json]             List encrypted snapshots (with pinned milestone flags)", {},
         {}, runSnapshots},
        {{"diff"}, "diff [plan] [--base A --target B]     Compare snapshots (Added/Modified/Deleted)", {"--base", "--target"},
         {}, runDiff, true},
        {{"restore"},
         "restore [plan] --to <dir> [options]   SHA-256 + xattr verified restore (--snapshot <id> --overwrite|--skip)",
         {"--to", "--snapshot"},
         {"--overwrite", "--skip"},
         runRestore},
        {{"verify"}, "verify [plan] [--deep] [--json]       Fast structural or Multi-Core Deep Cryptographic bit-rot audit",
         {}, {"--deep"}, runVerify},
        {{"heal"}, "heal [plan]                           cryptographic Auto-Heal from 3-2-1 secondary replica", {}, {},
         runHeal},
        {{"drill"}, "drill [plan] [--samples N] [--json]   Automated Restore Fire-Drill (SHA-256 + xattr + SQLite PRAGMA)",
         {"--samples"}, {}, runDrill},
        {{"prune"}, "prune [plan] [--apply]                GFS retention & orphan chunk GC (respects pinned snapshots)", {},
         {"--apply"}, runPrune, true},
        {{"pin", "unpin"}, "pin|unpin [plan] <id> [--note \"...\"]  Protect or release a milestone snapshot from pruning",
         {"--note"}, {}, runPin},
        {{"test-connection"},
         "test-connection [plan]                Test destination connectivity, writability & existing vault", {}, {},
         runTestConnection},
        {{"import-vault"},
         "import-vault <path> [options]         Disaster Recovery: adopt existing vault (--passphrase|--recovery-key)",
         {"--name", "--passphrase", "--recovery-key", "--new-passphrase", "--passphrase-file", "--recovery-key-file",
          "--new-passphrase-file"},
         {"--passphrase-stdin", "--recovery-key-stdin", "--new-passphrase-stdin"},
         runImportVault},
        {{"recover-key"},
         "recover-key [plan] --recovery-key <K> --new-passphrase <P>   O(1) key reset via Recovery Key",
         {"--recovery-key", "--new-passphrase", "--recovery-key-file", "--new-passphrase-file"},
         {"--recovery-key-stdin", "--new-passphrase-stdin"},
         runRecoverKey},
        {{"export-recovery-kit"},
         "export-recovery-kit [plan] --to <kit.html>  Export printable QR-coded offline Emergency Recovery Kit HTML",
         {"--to"},
         {},
         runExportRecoveryKit},
        {{"search"}, "search [plan] <query> [--deleted-only] [--json]   Global cross-snapshot search (deleted file finder)",
         {}, {"--deleted-only"}, runSearch},
        {{"versions"}, "versions [plan] <relative-path>       Show per-file historical version timeline", {}, {},
         runVersions, true},
        {{"replicate"}, "replicate [plan]                      Zero-knowledge 3-2-1 ciphertext sync to secondary offsite target",
         {}, {}, runReplicate},
        {{"analytics"}, "analytics [plan] [--json]             Vault folder & file-extension storage/dedup breakdown", {},
         {}, runAnalytics},
        // Also under its earlier name, which scripts may still use.
        {{"btrfs-snapshots", "apfs-snapshots"},
         "btrfs-snapshots [--create] [--json]   List or trigger instant local btrfs snapshot",
         {},
         {"--create"},
         runBtrfsSnapshots},
        {{"export-history"}, "export-history --format csv|json --to <file>   Export run history audit report",
         {"--format", "--to"}, {}, runExportHistory},
        {{"demo"}, "demo                                  Create sandboxed 2-snapshot encrypted demo vault", {}, {},
         runDemo},
        {{"--version", "-v", "version"}, "--version                             Print version info", {}, {}, runVersion},
        {{"--help", "-h", "help"}, "", {}, {}, runHelp},
    };
    return table;
}

// Looks through the rows of all commands, not just the one being run, so "--to" counts as taking a
// value whatever the command word is. An option name therefore has to keep one meaning across the
// table: listed as a value option in one row and as a flag in another, it would be reported as
// taking a value for both.
bool isValueFlag(std::string_view element) {
    return std::any_of(commandTable().begin(), commandTable().end(), [&](const CLICommand& command) {
        return std::find(command.valueOptions.begin(), command.valueOptions.end(), element) !=
               command.valueOptions.end();
    });
}

// Works in one pass and keeps the order of the arguments. For example, "restore docs --to=/mnt/x
// --skip" becomes "restore", "docs", "--to", "/mnt/x", "--skip", so handlers need to know only the
// two-element form.
Arguments checkedArguments(const CLICommand& command, const Arguments& arguments) {
    const auto takesValue = [&](std::string_view option) {
        return std::find(command.valueOptions.begin(), command.valueOptions.end(), option) != command.valueOptions.end();
    };
    const auto isFlag = [&](std::string_view option) {
        return option == "--json" || std::find(command.flags.begin(), command.flags.end(), option) != command.flags.end();
    };
    Arguments checked;
    // Splitting one "--option=value" adds one element, hence the spare place; further splits just
    // make the vector grow.
    checked.reserve(arguments.size() + 1);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& element = arguments[i];
        // The command word is kept unexamined. Words such as "--version" and "-h" start with a
        // dash and would otherwise be refused as unknown options.
        if (i == 0) {
            checked.push_back(element);
            continue;
        }
        // The value is copied and stepped over together with its option, so "--note --deep" makes
        // "--deep" the note and not a flag. A value option that ends the line is passed on alone,
        // without an error here.
        if (takesValue(element)) {
            checked.push_back(element);
            if (i + 1 < arguments.size()) checked.push_back(arguments[++i]);  // whatever it looks like
            continue;
        }
        // A lone "-" is an operand, as it is for most programs.
        if (!element.starts_with('-') || element == "-") {
            checked.push_back(element);
            continue;
        }
        // This has to come before the flag test, which accepts "--json" for every command.
        if (element == "--json" && command.refusesJSON)
            throw CLIUsageError(fmt::format("ERROR: {} has no JSON output; run it without --json.\n", arguments.front()));
        if (isFlag(element)) {
            checked.push_back(element);
            continue;
        }
        // The split is at the first equals sign, so "--note=a=b" gives "--note" and "a=b", and
        // "--note=" gives an empty value. A flag written with a value, such as "--deep=1", is not
        // split and ends in the error below.
        const auto equals = element.find('=');
        if (equals != std::string::npos && takesValue(std::string_view(element).substr(0, equals))) {
            checked.push_back(element.substr(0, equals));
            checked.push_back(element.substr(equals + 1));
            continue;
        }
        // Just the part before the equals sign is named, which keeps a mistyped secret option from
        // echoing its value: "--passphrse=abc" is reported as "--passphrse".
        const std::string option = equals == std::string::npos ? element : element.substr(0, equals);
        throw CLIUsageError(fmt::format("ERROR: Unknown option for {}: {}\n", arguments.front(),
                                        escapeControlCharacters(option)));
    }
    return checked;
}

namespace {

// A plan's passphrase comes from the secret store for every command but the two that take
// secrets as options; when the store cannot be read at all, that is what the user must hear,
// not that the vault wants a passphrase.
bool isSecretStoreFailure(const CLICommand& command, const BackupError& error, const CLIServices& services) {
    // The cheap tests come first, so the store is probed only after a vault has asked for a
    // passphrase that the command should have found there. When no probe is supplied the answer is
    // false and the original error is reported.
    if (error.errorCase() != BackupError::Case::passphraseRequired) return false;
    const std::string_view word = command.words.front();
    if (word == "import-vault" || word == "recover-key") return false;
    return services.secretStoreUsable && !services.secretStoreUsable();
}

int runCommand(const Arguments& arguments, const CLIServices& services, CLIOutput& output) {
    // An empty command line is a request for help, not an error, and is answered before the plan
    // store is created.
    if (arguments.empty()) {
        output.line(usageText.substr(0, usageText.size() - 1));
        return 0;
    }
    BackupConfigStore store(services.configFolder, services.storeDependencies);
    // A vault lock the desktop program left behind with its vault out of reach is told apart from
    // one it holds through the notes both keep here.
    RepositoryLock::setNotesFolder(store.lockNotesFolderURL());
    // What a remote store's connection took on trust or chose (a host key accepted, one channel
    // per connection) is said on standard error as the command meets it, besides the log.
    struct NoticesShown {
        // The observer is shared by the whole process and holds a reference to this run's output.
        // The destructor removes it on every way out, exceptions included, so no notice can reach
        // an output that is gone. A copy would remove it too early, hence the deleted copy
        // operations.
        explicit NoticesShown(CLIOutput& output) {
            RemoteRepositoryBackend::setNoticeObserver([&output](const std::string& sentence) {
                output.error("ℹ️ " + escapeControlCharacters(sentence) + "\n");
            });
        }
        ~NoticesShown() { RemoteRepositoryBackend::setNoticeObserver({}); }
        NoticesShown(const NoticesShown&) = delete;
        NoticesShown& operator=(const NoticesShown&) = delete;
    } noticesShown(output);

    const std::string& word = arguments.front();
    const auto& table = commandTable();
    const auto command = std::find_if(table.begin(), table.end(), [&](const CLICommand& c) {
        return std::find(c.words.begin(), c.words.end(), word) != c.words.end();
    });
    // Unlike the empty command line, this prints the usage text after an error and ends with
    // status 2.
    if (command == table.end()) {
        output.error("Unknown command: " + word + "\n");
        output.line(usageText.substr(0, usageText.size() - 1));
        return 2;
    }

    try {
        const Arguments checked = checkedArguments(*command, arguments);
        CLIContext context{checked, isJSONMode(checked), output, store, services};
        // The inner block exists to replace one particular BackupError with a clearer message. Any
        // other is rethrown and reaches the outer clauses, where it is reported like other runtime
        // failures.
        try {
            command->handler(context);
            // A handler that returns has succeeded; every other status comes from an exception.
            return 0;
        } catch (const BackupError& error) {
            if (!isSecretStoreFailure(*command, error, services)) throw;
            output.error(std::string(secretStoreUnavailableMessage));
            return 1;
        }
    } catch (const CLIExit& exit) {
        // Nothing is printed here: a handler that throws CLIExit has already said what it had to
        // say.
        return exit.status;
    } catch (const CLIUsageError& usage) {
        output.error(usage.what());
        return 2;
    } catch (const std::exception& error) {
        // This general clause must stay last, since clauses are tried in order and it would
        // otherwise take exceptions meant for the narrower ones.
        output.error("ERROR: " + localizedDescription(error) + "\n");
        return 1;
    }
}

}  // namespace

int runVaelBackupCLI(const Arguments& arguments, const CLIServices& services, std::ostream& out, std::ostream& err) {
    CLIOutput output(out, err);
    const int status = runCommand(arguments, services, output);
    // Checked after the command has ended, so that a result cut short, by a full disk for
    // instance, is not reported as success. The status 1 then replaces the command's own, even a
    // 2.
    if (!output.finish()) {
        output.error("ERROR: Could not write to standard output.\n");
        return 1;
    }
    return status;
}

}  // namespace vael::cli
