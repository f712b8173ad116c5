#pragma once
// What the one operation the studio runs at a time is, and what stopped it, as the texts that
// speak of it name them: the question asked before quitting, the line of an operation stopped.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <exception>
#include <string>

namespace vael {

enum class StudioOperationKind { backup, mirror, restore, audit, prune, replication, autoHeal, fireDrill, demoVault };

// What asked the running operation to stop; none while nothing has.
enum class StudioStopCause { none, stopButton, userQuit, systemQuit };

// "Backup of "Docs"" at the start of a sentence, "the backup of "Docs"" within one.
std::string studioOperationName(StudioOperationKind kind, const std::string& planName, bool startsSentence,
                                VaelLanguage language);
// "Restore in Progress": the title of the question asked before quitting during one.
std::string studioOperationInProgressTitle(StudioOperationKind kind, VaelLanguage language);
// "Backup of "Docs" stopped: you pressed Stop."
std::string studioOperationStoppedText(StudioOperationKind kind, const std::string& planName, StudioStopCause cause,
                                       VaelLanguage language);

}  // namespace vael
