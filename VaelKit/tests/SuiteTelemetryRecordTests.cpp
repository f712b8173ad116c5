/*
 * Checks the telemetry records and the live activity tile as JSON text, as built values and as
 * signs of a running publisher. Fixture texts near the top hold one valid sample per record; the
 * helpers change a key of such a sample, decode it and compare. The tests then cover strict
 * decoding, tolerant decoding with defaults, writing and reading back, refusal to write values
 * that JSON cannot hold, clamping in make(), and derived values. The last two tests cover
 * freshness, which depends on the timestamp, the time window and whether the sending process
 * exists; one of them needs root, because it forks children that change user.
 */
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveActivityTile.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveStatusRecords.hpp"
#include "VaelKit/Suite/Telemetry/VaelRAMOffloadLiveProgress.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "VaelKit/tests/SuiteTestSupport.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace vael {
namespace {

using namespace std::chrono_literals;
using Tone = VaelLiveActivityTile::Tone;

// NaN compares unequal to everything, itself included, so the tests feed it in as input and expect
// an ordinary number or a refusal back, never NaN itself.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// The same instant as the timestamp in the fixtures, so a decoded date can be compared with it
// directly.
const Date at = *IsoDate::parseSeconds("2026-01-31T09:15:00Z");
// The test's own process id stands for a publisher that is certainly alive while the test runs.
const std::int32_t self = std::int32_t(::getpid());

// Runs `probe` in a child that has become the unprivileged user nobody, so a process of this
// (root) user answers signal 0 with EPERM. nullopt when the child could not drop its rights.
std::optional<bool> asNobody(const std::function<bool()>& probe) {
    // The child works on a copy of this process's memory, so nothing the probe writes and no gtest
    // failure raised in it reaches the parent. The exit status is the one channel back: 0 for
    // true, 1 for false, 2 for rights not dropped.
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first, then the group id, then the user id: once the user id is no longer
        // root, the process may not change its groups. Setting the real, effective and saved ids
        // together leaves no way back to root. The child leaves through _exit, so it neither runs
        // exit handlers nor flushes output buffers copied from the parent.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        ::_exit(probe() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status to read and gives nullopt too, so a crash in
    // the probe is not mistaken for the answer false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

// Decodes `text` as R; nullopt when it does not decode.
template <class R>
std::optional<R> decoded(const std::string& text) {
    // JsonDecodeError is the one exception taken as a refusal. Anything else thrown by decode()
    // escapes and fails the test, so a decoder must report bad input through that type.
    try {
        return R::decode(text);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// A value of another JSON kind than `v`.
Json otherKind(const Json& v) {
    // Numbers, booleans and null fall through to the text "7". It looks like a number on purpose:
    // a decoder that quietly converts text to numbers would accept it and fail the test.
    if (v.is_string()) return 7;
    if (v.is_array()) return Json::object();
    if (v.is_object()) return Json::array();
    return "7";
}

// Every key of a valid fixture: left out or null, the record decodes only when the key is one of
// `optionalKeys` (`tolerantKeys` for the tolerant records); of another kind, it never decodes.
template <class R>
void expectEveryKeyChecked(const std::string& fixture, const std::set<std::string>& missingAllowed) {
    // Works on the keys present in the fixture, so a fixture must hold the optional ones as well
    // or they go unchecked. Keys inside nested objects are not visited; the tests cover those with
    // cases of their own.
    const Json valid = json::parse(fixture);
    // A failed ASSERT leaves this helper but not the test that called it. Without this check, a
    // broken fixture would make the refusals below pass for the wrong reason.
    ASSERT_TRUE(decoded<R>(fixture)) << fixture;
    for (const auto& [key, value] : valid.items()) {
        SCOPED_TRACE(key);
        Json missing = valid;
        missing.erase(key);
        Json null = valid;
        null[key] = nullptr;
        Json wrong = valid;
        wrong[key] = otherKind(value);
        // One flag serves both a missing key and a null, so the two must be treated alike.
        const bool allowed = missingAllowed.count(key) > 0;
        EXPECT_EQ(decoded<R>(missing.dump()).has_value(), allowed);
        EXPECT_EQ(decoded<R>(null.dump()).has_value(), allowed);
        EXPECT_FALSE(decoded<R>(wrong.dump()));
    }
    Json unknown = valid;
    unknown["somethingNew"] = {1, 2};
    // Both sides are optionals. The fixture is known to decode, so equality also proves that the
    // text with the extra key decodes, and to the same record.
    EXPECT_EQ(decoded<R>(unknown.dump()), decoded<R>(fixture));
}

// `fixture` with `key` set to the JSON text `value`.
std::string with(const std::string& fixture, const std::string& key, const std::string& value) {
    // The value is parsed, so a text needs its own quotes inside the raw string. A key the fixture
    // lacks is added, which is how the tolerant records' tests extend a bare header.
    Json j = json::parse(fixture);
    j[key] = json::parse(value);
    return j.dump();
}

// Encodes the record, decodes the text and compares. The comparison is the record's own operator,
// so a field left out of that operator would go unnoticed here.
template <class R>
void expectRoundTrip(const R& record) {
    const auto text = record.encode();
    // encode() gives an empty optional when it refuses a record, so this has to stop the helper
    // before the text is dereferenced.
    ASSERT_TRUE(text);
    EXPECT_EQ(R::decode(*text), record) << *text;
}

// ---- fixtures ----

const std::string offloadFixture =
    R"({"timestamp":"2026-01-31T09:15:00Z","isRunning":true,"isCompletedSummary":false,"stepIndex":2,)"
    R"("totalSteps":4,"fractionCompleted":0.4,"phaseTitleEN":"Freezing","phaseTitleTR":"Donduruluyor",)"
    R"("detailEN":"Firefox","detailTR":"Firefox","allocatedBytes":1000,"targetBytes":4000,)"
    R"("frozenAppNames":["Firefox","Thunderbird"],"livePressure":"warning"})";

// The offload fixture is spliced in as a nested object. Constants in one source file are
// initialised from top to bottom, so offloadFixture has to stay above this one.
const std::string ramFixture =
    R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":4242,"physicalTotalBytes":17179869184,)"
    R"("physicalUsedBytes":8589934592,"compressedBytes":1073741824,"usedPercent":50.0,"swapTotalBytes":2000000000,)"
    R"("swapUsedBytes":0,"swapFileCount":1,"swapEncrypted":true,"pressureLevel":"normal","healthScore":88,)"
    R"("activeDiskPoolCount":1,"diskPoolVirtualBytes":64000000000,"diskPoolActualDiskBytes":1000000000,)"
    R"("diskPoolNames":["Work"],"mountedSparseDiskCount":0,"sparseDiskVirtualBytes":0,"sparseDiskActualBytes":0,)"
    R"("sparseDiskNames":[],"mountedRAMDiskCount":0,"ramDiskTotalBytes":0,"ramDiskNames":[],"frozenAppCount":2,)"
    R"("frozenPIDs":[501,502],"reclaimedFromFrozenBytes":300000000,"offloadProgress":)" +
    offloadFixture + "}";

// All six optional readings are present, because expectEveryKeyChecked tries the keys it finds
// here and no others.
const std::string pulseFixture =
    R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":4243,"cpuTotalPercent":12.5,"gpuTotalPercent":3.0,)"
    R"("memoryUsedPercent":61.0,"swapUsedBytes":0,"cpuTempCelsius":55.5,"gpuTempCelsius":48.0,)"
    R"("socTempCelsius":51.0,"fanMaxRPM":2100,"systemWatts":18.5,"healthScore":92,"thermalState":"nominal",)"
    R"("nvmeHealthPercent":99})";

const std::string killFixture =
    R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":4244,"totalProcessCount":412,"unresponsiveCount":1,)"
    R"("problematicCount":2,"unresponsiveAppNames":["Evince"],"memoryLeakCount":0,"autoFrozenPIDs":[77],)"
    R"("activeFocusProfileName":"Deep Work","reclaimedFocusBytes":5000,"listeningPortCount":9})";

// rmsLevel is 0.25, which a 32-bit float holds exactly, and it is the last key of the channel. The
// writing test relies on both when it searches the encoded text.
const std::string channelFixture =
    R"({"id":"c1","bundleID":"org.music","appName":"Music","isPlayingAudio":true,"isMuted":false,)"
    R"("volume":0.8,"rmsLevel":0.25})";

// Built around channelFixture, which therefore has to be defined first. The master volume is the
// first place where 0.5 occurs in this text, and the out-of-range test replaces it by searching
// for it.
const std::string mixerFixture = R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":4245,"masterVolume":0.5,)"
                                 R"("outputDeviceName":"Speakers","channels":[)" +
                                 channelFixture + "]}";

const std::string musicFixture =
    R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":4246,"title":"Song","artist":"Band","album":"LP",)"
    R"("qualityBadge":"Hi-Res","isPlaying":true,"elapsedSeconds":30.0,"durationSeconds":120.0,"volume":0.7})";

// The negative y is deliberate: a frame's position may lie below zero, while make() raises a
// negative width or height to 0.
const std::string rectFixture = R"({"x":10.0,"y":-20.0,"width":300.0,"height":200.0})";

// ---- tests ----

TEST(SuiteTelemetryRecords, StrictRecordsNeedEveryKeyOfTheRightKind) {
    // The set names the keys that may be missing or null. An empty set means the record is refused
    // as soon as one of its keys is gone.
    expectEveryKeyChecked<VaelRAMOffloadLiveProgress>(offloadFixture, {});
    expectEveryKeyChecked<VaelRAMLiveStatus>(ramFixture, {"offloadProgress"});
    expectEveryKeyChecked<VaelPulseLiveStatus>(pulseFixture, {"cpuTempCelsius", "gpuTempCelsius", "socTempCelsius",
                                                              "fanMaxRPM", "systemWatts", "nvmeHealthPercent"});
    expectEveryKeyChecked<VaelKillLiveStatus>(killFixture, {"activeFocusProfileName"});
    expectEveryKeyChecked<VaelMixerLiveStatus>(mixerFixture, {});
    expectEveryKeyChecked<VaelMusicLiveStatus>(musicFixture, {});
}

// Each case names a decoder, a text and whether it should decode. Most limits are tested from both
// sides: the last value that fits is accepted and the next one is refused.
TEST(SuiteTelemetryRecords, DecodingRefusesValuesOutOfTheirTypesRange) {
    using Decodes = bool (*)(const std::string&);
    // These lambdas capture nothing, so they convert to the plain function pointer type that the
    // table stores.
    const Decodes kill = [](const std::string& t) { return decoded<VaelKillLiveStatus>(t).has_value(); };
    const Decodes mixer = [](const std::string& t) { return decoded<VaelMixerLiveStatus>(t).has_value(); };
    const Decodes ram = [](const std::string& t) { return decoded<VaelRAMLiveStatus>(t).has_value(); };
    // The caller supplies the end of the object, starting with a comma, so that a case can leave
    // out the volume or give a level with all its digits.
    const auto channel = [](const std::string& volumeAndLevel) {
        return R"([{"id":"c","bundleID":"b","appName":"a","isPlayingAudio":true,"isMuted":false)" + volumeAndLevel +
               "}]";
    };
    // The offload progress as a whole may be missing from the memory record, but one that is
    // present must be complete. A nested object without its pressure makes the outer record fail
    // instead of being dropped.
    Json noPressure = json::parse(offloadFixture);
    noPressure.erase("livePressure");
    // 2147483648 is one above the largest signed 32-bit number and 9223372036854775808 one above
    // the largest signed 64-bit number. For the signal level, 3.4028234663852886e38 is the largest
    // 32-bit float written as a double, so it fits, while 1e39 fits a double but not a float.
    struct Case {
        const char* what;
        Decodes decodes;
        std::string text;
        bool expected;
    } cases[] = {
        {"a process id beyond 32 bits", kill, with(killFixture, "senderPID", "2147483648"), false},
        {"the smallest 32-bit process id", kill, with(killFixture, "senderPID", "-2147483648"), true},
        {"a byte count beyond 64 bits", kill, with(killFixture, "reclaimedFocusBytes", "9223372036854775808"), false},
        {"the largest 64-bit byte count", kill, with(killFixture, "reclaimedFocusBytes", "9223372036854775807"), true},
        {"a number beyond a double", mixer, [] {
             // The text is edited directly because with() would have to parse 1e400 first, and no
             // double can hold that number.
             std::string text = mixerFixture;
             return text.replace(text.find("0.5"), 3, "1e400");
         }(),
         false},
        {"a fractional count", kill, with(killFixture, "listeningPortCount", "2.5"), false},
        {"a process id in a list beyond 32 bits", kill, with(killFixture, "autoFrozenPIDs", "[1, 4294967296]"), false},
        {"a text in a list of ids", kill, with(killFixture, "autoFrozenPIDs", R"([1, "2"])"), false},
        {"a null in a list of names", kill, with(killFixture, "unresponsiveAppNames", R"(["a", null])"), false},
        {"a date with a fraction of a second", kill,
         with(killFixture, "timestamp", R"("2026-01-31T09:15:00.5Z")"), false},
        {"a date with an offset", kill, with(killFixture, "timestamp", R"("2026-01-31T09:15:00+01:00")"), false},
        {"a signal level beyond a float", mixer,
         with(mixerFixture, "channels", channel(R"(,"volume":1,"rmsLevel":1e39)")), false},
        {"the largest float signal level", mixer,
         with(mixerFixture, "channels", channel(R"(,"volume":1,"rmsLevel":3.4028234663852886e38)")), true},
        {"a channel without its volume", mixer, with(mixerFixture, "channels", channel(R"(,"rmsLevel":0)")), false},
        {"an offload progress without its pressure", ram, with(ramFixture, "offloadProgress", noPressure.dump()),
         false},
        {"not an object", kill, "[1,2]", false},
        {"not JSON", kill, "{\"timestamp\":", false},
        {"empty", kill, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.decodes(c.text), c.expected);
    }
}

TEST(SuiteTelemetryRecords, WriteEveryFieldAndReadBackTheSameRecord) {
    for (const auto& fixture : {ramFixture, pulseFixture, killFixture, mixerFixture, musicFixture}) {
        // The record type is recognised by a key that occurs in one of the five fixtures alone, so
        // a new fixture needs a distinguishing key and a line of its own below; without that line
        // it would be skipped silently.
        const Json written = json::parse(fixture);
        SCOPED_TRACE(fixture);
        if (written.contains("physicalTotalBytes")) expectRoundTrip(VaelRAMLiveStatus::decode(fixture));
        if (written.contains("cpuTotalPercent")) expectRoundTrip(VaelPulseLiveStatus::decode(fixture));
        if (written.contains("totalProcessCount")) expectRoundTrip(VaelKillLiveStatus::decode(fixture));
        if (written.contains("masterVolume")) expectRoundTrip(VaelMixerLiveStatus::decode(fixture));
        if (written.contains("durationSeconds")) expectRoundTrip(VaelMusicLiveStatus::decode(fixture));
    }

    // Absent optionals are left out, never null, and come back absent.
    auto pulse = VaelPulseLiveStatus::decode(pulseFixture);
    // Starts from a fixture with every reading present, so the two keys can be missing from the
    // text solely because of these resets.
    pulse.fanMaxRPM.reset();
    pulse.cpuTempCelsius.reset();
    const auto text = *pulse.encode();
    EXPECT_EQ(text.find("fanMaxRPM"), std::string::npos);
    EXPECT_EQ(text.find("cpuTempCelsius"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(VaelPulseLiveStatus::decode(text), pulse);
    // Keys in declaration order, compact, the date with whole seconds.
    EXPECT_TRUE(text.starts_with(R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":4243,"cpuTotalPercent":12.5,)"))
        << text;

    // A signal level is written as the shortest text of its 32-bit value.
    const auto mixer = VaelMixerLiveStatus::decode(mixerFixture);
    EXPECT_NE(mixer.encode()->find(R"("rmsLevel":0.25)"), std::string::npos);
    auto tenth = mixer;
    tenth.channels[0].rmsLevel = 0.1f;
    // The closing brace in the pattern matters. Widened to a double, 0.1f would be written as
    // 0.10000000149011612, which also starts with 0.1; the brace demands that nothing follows it.
    EXPECT_NE(tenth.encode()->find(R"("rmsLevel":0.1})"), std::string::npos) << *tenth.encode();
    expectRoundTrip(tenth);

    // A fraction of a second is not written, so the record read back is another one.
    auto fractional = VaelKillLiveStatus::decode(killFixture);
    // 400 ms lies below half a second, so the second read back is the same whether the writer cuts
    // the fraction off or rounds it.
    fractional.timestamp += 400ms;
    const auto back = VaelKillLiveStatus::decode(*fractional.encode());
    EXPECT_NE(back, fractional);
    EXPECT_EQ(back.timestamp, at);
    // Two records that differ in their date alone differ.
    auto later = back;
    later.timestamp += 1s;
    EXPECT_NE(later, back);
}

// JSON has no notation for NaN or infinity, so encode() must give nothing at all rather than a
// record with a hole or a null in it.
TEST(SuiteTelemetryRecords, ANumberThatIsNotFiniteIsNeverWritten) {
    auto pulse = VaelPulseLiveStatus::decode(pulseFixture);
    auto ram = VaelRAMLiveStatus::decode(ramFixture);
    auto tile = VaelLiveActivityTile::make(VaelSuiteApp::vaelBackup, at, self, "Backing up", "Yedekleniyor", "12 %",
                                           std::nullopt, 0.5, std::nullopt, Tone::active, 50);
    // Each case copies a valid record, spoils one field and encodes the copy, so the cases do not
    // affect one another.
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> encode;
    } cases[] = {
        {"a processor load that is not a number",
         [&] {
             auto r = pulse;
             r.cpuTotalPercent = nan;
             return r.encode();
         }},
        {"an infinite optional temperature",
         [&] {
             auto r = pulse;
             r.systemWatts = infinity;
             return r.encode();
         }},
        {"a percentage that is not a number in the memory record",
         [&] {
             auto r = ram;
             r.usedPercent = nan;
             return r.encode();
         }},
        {"a nested offload fraction beyond the double range",
         [&] {
             auto r = ram;
             // The bad number sits one level down: the failure of the nested offload record has to
             // carry up to the memory record.
             r.offloadProgress->fractionCompleted = -infinity;
             return r.encode();
         }},
        {"an infinite signal level",
         [&] {
             auto r = VaelMixerLiveStatus::decode(mixerFixture);
             // make() raises a negative level to 0 but sets no upper limit, so infinity passes
             // through it and has to be caught when writing.
             r.channels[0] = VaelMixerAudioAppItem::make({"c", "b", "a", true, false, 1, float(infinity)});
             return r.encode();
         }},
        {"a tile progress that is not a number, set after building",
         [&] {
             auto t = tile;
             // Assigned after make(), because make() would have turned NaN into 0 and the tile
             // would then be written.
             t.progress = nan;
             return t.encode();
         }},
        {"a title that is not UTF-8",
         [&] {
             auto t = tile;
             // The bytes 0xFF and 0xFE occur nowhere in UTF-8, so this title cannot become valid
             // JSON text.
             t.titleEN = "\xff\xfe";
             return t.encode();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.encode());
    }
    // The unspoiled tile does encode, which shows that the tile refusals above come from the
    // changed field.
    EXPECT_TRUE(tile.encode());
}

TEST(SuiteTelemetryRecords, BuildingKeepsFieldsInRangeWhileDecodingKeepsWhatTheFileHolds) {
    // Offload progress.
    const auto offload = [](std::int64_t steps, double fraction) {
        // Fields not named here keep their defaults, so each check depends on the two values
        // passed in.
        return VaelRAMOffloadLiveProgress::make({.totalSteps = steps, .fractionCompleted = fraction});
    };
    EXPECT_EQ(offload(0, 0).totalSteps, 1);
    EXPECT_EQ(offload(-5, 0).totalSteps, 1);
    EXPECT_EQ(offload(4, 0).totalSteps, 4);
    EXPECT_EQ(offload(4, 1.2).fractionCompleted, 1);
    EXPECT_EQ(offload(4, -0.1).fractionCompleted, 0);
    EXPECT_EQ(offload(4, nan).fractionCompleted, 0);
    // The same fields that make() would bring to 1 and 1 come back as 0 and 1.5. Code that reads a
    // record from text therefore cannot assume the ranges that make() guarantees.
    const auto read = VaelRAMOffloadLiveProgress::decode(
        with(with(offloadFixture, "totalSteps", "0"), "fractionCompleted", "1.5"));
    EXPECT_EQ(read.totalSteps, 0);
    EXPECT_EQ(read.fractionCompleted, 1.5);
    auto reordered = read;
    // Equality takes the order of the names into account, not just which names are there.
    std::swap(reordered.frozenAppNames[0], reordered.frozenAppNames[1]);
    EXPECT_NE(reordered, read);

    // Mixer channel and master volume.
    const auto channel = [](double volume, float rms) {
        return VaelMixerAudioAppItem::make({"c", "b", "a", true, false, volume, rms});
    };
    EXPECT_EQ(channel(2.5, 0).volume, 2);
    EXPECT_EQ(channel(-0.3, 0).volume, 0);
    // NaN becomes the upper limit for a channel's volume, here 2, and for the master volume below,
    // where it is 1. For an offload fraction or a music volume it becomes 0. Rewriting a clamp can
    // easily change this side of it.
    EXPECT_EQ(channel(nan, 0).volume, 2);
    EXPECT_EQ(channel(1, -1).rmsLevel, 0);
    EXPECT_EQ(channel(1, float(nan)).rmsLevel, 0);
    // A channel's level has a lower limit of 0 and is kept at 3, unlike its volume, which stops at
    // 2.
    EXPECT_EQ(channel(1, 3).rmsLevel, 3);
    EXPECT_EQ(VaelMixerLiveStatus::make({.masterVolume = 1.5}).masterVolume, 1);
    EXPECT_EQ(VaelMixerLiveStatus::make({.masterVolume = nan}).masterVolume, 1);
    EXPECT_EQ(VaelMixerLiveStatus::make({.masterVolume = -2}).masterVolume, 0);
    EXPECT_EQ(VaelMixerLiveStatus::decode(with(mixerFixture, "masterVolume", "1.5")).masterVolume, 1.5);

    // Music.
    const auto music = VaelMusicLiveStatus::make({.elapsedSeconds = -3, .durationSeconds = nan, .volume = 1.4});
    EXPECT_EQ(music.elapsedSeconds, 0);
    EXPECT_EQ(music.durationSeconds, 0);
    EXPECT_EQ(music.volume, 1);
    EXPECT_EQ(VaelMusicLiveStatus::make({.volume = nan}).volume, 0);
    EXPECT_EQ(VaelMusicLiveStatus::decode(with(musicFixture, "volume", "-4")).volume, -4);

    // Rectangles.
    const auto rect = VaelScreenRect::make({5, 6, -10, nan});
    // The position is left as given; the width of -10 and the NaN height both become 0. The extra
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(rect, (VaelScreenRect{5, 6, 0, 0}));
    const auto decodedTask = VaelTaskLiveStatus::decode(
        R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":1,"miniPanelFrame":{"x":1,"y":2,"width":-30,"height":4}})");
    // The task record clamps its own numbers while decoding but leaves a nested frame as read, so
    // the width stays -30 and nsRect() passes it on unchanged.
    EXPECT_EQ(decodedTask.miniPanelFrame->width, -30);
    EXPECT_EQ(decodedTask.miniPanelFrame->nsRect(), (VaelRect{1, 2, -30, 4}));
}

TEST(SuiteTelemetryRecords, FocusAndTaskRecordsFillMissingKeysWithDefaultsAndKeepPresentValuesInRange) {
    // The timestamp and sender are the two keys these records insist on; the cases below add one
    // more key to this text at a time.
    const std::string header = R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":9})";
    // Only the header: every default.
    const auto focus = VaelFocusLiveStatus::decode(header);
    // A default-constructed record has to match what decoding fills in. The literal values checked
    // afterwards fix the defaults themselves, so changing both sides together still fails.
    VaelFocusLiveStatus expected;
    expected.timestamp = at;
    expected.senderPID = 9;
    EXPECT_EQ(focus, expected);
    EXPECT_EQ(focus.sessionModeRaw, "pomodoro25");
    EXPECT_EQ(focus.remainingSeconds, 1500);
    EXPECT_EQ(focus.totalSeconds, 1500);
    EXPECT_FALSE(focus.activeTaskID);
    EXPECT_EQ(focus.progress(), 0);
    const auto task = VaelTaskLiveStatus::decode(header);
    EXPECT_EQ(task.dailyCapacityMinutes, 360);
    EXPECT_EQ(task.nextBestTaskMinutes, 25);
    EXPECT_FALSE(task.miniPanelFrame);

    // A case that expects nothing does not decode.
    struct FocusCase {
        const char* what;
        std::string key, value;  // the value as JSON text
        // nullptr makes an empty function, which the loop compares with nullptr to tell whether
        // the text should decode.
        std::function<bool(const VaelFocusLiveStatus&)> expect;
    } focusCases[] = {
        {"a present total of 0 becomes 1, not the default", "totalSeconds", "0",
         [](const auto& f) { return f.totalSeconds == 1; }},
        {"null takes the default", "totalSeconds", "null", [](const auto& f) { return f.totalSeconds == 1500; }},
        {"negative remaining time", "remainingSeconds", "-5", [](const auto& f) { return f.remainingSeconds == 0; }},
        {"a score above 100", "focusScorePercent", "140", [](const auto& f) { return f.focusScorePercent == 100; }},
        {"a negative score", "focusScorePercent", "-3", [](const auto& f) { return f.focusScorePercent == 0; }},
        {"an empty mode stays empty", "sessionModeRaw", R"("")", [](const auto& f) { return f.sessionModeRaw.empty(); }},
        {"negative productive time", "todayProductiveSeconds", "-1.5",
         [](const auto& f) { return f.todayProductiveSeconds == 0; }},
        {"remaining time as text", "remainingSeconds", R"("300")", nullptr},
        {"a flag as a number", "isRunning", "1", nullptr},
    };
    for (const auto& c : focusCases) {
        SCOPED_TRACE(c.what);
        const auto record = decoded<VaelFocusLiveStatus>(with(header, c.key, c.value));
        // Stops the test on a mismatch, so an empty function is never called with a record that
        // should have been refused.
        ASSERT_EQ(record.has_value(), c.expect != nullptr);
        if (record) {
            EXPECT_TRUE(c.expect(*record));
        }
    }
    // The lower limits differ by field: a capacity of 10 minutes becomes 30, a next task of 2
    // minutes becomes 5, and -1 overdue tasks become 0. A frame may be null, but one that is
    // present needs all its keys; a missing height refuses the whole record.
    struct TaskCase {
        const char* what;
        std::string key, value;
        std::function<bool(const VaelTaskLiveStatus&)> expect;
    } taskCases[] = {
        {"a low capacity", "dailyCapacityMinutes", "10", [](const auto& t) { return t.dailyCapacityMinutes == 30; }},
        {"a short next task", "nextBestTaskMinutes", "2", [](const auto& t) { return t.nextBestTaskMinutes == 5; }},
        {"negative overdue tasks", "overdueCount", "-1", [](const auto& t) { return t.overdueCount == 0; }},
        {"a null frame", "miniPanelFrame", "null", [](const auto& t) { return !t.miniPanelFrame; }},
        {"a whole frame", "studioWindowFrame", rectFixture,
         [](const auto& t) { return t.studioWindowFrame == VaelScreenRect{10, -20, 300, 200}; }},
        {"a frame without its height", "miniPanelFrame", R"({"x":1,"y":2,"width":3})", nullptr},
        {"a frame of the wrong kind", "miniPanelFrame", "[1,2,3,4]", nullptr},
        {"a count as text", "openTodayCount", R"("3")", nullptr},
    };
    for (const auto& c : taskCases) {
        SCOPED_TRACE(c.what);
        const auto record = decoded<VaelTaskLiveStatus>(with(header, c.key, c.value));
        ASSERT_EQ(record.has_value(), c.expect != nullptr);
        if (record) {
            EXPECT_TRUE(c.expect(*record));
        }
    }

    // The header stays required; building clamps as decoding does.
    EXPECT_FALSE(decoded<VaelFocusLiveStatus>(R"({"senderPID":9})"));
    // For the sender a null is refused like a missing key, whereas for the fields with defaults it
    // selects the default.
    EXPECT_FALSE(decoded<VaelTaskLiveStatus>(R"({"timestamp":"2026-01-31T09:15:00Z","senderPID":null})"));
    EXPECT_EQ(VaelFocusLiveStatus::make({.totalSeconds = 0}).totalSeconds, 1);
    EXPECT_EQ(VaelTaskLiveStatus::make({.plannedMinutesToday = -9}).plannedMinutesToday, 0);
    // Round trips keep every field.
    auto full = VaelTaskLiveStatus::decode(with(header, "miniPanelFrame", rectFixture));
    full.nextBestTaskTitle = "Write report";
    expectRoundTrip(full);
    auto timer = focus;
    timer.activeProjectName = "Launch";
    timer.todayProductiveSeconds = 1234.5;
    expectRoundTrip(timer);
}

TEST(SuiteTelemetryRecords, DerivedValues) {
    // Memory: RAM disks make an expansion but stay out of both sums, which stop at the limit.
    VaelRAMLiveStatus ram;
    // Sizes alone make no expansion: with 5 and 7 bytes recorded but no disk counted as mounted,
    // the answer is still false.
    ram.diskPoolVirtualBytes = 5;
    ram.sparseDiskActualBytes = 7;
    EXPECT_FALSE(ram.hasVirtualDiskExpansion());
    ram.mountedRAMDiskCount = 1;
    ram.ramDiskTotalBytes = 1000;
    EXPECT_TRUE(ram.hasVirtualDiskExpansion());
    EXPECT_EQ(ram.totalVirtualPoolCapacityBytes(), 5);
    EXPECT_EQ(ram.totalVirtualDiskActualBytes(), 7);
    // Adding the 5 bytes of the disk pool to the largest 64-bit number would overflow, which is
    // undefined for signed integers, so the sum has to stop at the maximum.
    ram.sparseDiskVirtualBytes = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ram.totalVirtualPoolCapacityBytes(), std::numeric_limits<std::int64_t>::max());

    // Headline temperature: processor, then system-on-chip, then graphics.
    VaelPulseLiveStatus pulse;
    EXPECT_FALSE(pulse.headlineTempCelsius());
    // The readings are added from the lowest rank to the highest, so each new one must displace
    // the one before: 48, then 51, then 60.
    pulse.gpuTempCelsius = 48;
    EXPECT_EQ(pulse.headlineTempCelsius(), 48);
    pulse.socTempCelsius = 51;
    EXPECT_EQ(pulse.headlineTempCelsius(), 51);
    pulse.cpuTempCelsius = 60;
    EXPECT_EQ(pulse.headlineTempCelsius(), 60);

    // Mixer counts.
    VaelMixerLiveStatus mixer;
    EXPECT_EQ(mixer.activePlayingCount(), 0);
    EXPECT_EQ(mixer.mutedCount(), 0);
    // Channel 2 is playing but muted, so it counts as muted and not as active. Channel 3 is muted
    // and silent and still counts as muted, which gives 1 active and 2 muted.
    mixer.channels = {VaelMixerAudioAppItem::make({"1", "", "", true, false, 1, 0}),
                      VaelMixerAudioAppItem::make({"2", "", "", true, true, 1, 0}),
                      VaelMixerAudioAppItem::make({"3", "", "", false, true, 1, 0})};
    EXPECT_EQ(mixer.activePlayingCount(), 1);
    EXPECT_EQ(mixer.mutedCount(), 2);

    // Music and focus progress.
    const auto music = [](double elapsed, double duration) {
        // The record is filled in directly, without make(), so a negative or NaN time really
        // reaches progress().
        return VaelMusicLiveStatus{.elapsedSeconds = elapsed, .durationSeconds = duration}.progress();
    };
    // A duration of 0 gives 0 instead of a division by zero. With 120 seconds, 30 elapsed give
    // 0.25, and 150 would give 1.25 but stop at 1.
    EXPECT_EQ(music(30, 0), 0);
    EXPECT_EQ(music(30, 120), 0.25);
    EXPECT_EQ(music(150, 120), 1);
    EXPECT_EQ(music(-30, 120), 0);
    EXPECT_EQ(music(30, nan), 0);
    const auto focus = [](std::int64_t remaining, std::int64_t total) {
        return VaelFocusLiveStatus{.remainingSeconds = remaining, .totalSeconds = total}.progress();
    };
    // Progress is the part already used up: (1500 - 300) / 1500 = 0.8. With 2000 seconds left of
    // 1500 the result would be negative and is held at 0.
    EXPECT_DOUBLE_EQ(focus(300, 1500), 0.8);
    EXPECT_EQ(focus(0, 1500), 1);
    EXPECT_EQ(focus(2000, 1500), 0);
    // A session with no length and nothing remaining counts as finished, unlike music without a
    // duration, which counts as not started.
    EXPECT_EQ(focus(0, 0), 1);
}

TEST(SuiteLiveTile, BuildingClampsProgressAndFallsBackToTheCatalogueSymbol) {
    const auto tile = [](std::optional<double> progress, std::optional<std::string> symbol) {
        return VaelLiveActivityTile::make(VaelSuiteApp::vaelBackup, at, self, "Backing up", "Yedekleniyor",
                                          "1.20 GB", "Documents", progress, std::move(symbol), Tone::active, 70);
    };
    EXPECT_EQ(tile(-0.3, std::nullopt).progress, 0);
    EXPECT_EQ(tile(1.7, std::nullopt).progress, 1);
    EXPECT_EQ(tile(nan, std::nullopt).progress, 0);
    EXPECT_EQ(tile(0.25, std::nullopt).progress, 0.25);
    // A tile without progress stays without it; turning the absent value into 0 would claim that
    // work has begun.
    EXPECT_FALSE(tile(std::nullopt, std::nullopt).progress);
    EXPECT_EQ(tile(std::nullopt, std::nullopt).symbolName, symbolName(VaelSuiteApp::vaelBackup));
    EXPECT_EQ(tile(std::nullopt, "").symbolName, "");
    EXPECT_EQ(tile(std::nullopt, "bolt.fill").symbolName, "bolt.fill");

    // Written: the eleven keys, absent ones left out; read back equal.
    auto full = tile(0.5, std::nullopt);
    // Compares the whole text, so the order of the keys is part of the check. The process id
    // differs from run to run and is therefore put in at run time.
    EXPECT_EQ(*full.encode(),
              R"({"app":"VaelBackup","timestamp":"2026-01-31T09:15:00Z","senderPID":)" + std::to_string(self) +
                  R"(,"titleEN":"Backing up","titleTR":"Yedekleniyor","primaryMetric":"1.20 GB",)"
                  R"("secondaryMetric":"Documents","progress":0.5,"symbolName":")" +
                  std::string(symbolName(VaelSuiteApp::vaelBackup)) + R"(","tone":"active","priority":70})");
    expectRoundTrip(full);
    auto bare = tile(std::nullopt, std::nullopt);
    bare.secondaryMetric.reset();
    EXPECT_EQ(bare.encode()->find("progress"), std::string::npos);
    EXPECT_EQ(bare.encode()->find("secondaryMetric"), std::string::npos);
    expectRoundTrip(bare);

    // Identity and equality.
    auto other = full;
    // id() is the application's name alone, so a tile keeps its identity when its contents change,
    // while equality does notice the new priority. Two tiles of one application share an id.
    other.priority = 71;
    EXPECT_NE(other, full);
    EXPECT_EQ(other.id(), full.id());
    EXPECT_EQ(full.id(), "VaelBackup");
}

TEST(SuiteLiveTile, DecodingNeedsKnownApplicationsAndTonesAndAppliesNoClamp) {
    // The fixture comes from encode() itself, so this test also depends on writing. The Turkish
    // title takes letters outside ASCII through both directions.
    const std::string fixture = *VaelLiveActivityTile::make(VaelSuiteApp::vaelMusic, at, 5, "Playing", "Çalıyor",
                                                            "2:01", "Song", 0.3, "music.note", Tone::success, 10)
                                     .encode();
    expectEveryKeyChecked<VaelLiveActivityTile>(fixture, {"secondaryMetric", "progress"});
    // Names of applications and tones are matched exactly, capitals included. A priority of 1e19
    // lies above the signed 64-bit limit of about 9.22e18.
    struct Case {
        const char* what;
        std::string key, value;
        bool decodes;
    } cases[] = {
        {"progress beyond 1 is kept", "progress", "3.5", true},
        {"every tone", "tone", R"("danger")", true},
        {"a tone in capitals", "tone", R"("Active")", false},
        {"an unknown tone", "tone", R"("info")", false},
        {"an application in lower case", "app", R"("vaelmusic")", false},
        {"an unknown application", "app", R"("VaelToaster")", false},
        {"a priority beyond 64 bits", "priority", "1e19", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tile = decoded<VaelLiveActivityTile>(with(fixture, c.key, c.value));
        EXPECT_EQ(tile.has_value(), c.decodes);
    }
    // make() would have turned 3.5 into 1, so a reader of decoded tiles has to be ready for
    // progress outside 0 to 1.
    EXPECT_EQ(VaelLiveActivityTile::decode(with(fixture, "progress", "3.5")).progress, 3.5);
    EXPECT_EQ(rawValue(Tone::warning), "warning");
    EXPECT_EQ(liveTileToneFromRawValue("neutral"), Tone::neutral);
}

TEST(SuiteTelemetryRecords, FreshnessNeedsTheWindowAndALivePublisher) {
    // A fixed reference time keeps the age limits exact, whatever the real clock says.
    const Date now = at;
    const auto tile = [&](Date when, std::int32_t pid) {
        return VaelLiveActivityTile::make(VaelSuiteApp::vaelBackup, when, pid, "", "", "", std::nullopt,
                                          std::nullopt, std::nullopt, Tone::neutral, 0);
    };
    const std::int32_t ended = test::endedProcess();
    // A signed 64-bit count of nanoseconds since 1970 reaches from 1677 to 2262, so both dates fit
    // near its ends. They lie about 583 years apart, though, and such a count can hold a
    // difference of roughly 292 years.
    const Date early = *IsoDate::parseSeconds("1678-01-02T00:00:00Z");
    const Date late = *IsoDate::parseSeconds("2261-01-01T00:00:00Z");
    // The window applies in both directions and includes its limit: 20 s old and 20 s ahead are
    // fresh, 21 s old and 30 s ahead are not. Process ids of 0 and below need a refusal of their
    // own, because kill() takes them as process groups, and 0 means the caller's own group, which
    // exists.
    struct Case {
        const char* what;
        Date when, reference;
        std::int32_t pid;
        double window;
        bool fresh;
    } cases[] = {
        {"exactly the window old", now - 20s, now, self, 20, true},
        {"a second older", now - 21s, now, self, 20, false},
        {"30 s ahead", now + 30s, now, self, 20, false},
        {"the window ahead", now + 20s, now, self, 20, true},
        {"process id 0", now, now, 0, 20, false},
        {"a negative process id", now, now, -4, 20, false},
        {"a process that has ended", now, now, ended, 20, false},
        {"a window that is not a number", now, now, self, nan, false},
        {"an endless window", now - 100000h, now, self, infinity, true},
        // Dates centuries apart overflow the clock's tick count when subtracted.
        {"dates six centuries apart", late, early, self, 60, false},
        {"dates six centuries apart, the other way", early, late, self, 60, false},
        {"dates six centuries apart in an endless window", early, late, self, infinity, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Date reference = c.reference;
        EXPECT_EQ(tile(c.when, c.pid).isFresh(reference, c.window), c.fresh);
        // The same cases run through a status record as well, so the tile and the record must
        // follow one rule.
        VaelKillLiveStatus kill;
        kill.timestamp = c.when;
        kill.senderPID = c.pid;
        EXPECT_EQ(kill.isFresh(reference, c.window), c.fresh);
    }
}

TEST(SuiteTelemetryRecords, APublisherOfAnotherUserCountsAsAlive) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    // Seen from the unprivileged user, this (root) process refuses signal 0 with EPERM.
    const std::int32_t rootProcess = self;
    // Checks the premise first: without a real EPERM, the expectation below would prove nothing
    // about publishers of another user. errno is read in the child straight after the call that
    // sets it.
    const auto refused = asNobody([&] { return ::kill(rootProcess, 0) != 0 && errno == EPERM; });
    ASSERT_TRUE(refused.has_value()) << "could not become nobody";
    ASSERT_TRUE(*refused);
    // Used both as the timestamp and as the reference, so the age is 0 and the outcome rests on
    // the process check alone.
    const Date now = Clock::system().nowSeconds();
    // Compared as an optional, so a child that could not drop its rights gives nullopt and fails
    // here instead of passing as an answer.
    EXPECT_EQ(asNobody([&] {
                  VaelMusicLiveStatus music;
                  music.timestamp = now;
                  music.senderPID = rootProcess;
                  return music.isFresh(now, 10) && VaelTelemetryFreshness::isFresh(now, rootProcess, now, 10);
              }),
              true);
    const std::int32_t ended = test::endedProcess();
    // For a process that no longer exists kill() fails with ESRCH, not EPERM. A check that took
    // any failed signal for a living publisher would pass the case above and fail this one.
    EXPECT_EQ(asNobody([&] { return VaelTelemetryFreshness::isFresh(now, ended, now, 10); }), false);
}

}  // namespace
}  // namespace vael
