/*
 * Turns the optional plan argument into one stored plan. The plans file is read first, and a
 * reported problem stops the command before any lookup. The name is tried before the identifier,
 * so a plan whose name looks like the start of another plan's identifier is the one picked. No
 * state is kept here between calls; a new lookup asks the store again.
 */
#include "VaelBackupCLI/CLIPlanResolution.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCLI/CLIOutput.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdexcept>

namespace vael::cli {

std::vector<BackupPlan> loadPlansOrExplain(const BackupConfigStore& store) {
    PlansFileReading reading = store.readPlansFile();
    if (reading.problem)
        throw std::runtime_error("The plans file " + store.plansFileURL().string() + " could not be read (" +
                                 *reading.problem +
                                 "). Repair it, or start VaelBackup to keep a copy and import the plans it still holds.");
    return std::move(reading.plans);
}

BackupPlan resolvePlan(const std::optional<std::string>& named, const BackupConfigStore& store) {
    std::vector<BackupPlan> plans = loadPlansOrExplain(store);
    // Must come before front() below, which needs at least one plan.
    if (plans.empty()) throw BackupError::planNotFound(named.value_or("(none configured)"));
    if (!named || named->empty()) return plans.front();

    // Names may repeat (an adopted vault brings its plan's name along): the first stored plan of
    // the name is meant, as it always was.
    for (BackupPlan& plan : plans)
        if (text::equalsIgnoringCase(plan.name, *named)) return std::move(plan);

    // The text cannot be empty here, so the prefix does not match every plan by accident. With
    // identifiers beginning a1b2 and a1c3, "A1B" picks the first, while "a1" matches both and ends
    // in the usage error.
    const std::string prefix = text::lowercased(*named);
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < plans.size(); ++i)
        if (text::lowercased(plans[i].id.string()).starts_with(prefix)) matches.push_back(i);
    if (matches.empty()) throw BackupError::planNotFound(*named);
    if (matches.size() == 1) return std::move(plans[matches.front()]);
    std::vector<std::string> names;
    for (std::size_t i : matches)
        names.push_back(escapeControlCharacters(plans[i].name) + " (" + plans[i].id.string().substr(0, 8) + ")");
    throw CLIUsageError(fmt::format("ERROR: \"{}\" begins the id of more than one plan: {}. Give more of the plan's id.\n",
                                    escapeControlCharacters(*named), fmt::join(names, ", ")));
}

}  // namespace vael::cli
