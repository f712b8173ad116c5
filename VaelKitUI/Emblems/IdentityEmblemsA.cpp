// Emblems of the identities at catalogue positions 0-23.
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"

#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>

namespace vael::emblems {
namespace {

using namespace VaelFlatDraw;

}  // namespace

std::span<const EmblemRoutineRow> identityEmblemsA() {
    static constexpr std::array<EmblemRoutineRow, 24> rows{{
        {VaelAppIdentity::vaelAtlas, drawProvisionalEmblem},
        {VaelAppIdentity::vaelBeam, drawProvisionalEmblem},
        {VaelAppIdentity::vaelCanvas, drawProvisionalEmblem},
        {VaelAppIdentity::vaelDisk, drawProvisionalEmblem},
        {VaelAppIdentity::vaelEcho, drawProvisionalEmblem},
        {VaelAppIdentity::vaelFlux, drawProvisionalEmblem},
        {VaelAppIdentity::vaelGlyph, drawProvisionalEmblem},
        {VaelAppIdentity::vaelHarbor, drawProvisionalEmblem},
        {VaelAppIdentity::vaelInk, drawProvisionalEmblem},
        {VaelAppIdentity::vaelJot, drawProvisionalEmblem},
        {VaelAppIdentity::vaelKiln, drawProvisionalEmblem},
        {VaelAppIdentity::vaelLens, drawProvisionalEmblem},
        {VaelAppIdentity::vaelMint, drawProvisionalEmblem},
        {VaelAppIdentity::vaelNest, drawProvisionalEmblem},
        {VaelAppIdentity::vaelOrbit, drawProvisionalEmblem},
        {VaelAppIdentity::vaelPulse, drawProvisionalEmblem},
        {VaelAppIdentity::vaelQuill, drawProvisionalEmblem},
        {VaelAppIdentity::vaelRelay, drawProvisionalEmblem},
        {VaelAppIdentity::vaelSync, drawProvisionalEmblem},
        {VaelAppIdentity::vaelTide, drawProvisionalEmblem},
        {VaelAppIdentity::vaelUmbra, drawProvisionalEmblem},
        {VaelAppIdentity::vaelVista, drawProvisionalEmblem},
        {VaelAppIdentity::vaelWeave, drawProvisionalEmblem},
        {VaelAppIdentity::vaelXeno, drawProvisionalEmblem},
    }};
    return rows;
}

}  // namespace vael::emblems
