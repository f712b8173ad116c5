/*
 * Turns an identity into a drawing call. The first lookup merges the five emblem tables into one
 * array indexed by catalogue position, and later lookups only index it. drawInRange goes through
 * the same lookup and paints only when the position is in range and a routine is listed.
 */
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"

#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>

namespace vael::emblems {

EmblemRoutine routineFor(VaelAppIdentity identity) {
    static const auto byPosition = [] {
        std::array<EmblemRoutine, kVaelAppIdentityCount> routines{};
        for (auto table : {mediaModelEmblems(), systemNetModelEmblems(), identityEmblemsA(),
                           identityEmblemsB(), identityEmblemsC()})
            for (const EmblemRoutineRow& row : table) {
                EmblemRoutine& slot = routines[static_cast<std::size_t>(row.identity)];
                if (!slot) slot = row.draw;  // the first table wins; tests keep every identity in one
            }
        return routines;
    }();
    // A negative value would wrap to a huge unsigned number, so this one bound check rejects it
    // too.
    const auto position = static_cast<std::size_t>(identity);
    return position < byPosition.size() ? byPosition[position] : nullptr;
}

bool drawInRange(VaelAppIdentity identity, int first, int last, QPainter& painter, const VaelEmblemTone& tone) {
    const int position = static_cast<int>(identity);
    if (position < first || position > last) return false;
    const EmblemRoutine routine = routineFor(identity);
    if (!routine) return false;
    routine(painter, tone);
    return true;
}

}  // namespace vael::emblems
