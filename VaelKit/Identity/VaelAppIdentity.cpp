/*
 * Maps between application identities, their stable raw strings and the looser names a program may
 * run under. One table, ordered like the enumeration, serves lookups in both directions, and a
 * small alias table is consulted before it when a name is resolved. Decoding accepts exact raw
 * strings alone, while resolving first reduces a name to a bare key. Detecting the running program
 * feeds the bundle's names and then the executable's name through that same resolution. The tables
 * are constant, so lookups need no locking.
 */
#include "VaelKit/Identity/VaelAppIdentity.hpp"

#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <utility>

namespace vael {
namespace {

// Pairs an identity with its raw string. The view points at a string literal, so it stays valid
// for the whole run and can be handed out without a copy.
struct Row {
    VaelAppIdentity identity;
    std::string_view raw;
};

// Row order must equal the enumeration's order, because rawValue() indexes by the enumerator's
// number. A surplus row fails to compile, but a missing one does not: the array would end in a row
// with an empty raw string and the first identity, and an empty name would then resolve to it. Add
// an application to the enumeration, the count and this table together.
constexpr std::array<Row, kVaelAppIdentityCount> kRows{{
    {VaelAppIdentity::vaelAtlas, "vaelatlas"},
    {VaelAppIdentity::vaelBeam, "vaelbeam"},
    {VaelAppIdentity::vaelCanvas, "vaelcanvas"},
    {VaelAppIdentity::vaelDisk, "vaeldisk"},
    {VaelAppIdentity::vaelEcho, "vaelecho"},
    {VaelAppIdentity::vaelFlux, "vaelflux"},
    {VaelAppIdentity::vaelGlyph, "vaelglyph"},
    {VaelAppIdentity::vaelHarbor, "vaelharbor"},
    {VaelAppIdentity::vaelInk, "vaelink"},
    {VaelAppIdentity::vaelJot, "vaeljot"},
    {VaelAppIdentity::vaelKiln, "vaelkiln"},
    {VaelAppIdentity::vaelLens, "vaellens"},
    {VaelAppIdentity::vaelMint, "vaelmint"},
    {VaelAppIdentity::vaelNest, "vaelnest"},
    {VaelAppIdentity::vaelOrbit, "vaelorbit"},
    {VaelAppIdentity::vaelPulse, "vaelpulse"},
    {VaelAppIdentity::vaelQuill, "vaelquill"},
    {VaelAppIdentity::vaelRelay, "vaelrelay"},
    {VaelAppIdentity::vaelSync, "vaelsync"},
    {VaelAppIdentity::vaelTide, "vaeltide"},
    {VaelAppIdentity::vaelUmbra, "vaelumbra"},
    {VaelAppIdentity::vaelVista, "vaelvista"},
    {VaelAppIdentity::vaelWeave, "vaelweave"},
    {VaelAppIdentity::vaelXeno, "vaelxeno"},
    {VaelAppIdentity::vaelYield, "vaelyield"},
    {VaelAppIdentity::vaelZen, "vaelzen"},
    {VaelAppIdentity::vaelAudio, "vaelaudio"},
    {VaelAppIdentity::vaelBoard, "vaelboard"},
    {VaelAppIdentity::vaelClip, "vaelclip"},
    {VaelAppIdentity::vaelDraft, "vaeldraft"},
    {VaelAppIdentity::vaelFocus, "vaelfocus"},
    {VaelAppIdentity::vaelGrid, "vaelgrid"},
    {VaelAppIdentity::vaelHub, "vaelhub"},
    {VaelAppIdentity::vaelIndex, "vaelindex"},
    {VaelAppIdentity::vaelJournal, "vaeljournal"},
    {VaelAppIdentity::vaelKeys, "vaelkeys"},
    {VaelAppIdentity::vaelLedger, "vaelledger"},
    {VaelAppIdentity::vaelMail, "vaelmail"},
    {VaelAppIdentity::vaelNotes, "vaelnotes"},
    {VaelAppIdentity::vaelPad, "vaelpad"},
    {VaelAppIdentity::vaelQueue, "vaelqueue"},
    {VaelAppIdentity::vaelReader, "vaelreader"},
    {VaelAppIdentity::vaelScan, "vaelscan"},
    {VaelAppIdentity::vaelTimer, "vaeltimer"},
    {VaelAppIdentity::vaelUplink, "vaeluplink"},
    {VaelAppIdentity::vaelVault, "vaelvault"},
    {VaelAppIdentity::vaelWatch, "vaelwatch"},
    {VaelAppIdentity::vaelZip, "vaelzip"},
    {VaelAppIdentity::vaelCast, "vaelcast"},
    {VaelAppIdentity::vaelDeck, "vaeldeck"},
    {VaelAppIdentity::vaelFrame, "vaelframe"},
    {VaelAppIdentity::vaelGuard, "vaelguard"},
    {VaelAppIdentity::vaelHook, "vaelhook"},
    {VaelAppIdentity::vaelLab, "vaellab"},
    {VaelAppIdentity::vaelMap, "vaelmap"},
    {VaelAppIdentity::vaelNova, "vaelnova"},
    {VaelAppIdentity::vaelPixel, "vaelpixel"},
    {VaelAppIdentity::vaelRadar, "vaelradar"},
    {VaelAppIdentity::vaelShelf, "vaelshelf"},
    {VaelAppIdentity::vaelSnap, "vaelsnap"},
    {VaelAppIdentity::vaelStack, "vaelstack"},
    {VaelAppIdentity::vaelTally, "vaeltally"},
    {VaelAppIdentity::vaelTrace, "vaeltrace"},
    {VaelAppIdentity::vaelVector, "vaelvector"},
    {VaelAppIdentity::vaelWave, "vaelwave"},
    {VaelAppIdentity::vaelCloud, "vaelcloud"},
    {VaelAppIdentity::vaelDock, "vaeldock"},
    {VaelAppIdentity::vaelForge, "vaelforge"},
    {VaelAppIdentity::vaelLoop, "vaelloop"},
    {VaelAppIdentity::vaelMirror, "vaelmirror"},
    {VaelAppIdentity::vaelPrism, "vaelprism"},
    {VaelAppIdentity::vaelRanger, "vaelranger"},
    {VaelAppIdentity::vaelSpark, "vaelspark"},
    {VaelAppIdentity::vaelChart, "vaelchart"},
    {VaelAppIdentity::vaelBackup, "vaelbackup"},
    {VaelAppIdentity::vaelBloom, "vaelbloom"},
}};

// Former names of sibling applications, already in resolved form.
constexpr std::pair<std::string_view, VaelAppIdentity> kAliases[] = {
    {"vaeltransfer", VaelAppIdentity::vaelBeam},
    {"vaeldiskutility", VaelAppIdentity::vaelDisk},
    {"vaeldisktool", VaelAppIdentity::vaelDisk},
    {"vaelnotebook", VaelAppIdentity::vaelNotes},
    {"vaelclipboard", VaelAppIdentity::vaelClip},
};

// Keeps letters, digits and combining marks, so "vael-disk 2" becomes "vaeldisk2". The index moves
// by whole code points, which keeps a character stored as a surrogate pair from being split and
// misjudged. Malformed UTF-8 turns into replacement characters, which are symbols and drop out.
std::string alphanumericsOnly(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

}  // namespace

// Filled from the table on the first call, a step C++ guards against concurrent callers; the
// returned reference stays valid until the program ends.
const std::array<VaelAppIdentity, kVaelAppIdentityCount>& allAppIdentities() {
    static const auto all = [] {
        std::array<VaelAppIdentity, kVaelAppIdentityCount> out{};
        for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].identity;
        return out;
    }();
    return all;
}

// The index is not range-checked, so the identity must be a declared enumerator and not a number
// cast from outside.
std::string_view rawValue(VaelAppIdentity identity) { return kRows[static_cast<std::size_t>(identity)].raw; }

std::optional<VaelAppIdentity> appIdentityFromRawValue(std::string_view raw) {
    for (const auto& row : kRows)
        if (row.raw == raw) return row.identity;
    return std::nullopt;
}

// Aliases and other spellings are refused here: "vaeltransfer" resolves by name, yet throws when
// decoded.
VaelAppIdentity decodeAppIdentity(std::string_view serialized) {
    if (auto identity = appIdentityFromRawValue(serialized)) return *identity;
    throw JsonDecodeError("Cannot initialize VaelAppIdentity from invalid String value " + std::string(serialized));
}

namespace VaelAppIdentities {

// Takes the last non-empty dotted piece, so "com.example.Vael-Disk." gives "Vael-Disk", then the
// key "vaeldisk" and its identity. An empty name, or one of dots alone, ends as an empty key and
// yields nullopt.
std::optional<VaelAppIdentity> resolve(std::string_view name) {
    std::string_view piece = name;
    std::string_view rest = name;
    while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (!part.empty()) piece = part;
        // Must leave before the prefix is removed: npos + 1 wraps to 0, so nothing would be
        // removed and the loop would never end.
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Both tables are compared byte for byte with this key, so their strings must be stored
    // lower-cased and without punctuation.
    const std::string key = alphanumericsOnly(text::lowercased(piece));
    for (const auto& [alias, identity] : kAliases)
        if (alias == key) return identity;
    return appIdentityFromRawValue(key);
}

std::optional<VaelAppIdentity> current() {
    const VaelBundle bundle = VaelBundle::main();
    // All four candidates are gathered before the first is tried. One that is absent or resolves
    // to nothing gives way to the next, so an unfamiliar bundle identifier does not hide a
    // familiar executable name.
    for (const auto& candidate : {bundle.identifier, bundle.stringInfo("CFBundleDisplayName"),
                                   bundle.stringInfo("CFBundleName"), std::optional(platform::executableName())})
        if (candidate)
            if (auto identity = resolve(*candidate)) return identity;
    return std::nullopt;
}

}  // namespace VaelAppIdentities
}  // namespace vael
