#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Identity/VaelAppIdentity.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"
#include "VaelKit/Suite/VaelSuitePresence.hpp"
#include "VaelKit/System/VaelSingleInstanceSocket.hpp"
#include "VaelKit/tests/SuiteTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::TestHome;

TEST(SuiteCatalogue, FollowsItsNamingRulesWithThisProgramLast) {
    const auto& all = allSuiteApps();
    ASSERT_EQ(all.size(), 49u);
    EXPECT_EQ(all.back(), VaelSuiteApp::vaelBackup);

    std::set<std::string> raws, symbols;
    int fromIdentities = 0;
    for (VaelSuiteApp app : all) {
        const std::string raw(rawValue(app));
        SCOPED_TRACE(raw);
        EXPECT_TRUE(raw.starts_with("Vael") && raw.size() > 4 && raw[4] >= 'A' && raw[4] <= 'Z');
        EXPECT_EQ(suiteAppFromRawValue(raw), app);
        EXPECT_EQ(bundleIdentifier(app), "com.zantheron." + text::asciiLowercased(raw));
        EXPECT_FALSE(symbolName(app).empty());
        raws.insert(raw);
        fromIdentities += appIdentityFromRawValue(text::asciiLowercased(raw)).has_value();
    }
    EXPECT_EQ(raws.size(), 49u);
    // The cases no suite Part names are the kit's own application identities; of the eight it
    // names, three are identities as well.
    EXPECT_EQ(fromIdentities, 41 + 3);

    struct Case {
        VaelSuiteApp app;
        const char* raw;
        const char* bundle;
        std::vector<std::string> cliNames;
    } cases[] = {
        {VaelSuiteApp::vaelBackup, "VaelBackup", "com.zantheron.vaelbackup", {"vaelbackup-cli", "vaelbackup"}},
        {VaelSuiteApp::vaelRAM, "VaelRAM", "com.zantheron.vaelram", {"vram", "vaelram-cli", "vaelram"}},
        {VaelSuiteApp::vaelDisk, "VaelDisk", "com.zantheron.vaeldisk", {"vaeldisk", "vaeldisk-cli"}},
        {VaelSuiteApp::vaelPulse, "VaelPulse", "com.zantheron.vaelpulse", {"vaelpulse-cli", "vaelpulse"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.app), c.raw);
        EXPECT_EQ(bundleIdentifier(c.app), c.bundle);
        EXPECT_EQ(cliBinaryNames(c.app), c.cliNames);
    }
    EXPECT_EQ(symbolName(VaelSuiteApp::vaelBackup), "externaldrive.badge.checkmark");
    for (const char* named : {"VaelRAM", "VaelPulse", "VaelKill", "VaelMixer", "VaelMusic", "VaelFocus", "VaelTask"})
        EXPECT_TRUE(suiteAppFromRawValue(named)) << named;
    for (const char* other : {"vaelbackup", "VAELBACKUP", "VaelBackup ", "Vaelbackup", ""})
        EXPECT_FALSE(suiteAppFromRawValue(other)) << other;
}

// A temporary home with two data folders after it, as XDG_DATA_DIRS lists them.
struct DataFolders {
    TestHome home;
    TempDir system{"vael-data-dirs"};
    test::ScopedEnv dirs{"XDG_DATA_DIRS",
                         (system.path() / "first").string() + ":relative:" + (system.path() / "second").string()};
};

TEST(SuiteCatalogue, AnApplicationIsInstalledByItsDesktopEntryTheUsersFolderFirst) {
    DataFolders data;
    const VaelSuiteApp app = VaelSuiteApp::vaelLedger;
    EXPECT_FALSE(isInstalled(app));
    EXPECT_FALSE(openInstalled(app, true));

    const auto second = test::installDesktopEntry(data.system.path() / "second", app, "true");
    EXPECT_EQ(installedURL(app), second);
    const auto first = test::installDesktopEntry(data.system.path() / "first", app, "true");
    EXPECT_EQ(installedURL(app), first);
    const auto user = test::installDesktopEntry(data.home.dataHome(), app, "true");
    EXPECT_EQ(installedURL(app), user);
    EXPECT_TRUE(isInstalled(app));
    EXPECT_FALSE(isInstalled(VaelSuiteApp::vaelMail));
}

TEST(SuiteCatalogue, LaunchStartsTheInstalledEntryWithoutAShellAndAskedToComeForward) {
    DataFolders data;
    const auto fifo = data.home.home() / "launches";
    const auto recorder = test::installLaunchRecorder(data.home.home() / "bin", fifo);
    auto launches = test::LineReader::fifo(fifo);
    const VaelSuiteApp app = VaelSuiteApp::vaelQuill;
    EXPECT_FALSE(launch(app));  // neither running nor installed

    // Quoting as the Desktop Entry rules have it; field codes go, "%%" is a percent sign, and
    // shell syntax is only text.
    test::installDesktopEntry(data.home.dataHome(), app,
                              "\"" + recorder.string() + "\" --open \"two words\" 100%% %U $HOME;true");
    ASSERT_TRUE(launch(app));
    std::vector<std::string> lines;
    for (auto line = launches.next(); line && *line != "end"; line = launches.next()) lines.push_back(*line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"arg=--open", "arg=two words", "arg=100%", "arg=$HOME;true", "activate=1"}));

    ASSERT_TRUE(openInstalled(app, false));
    lines.clear();
    for (auto line = launches.next(); line && *line != "end"; line = launches.next()) lines.push_back(*line);
    EXPECT_EQ(lines.back(), "activate=0");
}

TEST(SuiteCatalogue, ARunningApplicationIsFoundByItsBusNameIgnoringCaseAndAskedToComeForward) {
    VAEL_REQUIRE_PRIVATE_BUS();
    TestHome home;
    const VaelSuiteApp app = VaelSuiteApp::vaelAtlas;
    EXPECT_FALSE(isRunning(app));
    test::FakeSibling sibling("com.zantheron.VaelAtlas", app);
    ASSERT_TRUE(sibling.ready()) << sibling.errors();
    EXPECT_TRUE(isRunning(app));
    // Running, not installed: activated over the bus, nothing is started.
    EXPECT_TRUE(launch(app));
    EXPECT_EQ(sibling.next(), "activate");
}

TEST(SuiteCatalogue, OnlyTheApplicationItselfCountsAsRunningNeverAProcessNamedLikeIt) {
    TestHome home;
    const VaelSuiteApp app = VaelSuiteApp::vaelMusic;
    EXPECT_FALSE(isRunning(app));
    // Named like the application, by its executable or by the name it was started under, in any
    // letter case, as its own command-line tool is: not the application, which would never
    // answer a command sent to it, nor something launch() may claim to have brought up.
    fs::copy_file("/bin/sleep", home.home() / "VaelMusic");
    fs::create_symlink("/bin/sleep", home.home() / "vaelmusic");
    for (const char* startedAs : {"VaelMusic", "vaelmusic"}) {
        SCOPED_TRACE(startedAs);
        test::ChildLines process(home.home() / startedAs, {"30"});
        EXPECT_FALSE(isRunning(app));
        EXPECT_FALSE(launch(app));
    }

    // The installed program itself, running: it owns no bus name to be asked over, so launching
    // starts the installed program again, which hands the request to the running one.
    const auto program = home.home() / "prefix" / "bin" / "music-shell";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sh", program);
    const auto fifo = home.home() / "launches";
    const auto recorder = test::installLaunchRecorder(home.home() / "bin", fifo);
    test::installDesktopEntry(home.dataHome(), app, program.string() + " " + recorder.string());
    EXPECT_FALSE(isRunning(app));
    auto launches = test::LineReader::fifo(fifo);
    {
        // The trailing command keeps the shell itself running rather than replaced by sleep.
        test::ChildLines running(program, {"-c", "sleep 30; :"});
        EXPECT_TRUE(isRunning(app));
        EXPECT_TRUE(launch(app));
        EXPECT_EQ(launches.next(), "activate=1");
    }
    // The program launch() started is the installed one too, still on its way out after its last
    // line: once it has ended, nothing counts as running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isRunning(app) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(isRunning(app));
}

TEST(SuiteCatalogue, AProgramListeningOnItsSingleInstanceSocketRunsAndIsAskedToComeForward) {
    TestHome home;
    const VaelSuiteApp app = VaelSuiteApp::vaelNotes;
    EXPECT_FALSE(isRunning(app));
    const std::string socketPath = VaelSingleInstanceSocket::path(rawValue(app)).string();
    EXPECT_EQ(fs::path(socketPath).parent_path(), home.home() / "run");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    EXPECT_TRUE(isRunning(app));
    const int asked = ::accept(listener, nullptr, nullptr);  // the question itself, which sends nothing
    ASSERT_GE(asked, 0);
    char buffer[16] = {};
    EXPECT_EQ(::read(asked, buffer, sizeof buffer), 0);
    ::close(asked);

    // Not installed, yet running: asked over the socket.
    EXPECT_TRUE(launch(app));
    std::string request;
    for (int i = 0; i < 2; ++i) {  // once for the question, once for the request
        const int client = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(client, 0);
        for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) request.append(buffer, std::size_t(n));
        ::close(client);
    }
    EXPECT_EQ(request, VaelSingleInstanceSocket::reopenRequest);

    ::close(listener);
    fs::remove(socketPath);
    EXPECT_FALSE(isRunning(app));
}

TEST(SuiteCatalogue, TheToolIsTheFirstExecutableFileInSearchOrder) {
    DataFolders data;
    const VaelSuiteApp app = VaelSuiteApp::vaelBackup;
    const auto extra = data.home.home() / "extra";
    fs::create_directories(extra);
    test::writeTextFile(extra / "vaelbackup-cli", "not executable");
    fs::create_directories(extra / "vaelbackup-cli.d");
    const auto plain = test::installFakeTool(extra, "vaelbackup");
    fs::create_directories(data.home.home() / "folder-named-like-the-tool" / "vaelbackup-cli");

    // The installed program's folder and its prefix's libexec come after every extra folder.
    const auto prefix = data.home.home() / "prefix";
    test::installDesktopEntry(data.home.dataHome(), app, (prefix / "bin" / "VaelBackup").string() + " %u");
    const auto libexec = test::installFakeTool(prefix / "libexec" / "vaelbackup", "vaelbackup-cli");
    EXPECT_EQ(cliExecutableURL(app, {extra.string()}), plain);
    EXPECT_EQ(cliExecutableURL(app, {(data.home.home() / "folder-named-like-the-tool").string()}), libexec);
    const auto beside = test::installFakeTool(prefix / "bin", "vaelbackup");
    EXPECT_EQ(cliExecutableURL(app), beside);

    // ~/.local/bin only after the installed program's folders.
    const auto local = test::installFakeTool(data.home.home() / ".local" / "bin", "vaelbackup-cli");
    EXPECT_EQ(cliExecutableURL(app), beside);
    fs::remove(data.home.dataHome() / "applications" / "com.zantheron.vaelbackup.desktop");
    EXPECT_EQ(cliExecutableURL(app), local);

    // isCLIAvailable looks at no extra folder.
    const VaelSuiteApp sibling = VaelSuiteApp::vaelYield;
    const auto only = test::installFakeTool(extra, "vaelyield");
    EXPECT_EQ(cliExecutableURL(sibling, {extra.string()}), only);
    EXPECT_FALSE(isCLIAvailable(sibling));
    EXPECT_FALSE(cliExecutableURL(sibling));
}

TEST(SuitePresence, OwnsTheBundleIdentifierAndHandsActivateToTheMainExecutor) {
    VAEL_REQUIRE_PRIVATE_BUS();
    TestHome home;
    const VaelSuiteApp app = VaelSuiteApp::vaelGlyph;
    auto executor = std::make_shared<VaelQueueExecutor>();
    int activations = 0;
    std::thread::id ranOn;
    {
        VaelSuitePresence presence(
            app,
            [&] {
                ++activations;
                ranOn = std::this_thread::get_id();
            },
            nullptr, executor);
        ASSERT_TRUE(presence.ownsName());
        EXPECT_TRUE(isRunning(app));
        // A second program for the same application does not take the name over.
        VaelSuitePresence second(
            app, [] {}, platform::SessionBus::connect(), executor);
        EXPECT_FALSE(second.ownsName());

        // Asked from outside, as a desktop shell would.
        test::ChildLines call("/usr/bin/gdbus",
                              {"call", "--session", "--dest", bundleIdentifier(app), "--object-path",
                               "/com/zantheron/vaelglyph", "--method", "org.freedesktop.Application.Activate", "{}"});
        EXPECT_EQ(call.next(), "()");
        EXPECT_TRUE(executor->runUntil([&] { return activations == 1; }, 10s));
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    EXPECT_FALSE(isRunning(app));
}

TEST(SuitePresence, ALaunchAsksToComeForwardUnlessTheOpenerSaidOtherwise) {
    struct Case {
        std::optional<std::string> value;
        bool activate;
    } cases[] = {{std::nullopt, true}, {"1", true}, {"0", false}, {"", true}};
    for (const auto& c : cases) {
        test::ScopedEnv wish(kVaelSuiteActivationVariable, c.value);
        EXPECT_EQ(VaelSuitePresence::launchAsksForActivation(), c.activate) << c.value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace vael
