/*
 * Pins how beam settings are read from JSON, where missing keys take defaults but wrong types fail
 * the whole read. It also covers the defaults that depend on the machine: a generated PIN, the
 * download folder taken from the user's directory file, and the host name taken from a
 * machine-info file. Tests that depend on home folders create a `TestHome` first, so that paths
 * are compared with its folders.
 */
#include "VaelBeamCore/Records/BeamSettings.hpp"
#include "VaelKit/Core/Json.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace vael;

namespace {

const std::vector<std::string> kDefaultPatterns{".DS_Store", ".git", "node_modules", "*.tmp"};

// `regex_match` has to match the entire string. The first digit is not 0, so the range is 1000 to
// 9999.
bool isFourDigitPIN(const std::string& pin) { return std::regex_match(pin, std::regex("[1-9][0-9]{3}")); }

}  // namespace

TEST(RecordsSettings, EmptyObjectReadsAsDefaults) {
    test::TestHome home;
    const auto s = Json::object().get<BeamSettings>();
    EXPECT_EQ(s.parallelWorkers, 4);
    EXPECT_TRUE(s.verifySHA256OnTransfer);
    EXPECT_EQ(s.lanPort, 53318);
    EXPECT_FALSE(s.lanRequirePIN);
    // The PIN is generated, so its shape is checked and not its value. The device name depends on
    // the machine, so below it merely has to be non-empty.
    EXPECT_TRUE(isFourDigitPIN(s.lanPIN)) << s.lanPIN;
    EXPECT_EQ(s.syncExcludedPatterns, kDefaultPatterns);
    EXPECT_TRUE(s.bookmarks.empty());
    EXPECT_FALSE(s.lanDeviceName.empty());
    EXPECT_EQ(s.lanDownloadDirectory, (home.home() / "Downloads").string() + "/VaelBeam");
}

TEST(RecordsSettings, ReadsPresentKeysClampsWorkersAndKeepsTheRestAsGiven) {
    test::TestHome home;
    struct Case {
        Json workers;
        std::int64_t expected;
    };
    for (const auto& c : std::vector<Case>{{0, 1}, {20, 8}, {-3, 1}, {6, 6}, {nullptr, 4}}) {
        // Workers are held within 1 to 8, so 20 becomes 8 and -3 becomes 1. Null is treated like a
        // missing key and gives the default 4.
        const auto s = Json{{"parallelWorkers", c.workers}}.get<BeamSettings>();
        EXPECT_EQ(s.parallelWorkers, c.expected) << c.workers.dump();
    }
    // The constructor applies the same limits as the JSON read.
    EXPECT_EQ(BeamSettings(0).parallelWorkers, 1);
    EXPECT_EQ(BeamSettings(99).parallelWorkers, 8);

    const auto s = Json::parse(R"({"lanPIN":"7","lanPort":0,"lanDeviceName":"","syncExcludedPatterns":[],
                                   "lanRequirePIN":true,"verifySHA256OnTransfer":false})")
                       .get<BeamSettings>();
    // Values present in the JSON are kept even when unusual: a one-digit PIN, port 0, an empty
    // name. An empty pattern list also stays empty, unlike the null one below, which brings the
    // defaults back.
    EXPECT_EQ(s.lanPIN, "7");
    EXPECT_EQ(s.lanPort, 0);
    EXPECT_EQ(s.lanDeviceName, "");
    EXPECT_TRUE(s.syncExcludedPatterns.empty());
    EXPECT_TRUE(s.lanRequirePIN);
    EXPECT_FALSE(s.verifySHA256OnTransfer);
    const auto nullPatterns = Json{{"syncExcludedPatterns", nullptr}}.get<BeamSettings>();
    EXPECT_EQ(nullPatterns.syncExcludedPatterns, kDefaultPatterns);
}

TEST(RecordsSettings, WrongTypesOrBadBookmarksFailTheWholeRead) {
    test::TestHome home;
    // 65536 is one above the highest port number. The two bookmark lists fail for a missing "path"
    // and for an endpoint without a case; one bad bookmark is not skipped but rejects the settings
    // as a whole.
    const char* bad[] = {
        R"({"lanPort":"53318"})",
        R"({"lanPort":65536})",
        R"({"parallelWorkers":"4"})",
        R"({"syncExcludedPatterns":[".git",3]})",
        R"({"bookmarks":[{"id":"0B6C3B1E-8E8A-4C57-9B8E-5B1F2D6A7C01","label":"Home","endpoint":{"local":{}}}]})",
        R"({"bookmarks":[{"id":"0B6C3B1E-8E8A-4C57-9B8E-5B1F2D6A7C01","label":"Home","endpoint":{},"path":"/"}]})",
        R"({"bookmarks":{}})",
    };
    for (const char* text : bad) EXPECT_THROW(Json::parse(text).get<BeamSettings>(), JsonDecodeError) << text;
}

TEST(RecordsSettings, RoundTripsAllNineKeysWithBookmarks) {
    test::TestHome home;
    BeamSettings s;
    s.bookmarks = {{Uuid::random(), "Photos", PaneEndpoint::local(), "/home/u/Photos"},
                   {Uuid::random(), "NAS", PaneEndpoint::remote(Uuid::random()), "/srv"}};
    const Json j = s;
    // Nine keys are written, so a new setting must raise this number.
    EXPECT_EQ(j.size(), 9u);
    EXPECT_EQ(j["bookmarks"][0]["endpoint"].dump(), R"({"local":{}})");
    EXPECT_EQ(j.get<BeamSettings>(), s);
}

TEST(RecordsSettings, PINsAreFourDigitsAndVary) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto pin = BeamSettings::makeLANPIN();
        ASSERT_TRUE(isFourDigitPIN(pin)) << pin;
        seen.insert(pin);
    }
    // With 200 even draws from 9000 possible PINs, about two repeats are expected. The bound of
    // 150 leaves ample room for chance while still catching a constant or barely varying
    // generator.
    EXPECT_GT(seen.size(), 150u);
}

TEST(RecordsSettings, DownloadFolderFollowsTheUserDirsFile) {
    test::TestHome home;
    const auto dirs = home.configHome() / "user-dirs.dirs";
    // The folder must exist before the loop writes the file into it.
    std::filesystem::create_directories(home.configHome());
    struct Case {
        std::string line;
        std::string expected;
    };
    // A leading $HOME is replaced by the home folder and an absolute path is used as it is. An
    // entry that is just "$HOME/", or no download entry at all, falls back to Downloads.
    // "VaelBeam" is appended in each case.
    const std::string h = home.home().string();
    for (const auto& c : std::vector<Case>{
             {"XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"", h + "/Telechargements/VaelBeam"},
             {"XDG_DOWNLOAD_DIR=\"/data/incoming\"", "/data/incoming/VaelBeam"},
             {"XDG_DOWNLOAD_DIR=\"$HOME/\"", h + "/Downloads/VaelBeam"},
             {"XDG_MUSIC_DIR=\"$HOME/Music\"", h + "/Downloads/VaelBeam"},
         }) {
        test::writeTextFile(dirs, "# written by xdg-user-dirs-update\n" + c.line + "\n");
        // The same file is rewritten for each case and the answer has to follow, so the result
        // must not be cached between calls.
        EXPECT_EQ(BeamSettings::defaultLANDownloadDirectory(), c.expected) << c.line;
    }
}

TEST(RecordsSettings, PrettyHostNameComesFromMachineInfo) {
    test::TempDir dir;
    const auto file = dir / "machine-info";
    struct Case {
        std::string content;
        std::optional<std::string> expected;
    };
    // The key may stand on any line. Surrounding quotes are removed and \" inside them becomes a
    // plain quote. A value of blanks counts as no name, as does a missing key or, after the loop,
    // a missing file.
    for (const auto& c : std::vector<Case>{
             {"PRETTY_HOSTNAME=\"Ada's Laptop\"\nICON_NAME=computer-laptop\n", "Ada's Laptop"},
             {"CHASSIS=desktop\nPRETTY_HOSTNAME=Studio\n", "Studio"},
             {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"\n", "say \"hi\""},
             {"PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
             {"ICON_NAME=computer\n", std::nullopt},
         }) {
        test::writeTextFile(file, c.content);
        EXPECT_EQ(BeamSettings::prettyHostName(file), c.expected) << c.content;
    }
    EXPECT_FALSE(BeamSettings::prettyHostName(dir / "missing"));
}
