#pragma once
// The one savings figure both programs show.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <string>

namespace vael {

// The share of the logical bytes of some snapshots that the vault did not have to store for them
// (deduplication and compression together), (logical - stored) / logical and never below 0, as
// the library computes it for a snapshot (BackupSnapshotManifest::dedupSavingsPercent), for the
// plans' latest snapshots and for a whole vault. Written as a whole percent in the language's
// order ("75%", "%75"), 100 only when nothing was stored and "<1%" when anything was saved; each
// screen or command says which snapshots it is taken over, and calls it saved.
std::string savingsPercentText(double percent, VaelLanguage language);

}  // namespace vael
