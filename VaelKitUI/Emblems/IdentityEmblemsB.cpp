// Emblems of the identities at catalogue positions 24-29, 31-33 and 35-49.
#include "VaelKitUI/Emblems/EmblemRoutines.hpp"

#include "VaelKitUI/Emblems/VaelFlatDraw.hpp"

#include <array>

namespace vael::emblems {
namespace {

using namespace VaelFlatDraw;

}  // namespace

std::span<const EmblemRoutineRow> identityEmblemsB() {
    static constexpr std::array<EmblemRoutineRow, 24> rows{{
        {VaelAppIdentity::vaelYield, drawProvisionalEmblem},
        {VaelAppIdentity::vaelZen, drawProvisionalEmblem},
        {VaelAppIdentity::vaelAudio, drawProvisionalEmblem},
        {VaelAppIdentity::vaelBoard, drawProvisionalEmblem},
        {VaelAppIdentity::vaelClip, drawProvisionalEmblem},
        {VaelAppIdentity::vaelDraft, drawProvisionalEmblem},
        {VaelAppIdentity::vaelGrid, drawProvisionalEmblem},
        {VaelAppIdentity::vaelHub, drawProvisionalEmblem},
        {VaelAppIdentity::vaelIndex, drawProvisionalEmblem},
        {VaelAppIdentity::vaelKeys, drawProvisionalEmblem},
        {VaelAppIdentity::vaelLedger, drawProvisionalEmblem},
        {VaelAppIdentity::vaelMail, drawProvisionalEmblem},
        {VaelAppIdentity::vaelNotes, drawProvisionalEmblem},
        {VaelAppIdentity::vaelPad, drawProvisionalEmblem},
        {VaelAppIdentity::vaelQueue, drawProvisionalEmblem},
        {VaelAppIdentity::vaelReader, drawProvisionalEmblem},
        {VaelAppIdentity::vaelScan, drawProvisionalEmblem},
        {VaelAppIdentity::vaelTimer, drawProvisionalEmblem},
        {VaelAppIdentity::vaelUplink, drawProvisionalEmblem},
        {VaelAppIdentity::vaelVault, drawProvisionalEmblem},
        {VaelAppIdentity::vaelWatch, drawProvisionalEmblem},
        {VaelAppIdentity::vaelZip, drawProvisionalEmblem},
        {VaelAppIdentity::vaelCast, drawProvisionalEmblem},
        {VaelAppIdentity::vaelDeck, drawProvisionalEmblem},
    }};
    return rows;
}

}  // namespace vael::emblems
