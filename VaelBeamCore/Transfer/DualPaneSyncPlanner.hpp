#pragma once
// Compares the files of two panes (any two storage endpoints) and plans the steps that bring them
// in line under one direction mode. It only plans: no file is touched and no provider is called.
// Pure functions of their arguments, callable from any thread.
//
// Paths match exactly, except that canonically equivalent spellings (a precomposed and a
// decomposed accent) are one path. A side that holds two such spellings of one path as distinct
// names (ext4 allows it) keeps both: each is planned under its own name, paired with the same
// spelling on the other side when there is one, and neither is ever planned for deletion.

#include "VaelBeamCore/Providers/RecursiveDirectoryWalker.hpp"
#include "VaelBeamCore/Records/BeamFileEntry.hpp"
#include "VaelBeamCore/Records/SyncPlanItem.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vael::DualPaneSyncPlanner {

// Whether `name` matches one of the exclusion patterns (see BeamExclusionMatcher).
bool shouldExclude(std::string_view name, const std::vector<std::string>& patterns);

// One folder's listing per side: folders and excluded names are left out, each file is planned
// under its name.
std::vector<SyncPlanItem> plan(const std::vector<BeamFileEntry>& leftEntries,
                               const std::vector<BeamFileEntry>& rightEntries, SyncDirectionMode mode,
                               bool deleteOrphans, const std::vector<std::string>& excludedPatterns);

// Whole trees as the walker collects them (exclusions already applied). One item per path, in the
// file manager's order of the paths (letter case ignored, digit runs by value), paths that order
// equal by their code points. A path present on both sides under two spellings is named as the
// left side spells it; each item carries both sides' entries with their real paths.
std::vector<SyncPlanItem> planRecursive(const std::vector<RelativeFileNode>& leftNodes,
                                        const std::vector<RelativeFileNode>& rightNodes, SyncDirectionMode mode,
                                        bool deleteOrphans);

}  // namespace vael::DualPaneSyncPlanner
