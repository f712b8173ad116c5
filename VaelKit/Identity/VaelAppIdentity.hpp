#pragma once
// The catalogue of suite applications: one identity per application, a stable lower-case
// identifier, resolution from bundle identifiers and program names, and the running program's.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

// Declaration order is the catalogue order; the raw value is the case name lower-cased.
enum class VaelAppIdentity {
    vaelAtlas, vaelBeam, vaelCanvas, vaelDisk, vaelEcho, vaelFlux,
    vaelGlyph, vaelHarbor, vaelInk, vaelJot, vaelKiln, vaelLens,
    vaelMint, vaelNest, vaelOrbit, vaelPulse, vaelQuill, vaelRelay,
    vaelSync, vaelTide, vaelUmbra, vaelVista, vaelWeave, vaelXeno,
    vaelYield, vaelZen, vaelAudio, vaelBoard, vaelClip, vaelDraft,
    vaelFocus, vaelGrid, vaelHub, vaelIndex, vaelJournal, vaelKeys,
    vaelLedger, vaelMail, vaelNotes, vaelPad, vaelQueue, vaelReader,
    vaelScan, vaelTimer, vaelUplink, vaelVault, vaelWatch, vaelZip,
    vaelCast, vaelDeck, vaelFrame, vaelGuard, vaelHook, vaelLab,
    vaelMap, vaelNova, vaelPixel, vaelRadar, vaelShelf, vaelSnap,
    vaelStack, vaelTally, vaelTrace, vaelVector, vaelWave, vaelCloud,
    vaelDock, vaelForge, vaelLoop, vaelMirror, vaelPrism, vaelRanger,
    vaelSpark, vaelChart, vaelBackup, vaelBloom
};

inline constexpr std::size_t kVaelAppIdentityCount = 76;

const std::array<VaelAppIdentity, kVaelAppIdentityCount>& allAppIdentities();
std::string_view rawValue(VaelAppIdentity identity);  // also the id
// Exact, case-sensitive raw value.
std::optional<VaelAppIdentity> appIdentityFromRawValue(std::string_view raw);
// Reads the serialised form: only an exact raw value; anything else throws JsonDecodeError.
VaelAppIdentity decodeAppIdentity(std::string_view serialized);

namespace VaelAppIdentities {
// The transfer application under its former name.
inline constexpr VaelAppIdentity legacyTransfer = VaelAppIdentity::vaelBeam;

// A bundle identifier or an application or process name: its last dotted piece, lower-cased,
// letters, digits and marks only, through the legacy alias table, then the raw values.
std::optional<VaelAppIdentity> resolve(std::string_view name);
// The running program: the main bundle's identifier, display name, name, then the process name.
std::optional<VaelAppIdentity> current();
}  // namespace VaelAppIdentities

}  // namespace vael
