/*
 * Tests the settings store and the login autostart entries through the files they leave in a
 * temporary home. Each test creates its TestHome first, because the paths are derived from it.
 * Settings are also read back through newly made objects, so the file has to carry them and not
 * one object's memory.
 */
#include "Platform/Autostart.hpp"
#include "Platform/UserDefaults.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace vael;
using platform::UserDefaults;

TEST(PlatformUserDefaults, PerProgramJsonFileUnderTheConfigFolder) {
    test::TestHome home;
    auto defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.file(), home.configHome() / "vael-defaults" / (platform::executableName() + ".json"));
    EXPECT_FALSE(defaults.string("k"));

    defaults.setString("k", "v/1");
    defaults.setBool("flag", true);
    defaults.setJSONValue("obj", R"({"a":[1,2]})");
    EXPECT_EQ(defaults.string("k"), "v/1");
    EXPECT_EQ(defaults.boolean("flag"), true);
    EXPECT_EQ(defaults.string("flag"), std::nullopt);  // wrong type reads as absent
    EXPECT_EQ(defaults.jsonValue("obj"), R"({"a":[1,2]})");
    // Unfinished JSON is refused with an exception, which keeps it out of the shared file.
    EXPECT_THROW(defaults.setJSONValue("bad", "{"), std::exception);

    // Another object on the same domain sees the change at once.
    EXPECT_EQ(UserDefaults::standard().string("k"), "v/1");
    defaults.remove("k");
    EXPECT_FALSE(UserDefaults::standard().string("k"));

    struct stat st {};
    ASSERT_EQ(::stat(defaults.file().c_str(), &st), 0);
    // Settings are readable and writable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Domains are separate files; a damaged file reads as empty and is replaced on write.
    auto other = UserDefaults::domain("other");
    EXPECT_FALSE(other.boolean("flag"));
    test::writeTextFile(other.file(), "not json");
    EXPECT_FALSE(other.string("x"));
    other.setString("x", "y");
    EXPECT_EQ(other.string("x"), "y");
}

// Four threads write 25 keys each to one file, and all 100 must be there at the end.
TEST(PlatformUserDefaults, ConcurrentWritersKeepEveryKey) {
    test::TestHome home;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread has its own object, so a lock inside one object would not help. Reading,
            // changing and writing the file must be one step across objects, or a writer would put
            // back an old copy and drop the others' keys.
            auto defaults = UserDefaults::domain("race");
            for (int i = 0; i < 25; ++i) defaults.setString("k" + std::to_string(t) + "-" + std::to_string(i), "v");
        });
    for (auto& th : threads) th.join();
    auto defaults = UserDefaults::domain("race");
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) EXPECT_EQ(defaults.string("k" + std::to_string(t) + "-" + std::to_string(i)), "v");
}

TEST(PlatformAutostart, WritesQuotedEntriesAndRejectsPathIDs) {
    test::TestHome home;
    const std::pair<const char*, const char*> quoting[] = {
        {"/usr/bin/vael", "/usr/bin/vael"},
        {"/opt/My App/vael", "\"/opt/My App/vael\""},
        {"50%", "50%%"},
        {"a\"b$c`d\\e", "\"a\\\"b\\$c\\`d\\\\e\""},
        {"", "\"\""},
    };
    for (const auto& [argument, expected] : quoting) EXPECT_EQ(platform::quoteExecArgument(argument), expected) << argument;

    platform::writeAutostartEntry("vael-test", {"Vael\nTest", {"/opt/My App/vael", "--quiet"}, "Starts at login"});
    const std::string text = test::readTextFile(platform::autostartFile("vael-test"));
    // Searching backwards from position 0 can match only at the start, so this checks the first
    // line.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("Name=Vael\\nTest\n"), std::string::npos);  // no line break can add keys
    EXPECT_NE(text.find("Exec=\"/opt/My App/vael\" --quiet\n"), std::string::npos) << text;
    EXPECT_TRUE(platform::isAutostartEntryEnabled("vael-test"));

    // The added key falls into the entry's own group and turns it off although the file still
    // exists.
    test::writeTextFile(platform::autostartFile("vael-test"), text + "X-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(platform::isAutostartEntryEnabled("vael-test"));
    test::writeTextFile(platform::autostartFile("vael-test"), text + "[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(platform::isAutostartEntryEnabled("vael-test"));  // other groups do not count

    EXPECT_TRUE(platform::removeAutostartEntry("vael-test"));
    // A missing file counts as not enabled and is no error.
    EXPECT_FALSE(platform::isAutostartEntryEnabled("vael-test"));
    // The ID becomes part of a file name, so an empty one, a parent reference or a slash is
    // refused.
    for (const char* bad : {"", "..", "../evil", "a/b"})
        EXPECT_THROW(platform::writeAutostartEntry(bad, {"x", {"/bin/true"}, std::nullopt}), std::invalid_argument) << bad;
}
