/*
 * Checks two kinds of outside input: command URLs and stored settings. A URL is reduced to its
 * host and query and becomes one command, or nothing when it is malformed or unknown. Settings go
 * through a defaults store in a test home, where save and load must agree and a blob that does not
 * decode in full gives the defaults. The settings steps share one store, so each load sees what
 * the step before it wrote.
 */
#include "VaelDiskCore/Commands/DiskURLCommand.hpp"
#include "VaelDiskCore/Settings/VaelDiskSettings.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include "testsupport/TestSupport.hpp"

using namespace vael;

TEST(DiskUrlCommand, ParsesCommandTable) {
    using C = DiskURLCommand;
    // Scheme, host and query key ignore case, but the value keeps its own. An empty host means
    // refresh. For the flasher, image wins over path. "path=" carries an empty string, while
    // "path" without a sign carries no value, and the two give different commands. Extra path
    // segments and fragments are ignored.
    const std::pair<const char*, std::optional<C>> cases[] = {
        {"VAELDISK://Locks?PATH=/Volumes/Data", C::inspectLocks("/Volumes/Data")},
        {"vaeldisk:", C::refresh()},
        {"vaeldisk://", C::refresh()},
        {"vaeldisk://drives", C::refresh()},
        {"vaeldisk://unlock", C::inspectLocks(std::nullopt)},
        {"vaeldisk://flash?image=a.iso&path=b.iso", C::openFlasher("a.iso")},
        {"vaeldisk://flasher?path=b.iso", C::openFlasher("b.iso")},
        {"vaeldisk://flash", C::openFlasher(std::nullopt)},
        {"vaeldisk://locks?path=", C::inspectLocks("")},
        {"vaeldisk://locks?path", C::inspectLocks(std::nullopt)},
        {"vaeldisk://benchmark?path=/media/My%20Disk", C::openBenchmark("/media/My Disk")},
        {"vaeldisk://speed/extra", C::openBenchmark(std::nullopt)},
        {"vaeldisk://eject-all?path=/x", C::ejectAll()},
        {"vaeldisk://EjectAll", C::ejectAll()},
        {"vaeldisk://vaults", C::openVaults()},
        {"vaeldisk://vault#frag", C::openVaults()},
        {"vaeldisk://format", std::nullopt},
        // The host without user information and port; a malformed escape refuses the URL.
        {"vaeldisk://me@locks:9?path=/x", C::inspectLocks("/x")},
        {"vaeldisk://%6Cocks?path=/x", C::inspectLocks("/x")},
        {"vaeldisk://lo%ZZcks", std::nullopt},
        {"vaelbackup://locks", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(C::parse(url), expected) << url;
}

TEST(DiskToolSettings, DefaultsClampingAndStrictLoading) {
    test::TestHome home;
    auto defaults = platform::UserDefaults::atFile(home.configHome() / "disk.json");
    EXPECT_EQ(VaelDiskSettings::load(defaults), (VaelDiskSettings{false, false, false, true, true, true, 256}));

    // The size is held to 32 through 4096, so 8 rises to the lower bound and 10000 drops to the
    // upper one.
    EXPECT_EQ(VaelDiskSettings::make(false, false, false, true, true, true, 8).defaultBenchmarkSizeMB, 32);
    EXPECT_EQ(VaelDiskSettings::make(false, false, false, true, true, true, 10000).defaultBenchmarkSizeMB, 4096);

    // Each flag is the opposite of its default, so a field lost in saving or loading would show up
    // as a difference.
    auto changed = VaelDiskSettings::make(true, true, true, false, false, false, 512);
    changed.defaultBenchmarkSizeMB = 8;  // assignment does not clamp, and neither does loading
    changed.save(defaults);
    EXPECT_EQ(VaelDiskSettings::load(defaults), changed);
    // Comparing the whole string also fixes the key order and spacing, not just the values.
    EXPECT_EQ(changed.encode(),
              R"({"hideDockIcon":true,"startInMenuBarOnly":true,"autoEjectBeforeSleep":true,"showInternalDisks":false,)"
              R"("showDiskImages":false,"warnOnNTFSReadOnly":false,"defaultBenchmarkSizeMB":8})");

    // A blob missing one key, or with a wrong type, loads as all defaults; extra keys are ignored.
    Json stored = json::parse(changed.encode());
    stored["extra"] = 1;
    defaults.setJSONValue(VaelDiskSettings::defaultsKey, stored.dump());
    EXPECT_EQ(VaelDiskSettings::load(defaults), changed);
    // The remaining keys are still valid, yet their values are dropped too: hideDockIcon was
    // stored as true and loads as false.
    stored.erase("warnOnNTFSReadOnly");
    defaults.setJSONValue(VaelDiskSettings::defaultsKey, stored.dump());
    EXPECT_EQ(VaelDiskSettings::load(defaults), VaelDiskSettings{});
    // This is valid JSON of the wrong kind, a bare string, and it must fall back to the defaults
    // without throwing.
    defaults.setJSONValue(VaelDiskSettings::defaultsKey, R"("not an object")");
    EXPECT_EQ(VaelDiskSettings::load(defaults), VaelDiskSettings{});
}
