// Emblems of the identities at catalogue positions 50-72 and 75.
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"

#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>

namespace vael::emblems {
namespace {

using namespace VaelFlatDraw;

}  // namespace

std::span<const EmblemRoutineRow> identityEmblemsC() {
    static constexpr std::array<EmblemRoutineRow, 24> rows{{
        {VaelAppIdentity::vaelFrame, drawProvisionalEmblem},
        {VaelAppIdentity::vaelGuard, drawProvisionalEmblem},
        {VaelAppIdentity::vaelHook, drawProvisionalEmblem},
        {VaelAppIdentity::vaelLab, drawProvisionalEmblem},
        {VaelAppIdentity::vaelMap, drawProvisionalEmblem},
        {VaelAppIdentity::vaelNova, drawProvisionalEmblem},
        {VaelAppIdentity::vaelPixel, drawProvisionalEmblem},
        {VaelAppIdentity::vaelRadar, drawProvisionalEmblem},
        {VaelAppIdentity::vaelShelf, drawProvisionalEmblem},
        {VaelAppIdentity::vaelSnap, drawProvisionalEmblem},
        {VaelAppIdentity::vaelStack, drawProvisionalEmblem},
        {VaelAppIdentity::vaelTally, drawProvisionalEmblem},
        {VaelAppIdentity::vaelTrace, drawProvisionalEmblem},
        {VaelAppIdentity::vaelVector, drawProvisionalEmblem},
        {VaelAppIdentity::vaelWave, drawProvisionalEmblem},
        {VaelAppIdentity::vaelCloud, drawProvisionalEmblem},
        {VaelAppIdentity::vaelDock, drawProvisionalEmblem},
        {VaelAppIdentity::vaelForge, drawProvisionalEmblem},
        {VaelAppIdentity::vaelLoop, drawProvisionalEmblem},
        {VaelAppIdentity::vaelMirror, drawProvisionalEmblem},
        {VaelAppIdentity::vaelPrism, drawProvisionalEmblem},
        {VaelAppIdentity::vaelRanger, drawProvisionalEmblem},
        {VaelAppIdentity::vaelSpark, drawProvisionalEmblem},
        {VaelAppIdentity::vaelBloom, drawProvisionalEmblem},
    }};
    return rows;
}

}  // namespace vael::emblems
