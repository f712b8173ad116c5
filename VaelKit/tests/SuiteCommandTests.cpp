/*
 * Checks the suite's command kinds and the JSON form in which commands travel. The first test
 * walks every kind, tallies execution styles and derives product groups from the raw names, which
 * it compares with the application catalogue. The envelope tests share sampleEnvelope(): one
 * encodes it and reads it back, the other feeds hand-written JSON to decode() and takes the sample
 * as the expected result. No test leaves state behind for another.
 */
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Suite/VaelSuiteCommand.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vael {
namespace {

using Style = VaelSuiteCommandExecutionStyle;

// The lower-case product word a kind's name starts with ("ram" of "ramSmartOffload").
std::string productWord(VaelSuiteCommandKind kind) {
    // The scan stops at the first character outside a to z, so "backupRunAll" gives "backup",
    // while a name that starts with a capital would give an empty word.
    const std::string_view raw = rawValue(kind);
    std::size_t end = 0;
    while (end < raw.size() && raw[end] >= 'a' && raw[end] <= 'z') ++end;
    return std::string(raw.substr(0, end));
}

TEST(SuiteCommandKinds, HaveTheirStylesCountsAndGroups) {
    const auto& all = allSuiteCommandKinds();
    // Fatal, because all.back() below needs a list that is not empty. A new kind changes this
    // number and one of the style counts, which add up to it: 75 + 14 + 50 = 139.
    ASSERT_EQ(all.size(), 139u);
    std::map<Style, int> byStyle;
    std::vector<std::string> groupOrder;
    for (VaelSuiteCommandKind kind : all) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        ++byStyle[executionStyle(kind)];
        EXPECT_EQ(isHeadlessFeature(kind), executionStyle(kind) == Style::headlessFeature);
        // The round trip also shows that raw values are unique: of two kinds sharing one, at least
        // one would come back as the other.
        EXPECT_EQ(suiteCommandKindFromRawValue(rawValue(kind)), kind);
        const std::string word = productWord(kind);
        // A word is added only where it differs from the one before, so a group split in two is
        // listed twice: ram, kill, ram gives three entries but a set of two, and the size
        // comparison below fails.
        if (groupOrder.empty() || groupOrder.back() != word) groupOrder.push_back(word);
    }
    EXPECT_EQ(byStyle[Style::headlessFeature], 75);
    EXPECT_EQ(byStyle[Style::overlayOrMiniUI], 14);
    EXPECT_EQ(byStyle[Style::openUI], 50);

    // One group per carrying application, each in one piece, each named after a catalogue case.
    const std::set<std::string> groups(groupOrder.begin(), groupOrder.end());
    EXPECT_EQ(groups.size(), groupOrder.size());
    EXPECT_EQ(groups.size(), 40u);
    std::set<std::string> productWords;
    // substr(4) drops the leading "Vael", so "VaelRAM" becomes "ram", the form productWord()
    // returns.
    for (VaelSuiteApp app : allSuiteApps()) productWords.insert(text::asciiLowercased(rawValue(app).substr(4)));
    for (const auto& group : groups) EXPECT_TRUE(productWords.contains(group)) << group;

    // The totals would still match if two kinds swapped styles, so some are pinned by name.
    const std::pair<const char*, Style> named[] = {
        {"backupRunAll", Style::headlessFeature},
        {"backupRunPlan", Style::headlessFeature},
        {"backupOpenTimeTravel", Style::openUI},
        {"backupOpenVerify", Style::openUI},
        {"backupBindVolume", Style::openUI},
        {"ramSmartOffload", Style::headlessFeature},
        {"ramThawAll", Style::headlessFeature},
        {"ramOpenDiskLab", Style::openUI},
        {"killAllFrozen", Style::headlessFeature},
        {"killOpenCrosshair", Style::overlayOrMiniUI},
        {"killToggleQuickHUD", Style::overlayOrMiniUI},
        {"killOpenAnalytics24h", Style::openUI},
        {"pulseToggleHUD", Style::overlayOrMiniUI},
        {"pulseOpenThermalsPower", Style::openUI},
    };
    for (const auto& [raw, style] : named) {
        const auto kind = suiteCommandKindFromRawValue(raw);
        ASSERT_TRUE(kind) << raw;
        EXPECT_EQ(executionStyle(*kind), style) << raw;
    }
    EXPECT_EQ(productWord(all.back()), "backup");
    // The lookup is exact: letter case counts and a trailing blank is not trimmed.
    for (const char* wrong : {"BackupRunAll", "backuprunall", "backupRunAll ", ""})
        EXPECT_FALSE(suiteCommandKindFromRawValue(wrong)) << wrong;
    for (Style style : {Style::headlessFeature, Style::overlayOrMiniUI, Style::openUI})
        EXPECT_EQ(executionStyleFromRawValue(rawValue(style)), style);
}

TEST(SuiteCommandValues, CompareTransportsAndResultsFieldByField) {
    using T = VaelSuiteCommandTransport;
    // The program name takes part in the comparison, not just the kind of transport.
    EXPECT_NE(T::cli("vaelram"), T::cli("vaelram-cli"));
    EXPECT_EQ(T::cli("vaelram"), T::cli("vaelram"));
    EXPECT_EQ(T::unavailable(), T::unavailable());
    EXPECT_NE(T::guiLaunch(), T::liveDaemonSilentIPC());
    const VaelSuiteCommandResult a{true, 0, "out", "", T::cli("x"), "Done."};
    VaelSuiteCommandResult b = a;
    EXPECT_EQ(a, b);
    b.summary = "Done!";
    EXPECT_NE(a, b);
}

// Leaves the process id, the target name and the payload unset. The id and the time are fixed, so
// the encoded text can be compared character by character.
VaelSuiteCommandEnvelope sampleEnvelope() {
    VaelSuiteCommandEnvelope e;
    e.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    e.timestamp = *IsoDate::parseSeconds("2026-01-31T09:15:00Z");
    e.sourceApp = VaelSuiteApp::vaelRAM;
    e.targetApp = VaelSuiteApp::vaelBackup;
    e.kind = VaelSuiteCommandKind::backupRunPlan;
    return e;
}

TEST(SuiteCommandEnvelope, WritesCompactJsonInFieldOrderLeavingOutAbsentOptionals) {
    VaelSuiteCommandEnvelope e = sampleEnvelope();
    EXPECT_EQ(e.encode(), R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":"2026-01-31T09:15:00Z",)"
                          R"("sourceApp":"VaelRAM","targetApp":"VaelBackup","kind":"backupRunPlan"})");
    e.targetPID = -7;
    // An empty name is a value, not an absence, so it must appear in the JSON.
    e.targetName = "";
    e.payload = "Work \"docs\" / ünïcode";
    const auto full = e.encode();
    ASSERT_TRUE(full);
    // Quotes are escaped, but the slash and the non-ASCII letters are written as they are.
    EXPECT_TRUE(full->ends_with(R"("targetPID":-7,"targetName":"","payload":"Work \"docs\" / ünïcode"})")) << *full;
    EXPECT_EQ(VaelSuiteCommandEnvelope::decode(*full), e);

    // The bytes FF and FE occur in no valid UTF-8 text, so encoding must yield nothing.
    e.payload = std::string("\xff\xfe");
    EXPECT_FALSE(e.encode());
}

TEST(SuiteCommandEnvelope, ReadsOnlyWhatTheFormAllows) {
    const std::string id = R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f")";
    const std::string rest = R"("sourceApp":"VaelRAM","targetApp":"VaelBackup","kind":"backupRunPlan")";
    const std::string date = R"("timestamp":"2026-01-31T09:15:00Z")";
    auto object = [](std::initializer_list<std::string> parts) {
        std::string text = "{";
        // A size above 1 means a member already follows the brace, so a comma is due. A part may
        // itself hold several members, as `rest` does.
        for (const auto& p : parts) text += (text.size() > 1 ? "," : "") + p;
        return text + "}";
    };
    // Each refused object differs from an accepted one in a single respect. The process id
    // 2147483648 is one more than a signed 32-bit integer can hold.
    struct Case {
        const char* what;
        std::string json;
        bool decodes;
    } cases[] = {
        {"lower-case id, keys in any order", object({rest, date, id}), true},
        {"null and unknown keys", object({id, date, rest, R"("targetPID":null,"payload":null,"extra":[1])"}), true},
        {"integral float pid", object({id, date, rest, R"("targetPID":42.0)"}), true},
        {"fractional seconds", object({id, R"("timestamp":"2026-01-31T09:15:00.5Z")", rest}), false},
        {"offset instead of Z", object({id, R"("timestamp":"2026-01-31T09:15:00+00:00")", rest}), false},
        {"missing kind", object({id, date, R"("sourceApp":"VaelRAM","targetApp":"VaelBackup")"}), false},
        {"lower-case application",
         object({id, date, R"("sourceApp":"VaelRAM","targetApp":"vaelbackup","kind":"backupRunAll")"}), false},
        {"kind with a capital first letter",
         object({id, date, R"("sourceApp":"VaelRAM","targetApp":"VaelBackup","kind":"BackupRunAll")"}), false},
        {"pid out of range", object({id, date, rest, R"("targetPID":2147483648)"}), false},
        {"pid as text", object({id, date, rest, R"("targetPID":"12")"}), false},
        {"payload as number", object({id, date, rest, R"("payload":5)"}), false},
        {"bad id", object({R"("id":"E621E1F8")", date, rest}), false},
        {"array", "[" + object({id, date, rest}) + "]", false},
        {"garbage", "not json", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.decodes) {
            const auto e = VaelSuiteCommandEnvelope::decode(c.json);
            EXPECT_EQ(e.id, sampleEnvelope().id);
            EXPECT_EQ(e.kind, VaelSuiteCommandKind::backupRunPlan);
            EXPECT_FALSE(e.payload);
        } else {
            // Broken syntax, a missing field and a wrong type must all surface as this one
            // exception type.
            EXPECT_THROW(VaelSuiteCommandEnvelope::decode(c.json), JsonDecodeError);
        }
    }
}

}  // namespace
}  // namespace vael
