#pragma once
// What the user reads before plans from a file are kept. A plans file from elsewhere is hostile
// until the user says otherwise: every plan is shown with everything it would do that reaches
// beyond this computer or protects the user's files less, in full, under its name as it really is.

#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct ImportedPlanReview {
    BackupPlan plan;
    // Why the plan is not imported (its mirror destination is refused); nothing when it may be.
    std::optional<std::string> refusal;
};

// A name from outside (a plan's, one a link or a command gives) as every text of the program
// shows it: hidden characters written out, cut with "…" after 64 characters or before 160 places
// of its shown form, so neither padding, line breaks nor direction controls can hide or fake what
// follows it, and no name is wider than a toast or a row.
std::string shownName(std::string_view name);
// shownName between curly quotes, as a question about the plan shows it.
std::string shownPlanName(std::string_view name);
// The plan among `plans`, other than `plan` and not of the very same name, whose name a reader
// takes for `plan`'s (a Cyrillic or Greek letter for a Latin one, a hidden character, letter
// case): the first in list order; null when none.
const BackupPlan* lookAlikePlan(const BackupPlan& plan, const std::vector<BackupPlan>& plans);
// A plan's name as the lists show it among `plans`: shownName, then "⚠" when lookAlikePlan finds
// one.
std::string planNameAsShown(const BackupPlan& plan, const std::vector<BackupPlan>& plans);

// The text of the confirmation: what happens to imported plans, then one block per plan in file
// order: its shown name, whether its name looks like that of a plan here or of an earlier plan of
// the file, and either why it is refused or every line below that applies to it: its sources,
// its destinations of every kind, mirror mode, encryption off, its schedule and triggers,
// pruning, no bandwidth cap, guards switched off, exclusions, hooks and webhook. Texts from the
// file are shown whole, with their hidden characters written out.
std::string planImportReviewText(const std::vector<ImportedPlanReview>& imported, const std::vector<BackupPlan>& existing,
                                 VaelLanguage language);

}  // namespace vael
