/*
 * Checks what a BeamProfileRepository holds in memory against what it leaves on disk, in a
 * temporary folder. A test usually writes a file by hand, opens a repository on it, saves, and
 * then compares the snapshot, the file's text and the names in the folder. Opening a second
 * repository on the same folder is the check that a save can be read back. Repositories opened in
 * one test share the fixture's file system, clock and logger, so an injected failure must be set
 * up just before the save it is meant to hit.
 */
#include "VaelBeamCore/Transfer/BeamProfileRepository.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// A profile file written by hand, in the file's own form; `edit` changes it before it is saved.
std::string profileFile(const std::function<void(Json&)>& edit = {}) {
    // Several values are chosen for the reading test: 20 workers lies above the limit of 8,
    // verifySHA256OnTransfer is left out, and the profile's id is in lower case while the bookmark
    // names the same id in upper case.
    Json file = Json::parse(R"({
      "profiles": [{
        "id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "Studio NAS", "kind": "sftp", "host": "nas.local",
        "port": 22, "username": "ana", "sftpAuthMethod": "sshKey", "initialRemotePath": "/srv",
        "endpointURL": "", "region": "", "bucket": "", "accessKeyID": "", "cloudflareAccountID": "",
        "usePathStyleAddressing": false }],
      "settings": {
        "parallelWorkers": 20, "lanPort": 53319, "lanPIN": "4821",
        "bookmarks": [{"id": "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", "label": "Photos",
                       "endpoint": {"remote": {"profileID": "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}, "path": "/srv/p"}]
      }
    })");
    // The edit works on the parsed tree, so a test can break one value while the rest stays valid.
    // An empty function tests false and leaves the file as it is.
    if (edit) edit(file);
    return file.dump();
}

class ProfileRepositoryTest : public ::testing::Test {
protected:
    // The options carry plain pointers to the fixture's file system and clock. Repositories are
    // locals of the test bodies, so they are gone before the members they point to.
    BeamProfileRepositoryOptions options() { return {logger_, &fileSystem_, &clock_}; }
    std::unique_ptr<BeamProfileRepository> open() {
        return std::make_unique<BeamProfileRepository>(dir_.path() / "VaelBeam", options());
    }
    fs::path file() const { return dir_.path() / "VaelBeam/profiles.json"; }
    void write(const std::string& text) {
        // A test writes its file before a repository is opened, so the folder may not exist yet.
        fs::create_directories(file().parent_path());
        test::writeTextFile(file(), text);
    }
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(file().parent_path())) names.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order; sorting lets the tests compare the whole list
        // of names.
        std::sort(names.begin(), names.end());
        return names;
    }
    bool logged(const std::string& part) const {
        // Looks for a part of a message in the 100 newest entries, from debug level up.
        for (const auto& entry : logger_->recentEntries(100, VaelLogLevel::debug))
            if (entry.message.find(part) != std::string::npos) return true;
        return false;
    }

    // Declared first because the logger's folder is built from it. The logs lie beside the
    // VaelBeam folder, not in it, so folderNames() does not see them.
    test::TempDir dir_;
    test::TestHome home_;
    test::FaultInjectingFileSystem fileSystem_;
    // The tests do not move this clock, which is why the name of a file set aside can be written
    // out in full as ending in 20260102T030405Z.
    ManualClock clock_{Clock::WallTime{std::chrono::seconds{1'767'323'045}}};  // 2026-01-02 03:04:05 UTC
    std::shared_ptr<VaelAppLogger> logger_ =
        std::make_shared<VaelAppLogger>("VaelBeamTests", dir_ / "logs", 1 << 20, 1, nullptr);
};

}  // namespace

TEST_F(ProfileRepositoryTest, WithoutAFileTheDefaultsStandAndTheFirstSaveWritesThem) {
    const auto repository = open();
    const auto snapshot = repository->currentSnapshot();
    EXPECT_TRUE(snapshot.profiles.empty());
    // Four digits without a leading zero: 1000 to 9999.
    EXPECT_TRUE(std::regex_match(snapshot.settings.lanPIN, std::regex("[1-9][0-9]{3}")));
    EXPECT_EQ(snapshot.settings.lanPort, 53318);
    EXPECT_FALSE(fs::exists(file()));  // opening writes nothing

    // Saving an empty profile list still writes the settings, so the PIN already shown in the
    // snapshot has to be the one in the file.
    repository->saveProfiles({});
    const auto written = Json::parse(test::readTextFile(file()));
    EXPECT_EQ(written.at("profiles"), Json::array());
    EXPECT_EQ(written.at("settings").at("lanPIN"), snapshot.settings.lanPIN);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so anything beyond owner read and write fails.
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // it holds the PIN
    EXPECT_EQ(open()->currentSnapshot(), snapshot);
}

TEST_F(ProfileRepositoryTest, TheDefaultFolderIsTheApplicationSupportFolder) {
    EXPECT_EQ(BeamProfileRepository::defaultDirectory(), home_.dataHome() / "VaelBeam");
    BeamProfileRepository repository;
    EXPECT_EQ(repository.fileURL(), home_.dataHome() / "VaelBeam/profiles.json");
    // Constructing the repository is enough to make the folder, while the file itself waits for a
    // save.
    EXPECT_TRUE(fs::is_directory(home_.dataHome() / "VaelBeam"));
}

TEST_F(ProfileRepositoryTest, AFileIsReadWithItsSettingsTolerantlyAndWrittenBackInItsOwnForm) {
    // A null key path has to read the same as one that is left out.
    write(profileFile([](Json& f) { f["profiles"][0]["privateKeyPath"] = nullptr; }));
    const auto repository = open();
    const auto snapshot = repository->currentSnapshot();
    ASSERT_EQ(snapshot.profiles.size(), 1u);
    EXPECT_EQ(snapshot.profiles[0].name, "Studio NAS");
    EXPECT_EQ(snapshot.profiles[0].privateKeyPath, std::nullopt);
    EXPECT_EQ(snapshot.settings.parallelWorkers, 8);  // clamped
    EXPECT_EQ(snapshot.settings.lanPort, 53319);
    EXPECT_EQ(snapshot.settings.lanPIN, "4821");
    EXPECT_TRUE(snapshot.settings.verifySHA256OnTransfer);  // missing: the default
    ASSERT_EQ(snapshot.settings.bookmarks.size(), 1u);
    // Equal although the file spells the two ids in different case: they are compared as UUIDs,
    // not as text.
    EXPECT_EQ(snapshot.settings.bookmarks[0].endpoint, PaneEndpoint::remote(snapshot.profiles[0].id));

    auto settings = snapshot.settings;
    settings.lanDeviceName = "Ana's desk";
    repository->saveSettings(settings);
    const std::string text = test::readTextFile(file());
    // Pretty, keys sorted at every level, "/" escaped, UUIDs in upper case, no absent key path.
    EXPECT_NE(text.find("\"id\" : \"6F9619FF-8B86-D011-B42D-00C04FC964FF\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"initialRemotePath\" : \"\\/srv\""), std::string::npos) << text;
    EXPECT_EQ(text.find("privateKeyPath"), std::string::npos);
    EXPECT_NE(text.find("\"parallelWorkers\" : 8"), std::string::npos);
    EXPECT_LT(text.find("\"bookmarks\""), text.find("\"lanDeviceName\""));
    EXPECT_LT(text.find("\"profiles\""), text.find("\"settings\""));
    EXPECT_EQ(open()->currentSnapshot().settings.lanDeviceName, "Ana's desk");
}

TEST_F(ProfileRepositoryTest, AFileThatDoesNotDecodeIsSetAsideBeforeTheFirstSave) {
    // Apart from the last two texts, each case breaks one thing in a file that otherwise decodes.
    // A lanPort of 70000 is refused, whereas a parallelWorkers of 20 is merely clamped to 8.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"settings missing", profileFile([](Json& f) { f.erase("settings"); })},
        {"profiles missing", profileFile([](Json& f) { f.erase("profiles"); })},
        {"port out of range", profileFile([](Json& f) { f["settings"]["lanPort"] = 70000; })},
        {"verification as a number", profileFile([](Json& f) { f["settings"]["verifySHA256OnTransfer"] = 1; })},
        {"profile without region", profileFile([](Json& f) { f["profiles"][0].erase("region"); })},
        {"unknown protocol", profileFile([](Json& f) { f["profiles"][0]["kind"] = "ftp"; })},
        {"profile that is no object", profileFile([](Json& f) { f["profiles"][0] = 7; })},
        {"endpoint with both cases",
         profileFile([](Json& f) { f["settings"]["bookmarks"][0]["endpoint"]["local"] = Json::object(); })},
        {"endpoint with neither", profileFile([](Json& f) { f["settings"]["bookmarks"][0]["endpoint"] = Json::object(); })},
        {"no JSON", "{\"profiles\": ["},
        {"a list", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock stands still, so each case would set its file aside under the same name; an
        // empty folder keeps the cases apart.
        fs::remove_all(file().parent_path());
        write(c.text);
        const auto repository = open();
        const auto snapshot = repository->currentSnapshot();
        EXPECT_TRUE(snapshot.profiles.empty());
        // One bad part discards the whole file. With "profiles" missing, the settings still say
        // 53319, yet the default 53318 is expected.
        EXPECT_EQ(snapshot.settings.lanPort, 53318);
        EXPECT_EQ(test::readTextFile(file()), c.text);  // untouched until a save

        repository->saveProfiles({});
        EXPECT_EQ(folderNames(), (std::vector<std::string>{"profiles.json", "profiles.json.unreadable-20260102T030405Z"}));
        EXPECT_EQ(test::readTextFile(file().parent_path() / "profiles.json.unreadable-20260102T030405Z"), c.text);
        EXPECT_EQ(Json::parse(test::readTextFile(file())).at("profiles"), Json::array());
        // Only the first save sets a file aside.
        repository->saveSettings(snapshot.settings);
        EXPECT_EQ(folderNames().size(), 2u);
    }
    EXPECT_TRUE(logged("cannot be read"));
    EXPECT_TRUE(logged("was kept as"));
}

TEST_F(ProfileRepositoryTest, AFailedWriteKeepsTheNewValuesInMemoryAndTheOldFileOnDisk) {
    write(profileFile());
    const auto repository = open();
    auto settings = repository->currentSnapshot().settings;
    settings.lanPIN = "9999";
    // Set up after opening and for a single write, so the first save fails and the later one goes
    // through.
    fileSystem_.failNth(test::FaultInjectingFileSystem::Call::write, 1, ENOSPC);
    repository->saveSettings(settings);  // no exception
    EXPECT_EQ(repository->currentSnapshot().settings.lanPIN, "9999");
    // A new repository knows only the disk, so it still sees 4821 while the first one already
    // answers 9999.
    EXPECT_EQ(open()->currentSnapshot().settings.lanPIN, "4821");
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"profiles.json"}));  // no temporary file left
    EXPECT_TRUE(logged("cannot be written"));

    repository->saveProfiles({});  // the next save writes both halves
    EXPECT_EQ(open()->currentSnapshot().settings.lanPIN, "9999");
}

TEST_F(ProfileRepositoryTest, AnUnreadableFileThatCannotBeSetAsideIsNotOverwritten) {
    write("not json");
    const auto repository = open();
    // Setting the file aside is a rename. When that fails, the save has to stop there, or the only
    // copy of the unreadable text would be lost.
    fileSystem_.failNth(test::FaultInjectingFileSystem::Call::rename, 1, EIO);
    repository->saveProfiles({});
    EXPECT_EQ(test::readTextFile(file()), "not json");
    EXPECT_TRUE(logged("so it is not overwritten"));
    // The failed attempt must not count as done: this save has to try the rename again before it
    // writes.
    repository->saveProfiles({});  // the rename works now
    EXPECT_EQ(test::readTextFile(file().parent_path() / "profiles.json.unreadable-20260102T030405Z"), "not json");
}

TEST_F(ProfileRepositoryTest, ConcurrentSavesLeaveAFileEqualToTheSnapshot) {
    write(profileFile());
    const auto repository = open();
    const auto profile = repository->currentSnapshot().profiles.at(0);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                if (t % 2 == 0) {
                    // Saves a list of 0, 1 or 2 copies of the same profile, so the file's length
                    // keeps changing.
                    repository->saveProfiles(std::vector<ConnectionProfile>(std::size_t(i % 3), profile));
                } else {
                    // Reading, changing and saving is not one step, so one thread may overwrite
                    // another's PIN. The PINs run from 1100 to 1109 and from 1300 to 1309, which
                    // keeps them at four digits.
                    auto settings = repository->currentSnapshot().settings;
                    settings.lanPIN = std::to_string(1000 + t * 100 + i);
                    repository->saveSettings(settings);
                }
            }
        });
    // Destroying a jthread joins it, so every save has ended before the file is compared.
    threads.clear();
    // Which save comes last is left open. What counts is that the file and the memory agree on it.
    EXPECT_EQ(open()->currentSnapshot(), repository->currentSnapshot());
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"profiles.json"}));
}
