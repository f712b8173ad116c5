// Proving a plan's vault: the structural or deep audit (compared with the secondary copy when the
// plan has one), and the restore fire drill on a sample of the newest snapshot. Both end with
// status 1 when the result is one a script must notice.

#include "VaelBackupCLI/VaultCommands.hpp"

#include "VaelBackupCLI/CLIPlanResolution.hpp"
#include "VaelBackupCLI/CLIVaultSnapshots.hpp"
#include "VaelBackupCore/Operations/PlanOperations.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"

#include <fmt/format.h>

#include <charconv>

namespace vael::cli {
namespace {

// Used when --samples is absent, empty or not a number that fits 64 bits.
constexpr std::int64_t defaultDrillSamples = 12;
// 32 MiB (32 × 1024 × 1024), handed to the drill together with the sample count.
constexpr std::int64_t drillBudgetBytes = 33'554'432;

// A decimal integer with an optional sign, the whole text; anything else gives the default.
std::int64_t drillSamples(const std::optional<std::string>& value) {
    if (!value || value->empty()) return defaultDrillSamples;
    std::string_view text = *value;
    // std::from_chars accepts a minus sign but no plus sign, so "+20" has its sign removed and
    // gives 20.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Parsing must use up the whole text: "12x" stops at the x and gives the default, as do "+"
    // alone and a number too large for 64 bits. A negative number such as "-3" is valid and is
    // returned unchanged, so limits are not applied here.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return defaultDrillSamples;
    return number;
}

}  // namespace

// Audits the vault, optionally adds the comparison with the secondary copy to the same report, and
// only then prints and sets the status. Failures outside that comparison, such as a plan that is
// not found or a vault that does not open, leave as exceptions before any result is printed.
void runVerify(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    const bool deep = hasFlag("--deep", context.arguments);
    // Kept as a local for the whole command, because the audit and the comparison both use its
    // backend.
    const PreparedVault prepared = prepareVault(plan, context.store, *context.services.repositoryOpener);
    const OpenedVault vault = VaultAccess::openVault(*prepared.backend, prepared.passphrase);

    IntegrityVerifyReport report =
        PlanOperations::verify(plan, context.store, *prepared.backend, vault.key(), deep, *context.services.clock);
    // With a secondary copy, snapshots this vault has lost are found by comparing the two. A copy
    // that cannot be reached leaves the audit of this vault as it is, with a warning.
    if (plan.secondaryDestination) {
        try {
            const auto donor =
                openSecondaryVault(plan, plan.name + " (3-2-1)", context.store, *context.services.repositoryOpener);
            // The field is assigned only once the comparison has returned. If opening the
            // secondary or comparing throws, the report keeps what the audit put there, and the
            // failure alone does not change the verdict.
            report.missingSnapshotIDs =
                PlanOperations::findMissingSnapshots(plan, *prepared.backend, *donor, vault.key());
        } catch (const std::exception& error) {
            context.output.error("WARNING: The Secondary 3-2-1 Offsite Destination could not be compared: " +
                                 escapeControlCharacters(error.what()) + "\n");
        }
    }
    // Taken after the comparison, so the verdict is asked of the completed report. Moving it up
    // would leave snapshots found missing there out of account.
    const bool healthy = report.isHealthy();

    // Chunks that could not be read and snapshots lost from the vault are named only when there
    // are some, so the output of every audit that finds none stays as it always was.
    const std::size_t unreadableChunks = report.unreadableChunkIDs.size();
    const std::size_t missingSnapshots = report.missingSnapshotIDs.size();
    if (context.jsonMode) {
        Json summary = {
            {"healthy", healthy},
            {"deep", report.isDeepCryptographic},
            {"snapshotsChecked", report.snapshotsChecked},
            {"uniqueChunksChecked", report.uniqueChunksChecked},
            {"totalBytesVerified", report.totalBytesVerified},
            {"missingChunks", report.missingChunkIDs.size()},
            {"corruptedChunks", report.corruptedChunkIDs.size()},
            {"unreadableSnapshots", report.unreadableSnapshotIDs.size()},
            {"durationSeconds", report.durationSeconds},
        };
        // A script must read an absent key as zero: these two are left out when there is nothing
        // to count, unlike the counts above.
        if (unreadableChunks > 0) summary["unreadableChunks"] = unreadableChunks;
        if (missingSnapshots > 0) summary["missingSnapshots"] = missingSnapshots;
        printJSON(context.output, summary);
        // Thrown after the document is printed, so a script gets both the counts and status 1.
        if (!healthy) throw CLIExit{1};
        return;
    }

    context.output.line(fmt::format("{} ({})", healthy ? "✅ HEALTHY" : "❌ CORRUPTION DETECTED",
                                    deep ? "Deep Cryptographic" : "Fast Structural"));
    context.output.line(fmt::format("  Snapshots: {} · Chunks: {} · Bytes: {} · Time: {:.2f}s", report.snapshotsChecked,
                                    report.uniqueChunksChecked, VaelByteFormatter::format(report.totalBytesVerified),
                                    report.durationSeconds));
    // The detailed counts follow only for an unhealthy vault; a healthy one ends here with status
    // 0.
    if (healthy) return;
    std::string findings = fmt::format("  Missing chunks: {} · Corrupted: {} · Unreadable snapshots: {}",
                                       report.missingChunkIDs.size(), report.corruptedChunkIDs.size(),
                                       report.unreadableSnapshotIDs.size());
    if (unreadableChunks > 0) findings += fmt::format(" · Unreadable chunks: {}", unreadableChunks);
    if (missingSnapshots > 0) findings += fmt::format(" · Missing snapshots: {}", missingSnapshots);
    context.output.line(findings);
    throw CLIExit{1};
}

// Opens the vault with its snapshot list, runs the drill on it, and prints the report as JSON or
// text. A failed drill still prints its full report before ending with status 1.
void runDrill(CLIContext& context) {
    const BackupPlan plan = resolvePlan(planArgument(context.arguments), context.store);
    const std::int64_t samples = drillSamples(optionValue("--samples", context.arguments));
    // The newest manifest, which the drill samples, is decoded once, while the list is made.
    const OpenedPlanVault vault =
        vael::openPlanVault(plan, context.store, *context.services.repositoryOpener, std::nullopt);
    // Given before the drill starts, so skipped snapshots are named even if the drill then fails
    // or finds nothing to test.
    warnUnreadableSnapshots(context, vault.unreadableSnapshotIDs);
    const std::optional<RestoreDrillReport> drilled =
        PlanOperations::runFireDrill(vault, context.store, samples, drillBudgetBytes);
    // No report means there was no snapshot to test, which is different from a failed drill. It
    // ends with status 1, and in JSON mode too the only result is the line on standard error, so a
    // script must expect empty standard output.
    if (!drilled) {
        context.output.error("ERROR: No snapshots available for fire-drill.\n");
        throw CLIExit{1};
    }
    const RestoreDrillReport& report = *drilled;

    if (context.jsonMode) {
        Json checks = Json::array();
        for (const RestoreDrillFileCheck& check : report.fileChecks) {
            Json record = {
                {"path", check.relativePath},
                {"bytes", check.sizeBytes},
                {"shaOK", check.sha256Verified},
                {"xattrOK", check.xattrsVerified},
            };
            // Written only when a result exists, so a missing sqliteOK means that no result was
            // recorded, not that the check failed. The error key likewise appears only with a
            // message.
            if (check.sqliteIntegrityPassed) record["sqliteOK"] = *check.sqliteIntegrityPassed;
            if (check.errorMessage) record["error"] = *check.errorMessage;
            checks.push_back(std::move(record));
        }
        printJSON(context.output, Json{
                                      {"passed", report.passed},
                                      {"snapshotID", report.snapshotID},
                                      {"filesTested", report.filesTested},
                                      {"bytesTested", report.bytesTested},
                                      {"sqliteChecked", report.sqliteDatabasesChecked},
                                      {"durationSeconds", report.durationSeconds},
                                      {"checks", checks},
                                  });
        // The document is already out at this point, so the reasons for a failure reach the script
        // along with the status.
        if (!report.passed) throw CLIExit{1};
        return;
    }

    context.output.line(fmt::format("{} · Snapshot {}", report.passed ? "✅ FIRE-DRILL PASSED" : "❌ FIRE-DRILL FAILED",
                                    escapeControlCharacters(report.snapshotID)));
    // The first two figures are the files tested and all files in the snapshot: 12/3400 means a
    // sample of 12 from 3400.
    context.output.line(fmt::format("  Tested: {}/{} files ({}) · SQLite PRAGMA checked: {} · Duration: {:.2f}s",
                                    report.filesTested, report.totalFilesInSnapshot,
                                    VaelByteFormatter::format(report.bytesTested), report.sqliteDatabasesChecked,
                                    report.durationSeconds));
    for (const RestoreDrillFileCheck& check : report.fileChecks) {
        std::string line = fmt::format("  [{}] {} ({})", check.passed() ? "OK " : "ERR",
                                       escapeControlCharacters(check.relativePath),
                                       VaelByteFormatter::format(check.sizeBytes));
        // A check that ran but left no result counts as an error here. Files for which no check
        // was made get no SQLite mark at all.
        if (check.sqliteIntegrityChecked) line += check.sqliteIntegrityPassed.value_or(false) ? " [SQLite OK]" : " [SQLite ERR]";
        if (check.errorMessage) line += " — " + escapeControlCharacters(*check.errorMessage);
        context.output.line(line);
    }
    // Comes after the loop so that every file's line is printed before the command ends with
    // status 1.
    if (!report.passed) throw CLIExit{1};
}

}  // namespace vael::cli
