/*
 * Plans a sync by grouping both sides' files under the NFC form of their paths, turning each group
 * into one or more PlannedPath values, sorting those and deciding each one alone. plan is a filter
 * in front of planRecursive, so both share the same matching and decisions. The working structures
 * hold pointers into the caller's nodes and live only during the call; the finished items hold
 * copies of the entries.
 */
#include "VaelBeamCore/Transfer/DualPaneSyncPlanner.hpp"

#include "VaelBeamCore/Providers/BeamExclusionMatcher.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

namespace vael::DualPaneSyncPlanner {
namespace {

// One path to plan: the entry of each side that holds it, and whether a deletion is forbidden
// because the path is one of several spellings on a side.
struct PlannedPath {
    std::string relativeName;
    // Borrowed from the input nodes; at least one of the two pointers is set.
    const BeamFileEntry* left = nullptr;
    const BeamFileEntry* right = nullptr;
    bool keepOrphans = false;
};

// Left time minus right time, as its sign and whether it is below 2 seconds in size. A missing
// date is the distant past: earlier than every real date, equal to another missing one.
struct TimeGap {
    int sign = 0;
    bool underTwoSeconds = true;
};

TimeGap timeGap(const std::optional<Date>& left, const std::optional<Date>& right) {
    // Two missing dates give the default gap, sign 0 and under two seconds, so such files are told
    // apart by size alone.
    if (!left && !right) return {};
    if (!left) return {-1, false};
    if (!right) return {1, false};
    const auto gap = *left - *right;
    const auto size = gap < gap.zero() ? -gap : gap;
    // The sign stays exact even inside the tolerance: 1.5 seconds later on the right gives -1 and
    // true. A gap of exactly 2 seconds is no longer under it.
    return {gap > gap.zero() ? 1 : (gap < gap.zero() ? -1 : 0), size < std::chrono::seconds(2)};
}

// The bytes are what the step will copy, so skips and deletions carry 0.
struct Decision {
    SyncActionKind action;
    std::int64_t bytes;
    const char* reason;
};

// A file the right side lacks is copied there unless the left side is the mirror's target. Only in
// that case does deleteOrphans matter; a two-way update never deletes.
Decision onlyLeft(SyncDirectionMode mode, bool deleteOrphans, const BeamFileEntry& left) {
    if (mode != SyncDirectionMode::mirrorRightToLeft)
        return {SyncActionKind::copyLeftToRight, left.sizeBytes, "Missing on Right"};
    if (deleteOrphans) return {SyncActionKind::deleteOnLeft, 0, "Orphan on Left"};
    return {SyncActionKind::identicalSkip, 0, "Kept on Left"};
}

// The counterpart of onlyLeft: here the right side must be the mirror's target before a deletion
// is considered.
Decision onlyRight(SyncDirectionMode mode, bool deleteOrphans, const BeamFileEntry& right) {
    if (mode != SyncDirectionMode::mirrorLeftToRight)
        return {SyncActionKind::copyRightToLeft, right.sizeBytes, "Missing on Left"};
    if (deleteOrphans) return {SyncActionKind::deleteOnRight, 0, "Orphan on Right"};
    return {SyncActionKind::identicalSkip, 0, "Kept on Right"};
}

Decision onBoth(SyncDirectionMode mode, const BeamFileEntry& left, const BeamFileEntry& right) {
    const bool sameSize = left.sizeBytes == right.sizeBytes;
    const TimeGap gap = timeGap(left.modifiedAt, right.modifiedAt);
    // Both tests must hold: equal sizes with dates 2 seconds or more apart are still copied, and
    // so are different sizes with equal dates.
    if (sameSize && gap.underTwoSeconds) return {SyncActionKind::identicalSkip, 0, "Identical"};
    switch (mode) {
    case SyncDirectionMode::mirrorLeftToRight:
        // A mirror copies from its source side whichever date is later.
        return {SyncActionKind::copyLeftToRight, left.sizeBytes, sameSize ? "Newer on Left" : "Size changed"};
    case SyncDirectionMode::mirrorRightToLeft:
        return {SyncActionKind::copyRightToLeft, right.sizeBytes, sameSize ? "Newer on Right" : "Size changed"};
    case SyncDirectionMode::twoWayUpdate:
        break;
    }
    // Two-way mode lets the later date win, and the left side on a tie. Sizes 10 and 12 with the
    // right file 1 second later give sign -1, so the right one is copied; with equal or two
    // missing dates the left one is.
    if (gap.sign >= 0) return {SyncActionKind::copyLeftToRight, left.sizeBytes, "Newer on Left"};
    return {SyncActionKind::copyRightToLeft, right.sizeBytes, "Newer on Right"};
}

SyncPlanItem itemFor(const PlannedPath& path, SyncDirectionMode mode, bool deleteOrphans) {
    Decision d = path.left && path.right ? onBoth(mode, *path.left, *path.right)
                 : path.left             ? onlyLeft(mode, deleteOrphans, *path.left)
                                         : onlyRight(mode, deleteOrphans, *path.right);
    // Applied after the decision, so the mode's rules need not know about spellings; a forbidden
    // deletion becomes a skip with 0 bytes.
    if (path.keepOrphans && d.action == SyncActionKind::deleteOnLeft) d = {SyncActionKind::identicalSkip, 0, "Kept on Left"};
    if (path.keepOrphans && d.action == SyncActionKind::deleteOnRight) d = {SyncActionKind::identicalSkip, 0, "Kept on Right"};
    auto entry = [](const BeamFileEntry* e) { return e ? std::optional<BeamFileEntry>(*e) : std::nullopt; };
    return SyncPlanItem(path.relativeName, d.action, entry(path.left), entry(path.right), d.bytes, d.reason);
}

struct Spellings {
    std::vector<const RelativeFileNode*> left, right;
};

// The paths of one canonical form. One spelling a side is one path, whatever the spellings; more
// spellings on a side are paired by their exact bytes, each pair or single spelling a path of its
// own that is never deleted.
void addPaths(const Spellings& s, std::vector<PlannedPath>& out) {
    // The common case. A group exists only because a node was put in it, so one of the two sides
    // is always filled and the name below can be taken from it.
    if (s.left.size() <= 1 && s.right.size() <= 1) {
        const RelativeFileNode* l = s.left.empty() ? nullptr : s.left.front();
        const RelativeFileNode* r = s.right.empty() ? nullptr : s.right.front();
        out.push_back({(l ? l : r)->relativePath, l ? &l->entry : nullptr, r ? &r->entry : nullptr, false});
        return;
    }
    // Marks right-hand nodes already paired, so each is used once. With a precomposed and a
    // decomposed name on the left and only the precomposed one on the right, the first becomes a
    // pair and the second a left-only path that is never deleted.
    std::vector<bool> rightTaken(s.right.size(), false);
    for (const auto* l : s.left) {
        PlannedPath path{l->relativePath, &l->entry, nullptr, true};
        for (std::size_t i = 0; i < s.right.size(); ++i)
            if (!rightTaken[i] && s.right[i]->relativePath == l->relativePath) {
                rightTaken[i] = true;
                path.right = &s.right[i]->entry;
                break;
            }
        out.push_back(path);
    }
    // What no left spelling claimed is planned as present on the right only.
    for (std::size_t i = 0; i < s.right.size(); ++i)
        if (!rightTaken[i]) out.push_back({s.right[i]->relativePath, nullptr, &s.right[i]->entry, true});
}

}  // namespace

bool shouldExclude(std::string_view name, const std::vector<std::string>& patterns) {
    return BeamExclusionMatcher(patterns).excludes(name);
}

std::vector<SyncPlanItem> plan(const std::vector<BeamFileEntry>& leftEntries,
                               const std::vector<BeamFileEntry>& rightEntries, SyncDirectionMode mode,
                               bool deleteOrphans, const std::vector<std::string>& excludedPatterns) {
    const BeamExclusionMatcher exclusions(excludedPatterns);
    auto nodes = [&](const std::vector<BeamFileEntry>& entries) {
        std::vector<RelativeFileNode> out;
        for (const auto& e : entries)
            if (!e.isDirectory && (exclusions.empty() || !exclusions.excludes(e.name))) out.push_back({e.name, e});
        return out;
    };
    // The two node lists are temporaries that last until this call returns, which is long enough
    // because the items own their entries.
    return planRecursive(nodes(leftEntries), nodes(rightEntries), mode, deleteOrphans);
}

std::vector<SyncPlanItem> planRecursive(const std::vector<RelativeFileNode>& leftNodes,
                                        const std::vector<RelativeFileNode>& rightNodes, SyncDirectionMode mode,
                                        bool deleteOrphans) {
    std::unordered_map<std::string, Spellings> byCanonicalPath;
    byCanonicalPath.reserve(leftNodes.size() + rightNodes.size());
    // Keyed by the NFC form, while the nodes keep their real spelling. The stored pointers hold
    // because the input vectors are not changed during the call.
    for (const auto& n : leftNodes) byCanonicalPath[text::nfc(n.relativePath)].left.push_back(&n);
    for (const auto& n : rightNodes) byCanonicalPath[text::nfc(n.relativePath)].right.push_back(&n);

    std::vector<PlannedPath> paths;
    paths.reserve(byCanonicalPath.size());
    for (const auto& [canonical, spellings] : byCanonicalPath) addPaths(spellings, paths);
    // The map yields its groups in no useful order, so the sort is what makes the plan's order
    // repeatable. The exact comparison parts names that the localized order calls equal, such as
    // two that differ only in letter case.
    std::stable_sort(paths.begin(), paths.end(), [](const PlannedPath& a, const PlannedPath& b) {
        const int order = text::compareLocalizedStandard(a.relativeName, b.relativeName);
        return order != 0 ? order < 0 : a.relativeName < b.relativeName;
    });

    std::vector<SyncPlanItem> items;
    items.reserve(paths.size());
    for (const auto& path : paths) items.push_back(itemFor(path, mode, deleteOrphans));
    return items;
}

}  // namespace vael::DualPaneSyncPlanner
