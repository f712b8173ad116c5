/*
 * Checks BackupConfigStore, which keeps plans, history and settings as JSON files in one folder,
 * by writing through it and then looking at what is really on disk. Most tests share a fixture
 * that puts a store into a nested folder under a test home; they save, damage or replace a file by
 * hand, and read again through the same store or a second one on that folder. Damage must read as
 * empty and be set aside by the next write, while a failed write must leave the old file. Locking
 * is tried with forked processes and with nested updates. Secrets go to a keychain backend that is
 * swapped for an in-memory one where needed, and the login autostart entry is checked as text.
 */
#include "VaelBackupCore/Config/BackupConfigStore.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/TestSupport.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a finished run whose start lies n seconds after a fixed instant, so a larger n means a
// newer run. The id is random: two calls with the same n give different records, so a test that
// compares a record later has to hold on to the one it appended.
BackupRunHistoryRecord historyRecord(int n, const Uuid& plan = Uuid()) {
    BackupRunHistoryRecord r;
    r.id = Uuid::random();
    r.planID = plan;
    r.planName = "Plan " + std::to_string(n);
    // Whole seconds on purpose: a time loses its fraction on the way through a plans file, and
    // records are compared for equality with what is loaded again.
    r.startedAt = *IsoDate::parseSeconds("2026-04-01T00:00:00Z") + std::chrono::seconds(n);
    r.finishedAt = r.startedAt + 1s;
    r.status = BackupRunStatus::succeeded;
    r.totalFiles = n;
    r.summaryMessage = "run " + std::to_string(n);
    return r;
}

// Decodes an empty JSON object, so whatever the decoder fills in for missing fields is what the
// plan holds, including a new id per call. Two plans with the same name are therefore still
// different plans.
BackupPlan namedPlan(const std::string& name) {
    BackupPlan p = BackupPlan::fromJson(Json::object());
    p.name = name;
    return p;
}

// Matches by prefix, since what follows ".corrupt-" depends on the time and on names already
// taken: "plans.json.corrupt-20260601T120000Z" is found for "plans.json". Directory order is
// unspecified, so callers compare counts or a single entry. The folder must exist, or the iterator
// throws.
std::vector<fs::path> corruptCopies(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(e.path());
    return out;
}

// Looks the logger up by name instead of asking a store for it, so it is of use for stores built
// without a logger of their own. Only the "storage" category at error level counts. Pass a
// fragment specific enough to tell one failure from another.
bool loggedError(const std::string& fragment) {
    for (const auto& e : VaelAppLogger::shared("VaelBackup")->recentEntries(200, VaelLogLevel::error))
        if (e.category == "storage" && e.message.find(fragment) != std::string::npos) return true;
    return false;
}

class ConfigStoreTest : public ::testing::Test {
protected:
    // Must stay the first member: the initialisers of folder and store below use it, and members
    // are built in the order they are declared.
    test::TestHome home;
    // Two levels that do not exist yet, so the first write has to create the parent as well.
    fs::path folder = home.home() / "cfg" / "nested";
    BackupConfigStore store{folder};
};

TEST_F(ConfigStoreTest, LocationsAndNothingCreatedOnReading) {
    EXPECT_EQ(store.baseDirectory(), folder);
    EXPECT_EQ(store.plansFileURL(), folder / "plans.json");
    EXPECT_EQ(store.historyFileURL(), folder / "history.json");
    EXPECT_EQ(store.settingsFileURL(), folder / "settings.json");
    EXPECT_EQ(store.demoRootURL(), folder / "DemoSandbox");
    // A store built without a folder goes to the data home, here the one of the test home.
    EXPECT_EQ(BackupConfigStore().baseDirectory(), home.dataHome() / "VaelBackup");
    // Despite its name the function gives a desktop autostart entry under the config home, not a
    // property list.
    EXPECT_EQ(BackupConfigStore::launchAgentPlistURL(),
              home.configHome() / "autostart" / "com.zantheron.vaelbackup.launcher.desktop");

    EXPECT_TRUE(store.loadPlans().empty());
    EXPECT_TRUE(store.loadHistory().empty());
    EXPECT_EQ(store.loadSettings(), BackupAppSettings{});
    // Looks at the outer folder, so that creating even part of the path while reading would be
    // noticed.
    EXPECT_FALSE(fs::exists(home.home() / "cfg"));
}

TEST_F(ConfigStoreTest, SavedFilesReadBackAndAreSortedPrettyJson) {
    auto a = namedPlan("B first");
    // With 999 ms added, the time must read back as 00:00:00: the fraction is cut off, and
    // rounding to 00:00:01 would fail.
    a.createdAt = *IsoDate::parseSeconds("2026-01-01T00:00:00Z") + 999ms;
    const std::vector<BackupPlan> plans{a, namedPlan("A second")};
    store.savePlans(plans);
    EXPECT_TRUE(fs::is_directory(folder));
    // The folder is open to its owner alone (mode 0700), with no rights for group or others.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    auto loaded = store.loadPlans();
    ASSERT_EQ(loaded.size(), 2u);
    // "B first" stays ahead of "A second": the list keeps the order it was saved in and is not
    // sorted by name.
    EXPECT_EQ(loaded[0].name, "B first");
    EXPECT_EQ(loaded[0].createdAt, *IsoDate::parseSeconds("2026-01-01T00:00:00Z"));
    EXPECT_EQ(loaded[1], plans[1]);
    const std::string text = test::readTextFile(store.plansFileURL());
    // Parsing the file and encoding it again must give the same bytes, which ties the file to the
    // exact layout of encodePretty without spelling that layout out here.
    EXPECT_EQ(json::encodePretty(json::parse(text)), text);

    BackupAppSettings s;
    s.closePolicy = ActiveBackupClosePolicy::cancelAndQuit;
    s.minimumFreeSpaceGB = 9;
    store.saveSettings(s);
    EXPECT_EQ(store.loadSettings(), s);
    // A store that has saved nothing itself can know these settings only from the disk.
    EXPECT_EQ(BackupConfigStore(folder).loadSettings(), s);
}

TEST_F(ConfigStoreTest, AppendHistoryKeepsNewestFirstWithinTheLimit) {
    std::vector<BackupRunHistoryRecord> result;
    // Fills the history exactly to its limit with "Plan 0" to "Plan 199"; nothing has to be
    // dropped yet.
    for (int i = 0; i < 200; ++i) result = store.appendHistory(historyRecord(i), 200);
    ASSERT_EQ(result.size(), 200u);
    const auto newest = historyRecord(200);
    // The 201st record pushes one out, so the size stays 200 with the new record in front.
    result = store.appendHistory(newest, 200);
    ASSERT_EQ(result.size(), 200u);
    EXPECT_EQ(result.front(), newest);
    EXPECT_EQ(result.back().planName, "Plan 1");  // "Plan 0", the oldest, is gone
    EXPECT_EQ(store.loadHistory(), result);

    // The limit is a cap given with each call, not a stored setting: with 1000 allowed, the 200
    // records kept so far grow to 201.
    EXPECT_EQ(store.appendHistory(historyRecord(201), 1000).size(), 201u);
    // A limit of 0 drops the new record too and leaves an empty history on disk.
    EXPECT_TRUE(store.appendHistory(historyRecord(202), 0).empty());
    EXPECT_TRUE(store.loadHistory().empty());
    store.appendHistory(historyRecord(203), 200);
    store.clearHistory();
    EXPECT_TRUE(store.loadHistory().empty());
    // Clearing writes an empty history; it does not delete the file.
    EXPECT_TRUE(fs::exists(store.historyFileURL()));
}

TEST_F(ConfigStoreTest, DamagedFileReadsEmptyAndIsKeptBeforeBeingReplaced) {
    store.appendHistory(historyRecord(1), 200);
    store.appendHistory(historyRecord(2), 200);
    std::string text = test::readTextFile(store.historyFileURL());
    // The text stays valid JSON and only one status gets a value the decoder does not know. The 11
    // characters replaced are the nine letters and both quotes. One bad record among two is enough
    // to make the whole file count as damaged.
    const auto pos = text.find("\"succeeded\"");
    ASSERT_NE(pos, std::string::npos);
    text.replace(pos, 11, "\"exploded\"");
    test::writeTextFile(store.historyFileURL(), text);

    EXPECT_TRUE(store.loadHistory().empty());
    EXPECT_TRUE(corruptCopies(folder, "history.json").empty());  // reading alone moves nothing

    const auto fresh = store.appendHistory(historyRecord(3), 200);
    // The new history starts from nothing: the intact second record is not carried over, but it
    // survives in the copy.
    ASSERT_EQ(fresh.size(), 1u);
    const auto kept = corruptCopies(folder, "history.json");
    ASSERT_EQ(kept.size(), 1u);
    // The copy holds the damaged text byte for byte, so it can still be repaired by hand.
    EXPECT_EQ(test::readTextFile(kept[0]), text);
    // The log entry has to name the copy, as its name cannot be foreseen.
    EXPECT_TRUE(loggedError(kept[0].filename().string()));

    // The same for plans and settings, and a second damage in the same second gets its own name.
    for (int round = 0; round < 2; ++round) {
        // A number where a string belongs, 5 and then 6, so each round is new damage with bytes of
        // its own and calls for its own copy.
        test::writeTextFile(store.plansFileURL(), "[{\"name\": " + std::to_string(5 + round) + "}]");
        EXPECT_TRUE(store.loadPlans().empty());
        store.savePlans({namedPlan("new")});
    }
    EXPECT_EQ(corruptCopies(folder, "plans.json").size(), 2u);
    EXPECT_EQ(store.loadPlans().size(), 1u);

    test::writeTextFile(store.settingsFileURL(), "{\"closePolicy\": \"never\"}");
    EXPECT_EQ(store.loadSettings(), BackupAppSettings{});
    // The update starts from the defaults, because the damaged file gives nothing else, and its
    // write is what sets that file aside.
    const auto updated = store.updateSettings([](BackupAppSettings& s) { s.hideDockIcon = true; });
    EXPECT_TRUE(updated.hideDockIcon);
    EXPECT_EQ(corruptCopies(folder, "settings.json").size(), 1u);

    // A valid file is never set aside.
    store.savePlans({namedPlan("again")});
    EXPECT_EQ(corruptCopies(folder, "plans.json").size(), 2u);
}

TEST_F(ConfigStoreTest, ADamagedPlansFileIsReportedWithACopyAndThePlansItStillHolds) {
    EXPECT_EQ(store.readPlansFile().problem, std::nullopt);  // no file yet is no damage
    store.savePlans({namedPlan("Docs"), namedPlan("Photos")});
    const std::string whole = test::readTextFile(store.plansFileURL());
    // Half of the text is no complete JSON array any more. readPlansFile then reports a problem
    // and hands out no partial list; picking single plans out of damaged text is left to
    // readablePlans.
    const std::string half = whole.substr(0, whole.size() / 2);
    test::writeTextFile(store.plansFileURL(), half);

    const PlansFileReading reading = store.readPlansFile();
    EXPECT_TRUE(reading.problem.has_value());
    EXPECT_TRUE(reading.plans.empty());

    // The copy holds the bytes and the file stays; asking again gives the same copy.
    const fs::path copy = store.keepDamagedPlansCopy();
    EXPECT_EQ(test::readTextFile(copy), half);
    EXPECT_EQ(test::readTextFile(store.plansFileURL()), half);
    EXPECT_EQ(store.keepDamagedPlansCopy(), copy);
    // Replacing the file later sets nothing aside twice.
    store.savePlans({namedPlan("New")});
    // savePlans has to recognise that the copy made above already holds these bytes, otherwise a
    // second one would appear here.
    EXPECT_EQ(corruptCopies(folder, "plans.json"), std::vector<fs::path>{copy});
}

// Whatever is in a file's place that is no regular file of at most maxFileBytes (a link, to an
// endless device above all, a pipe without a writer, a folder, a huge file) is not followed, not
// waited on and not read whole: it is a damaged file, said at once, and a write sets it aside as
// it is. A text over the bound is never written.
TEST_F(ConfigStoreTest, OnlyARegularFileOfBoundedSizeIsRead) {
    // Creates the folder and also supplies the good file for the link case: if the link were
    // followed, "Docs" would be loaded and the checks for an empty result would fail.
    store.savePlans({namedPlan("Docs")});
    const fs::path elsewhere = home.home() / "elsewhere.json";
    fs::copy_file(store.plansFileURL(), elsewhere);
    const std::string link = "a symbolic link, which is not followed here";
    const std::string other = "not a regular file";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> put;
        std::string problem;
    };
    // Each entry puts one kind of thing at a path that is free at that moment and names the
    // problem expected for it. Opening the pipe in the ordinary way would block for lack of a
    // writer, so a mistake there shows as a hanging test.
    const Case cases[] = {
        {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, link},
        {"a link to a good file", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }, link},
        {"a pipe without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, other},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, other},
        {"a file over the bound",
         [](const fs::path& p) {
             test::writeTextFile(p, "[");
             // Growing the file by its size alone, to one byte over the bound, avoids writing that
             // many bytes out.
             fs::resize_file(p, BackupConfigStore::maxFileBytes + 1);
         },
         "larger than such a file may be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& file : {store.plansFileURL(), store.historyFileURL(), store.settingsFileURL()}) {
            // The previous round left regular files here, and creating a link, pipe or folder
            // fails if the name is taken.
            fs::remove_all(file);
            c.put(file);
        }
        // The problem is the full path, a colon and the reason, so the message can be shown
        // without adding which file it concerns.
        EXPECT_EQ(store.readPlansFile().problem, store.plansFileURL().string() + ": " + c.problem);
        EXPECT_TRUE(store.loadPlans().empty());
        EXPECT_TRUE(store.loadHistory().empty());
        EXPECT_EQ(store.loadSettings(), BackupAppSettings{});
        EXPECT_TRUE(store.readablePlansInDamagedFile().empty());
        // Nothing was read, so there are no bytes to copy; the call throws instead of returning a
        // path to an empty copy.
        EXPECT_THROW(store.keepDamagedPlansCopy(), BackupError);

        // The first write to each file now has to move the odd thing away and put a regular file
        // in its place. The plain read checks before this point must not have done so.
        store.appendHistory(historyRecord(1), 200);
        store.updateSettings([](BackupAppSettings& settings) { settings.hideDockIcon = true; });
        store.savePlans({namedPlan("New")});
        EXPECT_EQ(store.loadHistory().size(), 1u);
        EXPECT_TRUE(store.loadSettings().hideDockIcon);
        EXPECT_EQ(store.loadPlans().size(), 1u);
        // symlink_status looks at the name itself. With a following call, a write that went
        // through the link would pass unnoticed.
        for (const fs::path& file : {store.plansFileURL(), store.historyFileURL(), store.settingsFileURL()})
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
    }
    // One plans copy per case, five in all, each set aside under a name of its own.
    EXPECT_EQ(corruptCopies(folder, "plans.json").size(), std::size(cases));
    // The file a link led to is left as it was.
    EXPECT_NE(test::readTextFile(elsewhere).find("\"Docs\""), std::string::npos);

    // The name alone is as long as the whole file may be, so the JSON around it takes the text
    // over the bound. The save must be refused with the plan of the last round still in place.
    EXPECT_THROW(store.savePlans({namedPlan(std::string(BackupConfigStore::maxFileBytes, 'x'))}), BackupError);
    ASSERT_EQ(store.loadPlans().size(), 1u);
    EXPECT_EQ(store.loadPlans().front().name, "New");
}

// readablePlans walks through an array and decodes its elements one by one, so a cut or a bad
// element costs that plan and not those already complete.
TEST(ConfigStoreReadablePlans, TakesEachWholePlanUpToTheDamage) {
    const Clock& clock = Clock::system();
    const auto plan = [](const std::string& name) { return namedPlan(name).toJson().dump(); };
    const std::string bad = R"({"name": 5})";
    // In the cut cases the text may end in mid-plan or lack just the closing bracket; "b" is
    // whole, so it counts. A text that does not begin with an array gives nothing, even if it
    // holds plans further in, as with the object around "plans".
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"[" + plan("Docs") + ", " + plan("Photos") + "]", {"Docs", "Photos"}},
        // Cut inside the second plan.
        {"[" + plan("Docs") + ", " + plan("Photos").substr(0, 40), {"Docs"}},
        // Braces, brackets and escaped quotes inside names are text, not structure.
        {"[" + plan("a } ] \\\" [ {") + ", " + plan("b"), {"a } ] \\\" [ {", "b"}},
        // A plan that does not decode on its own is left out; the ones after it count.
        {"[" + bad + ", " + plan("Later") + ", {\"na", {"Later"}},
        {"{\"plans\": [" + plan("Docs") + "]}", {}},
        {"", {}},
        {"not json [{}]", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const BackupPlan& p : BackupConfigStore::readablePlans(c.text, clock)) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.text;
    }
}

TEST_F(ConfigStoreTest, FailedWriteIsReportedAndLogged) {
    // A regular file where the folder should be: no folder, no write, for every user.
    test::writeTextFile(home.home() / "blocker", "x");
    // The store's folder lies below a regular file, so creating it fails whatever the user's
    // rights are.
    BackupConfigStore blocked(home.home() / "blocker" / "VaelBackup");
    try {
        blocked.savePlans({namedPlan("lost")});
        // Without this line a save that wrongly succeeds would skip the catch block and the test
        // would pass.
        ADD_FAILURE() << "the write should have failed";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::ioFailed);
        // Only the beginning is fixed, with the file's name in it; what follows is the cause and
        // may differ between systems.
        EXPECT_TRUE(e.detail().starts_with("Config write failed (plans.json): ")) << e.detail();
    }
    EXPECT_THROW(blocked.appendHistory(historyRecord(1), 200), BackupError);
    EXPECT_THROW(blocked.saveSettings(BackupAppSettings{}), BackupError);
    EXPECT_TRUE(loggedError("Config write failed (plans.json)"));
    EXPECT_TRUE(loggedError("Config write failed (history.json)"));
}

TEST_F(ConfigStoreTest, TextThatCannotBeReadBackIsNeverWritten) {
    store.savePlans({namedPlan("good")});
    const std::string before = test::readTextFile(store.plansFileURL());
    auto latin1 = namedPlan("latin-1 folder");
    // The byte E9 with nothing after it is an accented letter in Latin-1 but not valid UTF-8. Such
    // a path can exist on disk, yet JSON text cannot carry it, so the save has to refuse it before
    // touching the file.
    latin1.sourcePaths = {"/home/a/caf\xE9"};
    EXPECT_THROW(store.savePlans({latin1}), BackupError);
    EXPECT_EQ(test::readTextFile(store.plansFileURL()), before);
    EXPECT_EQ(store.loadPlans().size(), 1u);
}

TEST_F(ConfigStoreTest, FailedWriteKeepsTheOldFile) {
    store.savePlans({namedPlan("kept")});
    const std::string before = test::readTextFile(store.plansFileURL());
    {
        // The write fails part-way through, for root too.
        test::FileSizeLimit tiny(16);
        // The limit of 16 bytes is far less than a plan's text needs. The inner block ends the
        // limit again, so that the later save fails because of the folder's mode and not because
        // of this.
        EXPECT_THROW(store.savePlans({namedPlan("lost")}), BackupError);
    }
    EXPECT_EQ(test::readTextFile(store.plansFileURL()), before);
    if (::geteuid() == 0) return;  // root writes into read-only folders
    // Mode 0500 forbids creating or renaming entries in the folder, while plans.json itself stays
    // writable. The save must fail then, and not fall back to overwriting the file in place.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    EXPECT_THROW(store.savePlans({namedPlan("lost")}), BackupError);
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(test::readTextFile(store.plansFileURL()), before);
}

TEST_F(ConfigStoreTest, UpdatePlansKeepsAnotherStoresWrite) {
    // A second store on the same folder plays the other program; the two share nothing but the
    // files.
    BackupConfigStore other(folder);
    const auto kept = namedPlan("written by the other program");
    store.savePlans({namedPlan("mine")});
    other.updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(kept); });
    // The callback gets the list as it is on disk now, with the other store's plan in it. Working
    // from what this store saved last would write that plan away.
    const auto result = store.updatePlans([](std::vector<BackupPlan>& plans) { plans[0].name = "mine, renamed"; });
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].name, "mine, renamed");
    EXPECT_EQ(result[1], kept);
    EXPECT_EQ(store.loadPlans(), result);
}

TEST_F(ConfigStoreTest, PlanWithoutIdKeepsTheIdItWasGivenOnceWritten) {
    fs::create_directories(folder);
    test::writeTextFile(store.plansFileURL(), R"([{"name": "Imported by hand"}])");
    const Uuid firstRead = store.loadPlans().at(0).id;
    EXPECT_NE(store.loadPlans().at(0).id, firstRead);  // not yet written: a new id each time

    // An update that changes nothing still writes, and that is what makes the generated id
    // permanent.
    const auto written = store.updatePlans([](std::vector<BackupPlan>&) {});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(store.loadPlans().at(0).id, written[0].id);
    EXPECT_EQ(BackupConfigStore(folder).loadPlans().at(0).id, written[0].id);
    // A missing id is filled in and is not damage, so the hand-written file is not set aside.
    EXPECT_TRUE(corruptCopies(folder, "plans.json").empty());
}

TEST_F(ConfigStoreTest, TwoProcessesAppendingAtOnceLoseNothing) {
    constexpr int kPerProcess = 40;
    store.appendHistory(historyRecord(-1), 1000);  // the folder exists before the race starts
    // Drawn before the fork, so both processes know the two ids and the records can be told apart
    // afterwards.
    const Uuid childPlan = Uuid::random(), parentPlan = Uuid::random();

    // From here both processes append to the same file, each through its own store. With a limit
    // of 1000 nothing is trimmed, so any missing record must have been overwritten by the other
    // side.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        BackupConfigStore own(folder);
        for (int i = 0; i < kPerProcess; ++i) {
            try {
                own.appendHistory(historyRecord(i, childPlan), 1000);
            } catch (...) {
                // An exception must not leave the child's branch: it would unwind into the test
                // framework and run the rest of the test a second time. Failures are counted and
                // passed on through the exit status, and _exit skips the destructors, which belong
                // to the parent.
                ++failures;
            }
        }
        ::_exit(failures == 0 ? 0 : 1);
    }
    for (int i = 0; i < kPerProcess; ++i) store.appendHistory(historyRecord(i, parentPlan), 1000);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto history = store.loadHistory();
    // 40 records from each side and the one written before the fork: 81.
    EXPECT_EQ(history.size(), std::size_t(2 * kPerProcess + 1));
    std::set<Uuid> ids;
    int fromChild = 0, fromParent = 0;
    for (const auto& r : history) {
        ids.insert(r.id);
        fromChild += r.planID == childPlan;
        fromParent += r.planID == parentPlan;
    }
    // Also shows that the two processes drew different random ids after the fork, although the
    // child started as a copy of the parent.
    EXPECT_EQ(ids.size(), history.size());
    EXPECT_EQ(fromChild, kPerProcess);
    EXPECT_EQ(fromParent, kPerProcess);
}

// Runs the secret tests against a backend in memory, so they need no secret service. The backend
// is set for the whole process, which is why TearDown has to put the default back for the tests
// that follow.
class ConfigStoreSecretsTest : public ConfigStoreTest {
protected:
    void SetUp() override { VaelKeychainStore::setBackendForTesting(VaelKeychainStore::makeInMemoryBackend()); }
    void TearDown() override { VaelKeychainStore::setBackendForTesting(nullptr); }
};

TEST_F(ConfigStoreSecretsTest, FourAccountsPerPlanAndNeverInTheFiles) {
    const auto plan = namedPlan("Secret plan");
    const std::string id = plan.id.string();
    EXPECT_EQ(BackupConfigStore::vaultPassphraseAccount(plan.id), "vault-passphrase:" + id);
    EXPECT_EQ(BackupConfigStore::remoteSecretAccount(plan.id), "remote-secret:" + id);
    EXPECT_EQ(BackupConfigStore::secondaryRemoteSecretAccount(plan.id), "secondary-remote-secret:" + id);
    EXPECT_EQ(BackupConfigStore::recoveryKeyAccount(plan.id), "recovery-key:" + id);
    // The id goes into the account name in upper case however it was written. Items are looked up
    // by this exact string, so another format would no longer find secrets saved earlier.
    EXPECT_EQ(BackupConfigStore::vaultPassphraseAccount(*Uuid::parse("abcdef00-0000-4000-8000-00000000000a")),
              "vault-passphrase:ABCDEF00-0000-4000-8000-00000000000A");

    EXPECT_FALSE(store.hasStoredKeychainItem(BackupConfigStore::vaultPassphraseAccount(plan.id)));
    store.saveVaultPassphrase("pass-phrase-1", plan.id);
    store.saveRemoteSecret("remote-2", plan.id);
    store.saveSecondaryRemoteSecret("second-3", plan.id);
    store.saveRecoveryKey("RK-4", plan.id);
    EXPECT_EQ(store.loadVaultPassphrase(plan.id), "pass-phrase-1");
    EXPECT_EQ(store.loadRemoteSecret(plan.id), "remote-2");
    EXPECT_EQ(store.loadSecondaryRemoteSecret(plan.id), "second-3");
    EXPECT_EQ(store.loadRecoveryKey(plan.id), "RK-4");
    EXPECT_TRUE(store.hasStoredKeychainItem(BackupConfigStore::vaultPassphraseAccount(plan.id)));
    // Goes round the store to pin the service name and the account as they reach the keychain;
    // changing either would lose sight of stored secrets.
    EXPECT_EQ(VaelKeychainStore::load("com.zantheron.vaelbackup.secrets", "remote-secret:" + id), "remote-2");

    store.savePlans({plan});
    store.appendHistory(historyRecord(1, plan.id), 200);
    for (const auto& file : {store.plansFileURL(), store.historyFileURL()}) {
        const std::string text = test::readTextFile(file);
        for (const char* secret : {"pass-phrase-1", "remote-2", "second-3", "RK-4"})
            EXPECT_EQ(text.find(secret), std::string::npos) << file << " holds " << secret;
    }

    // A key not yet shown is marked beside the plans, never with the key in it, and read by another
    // store of the folder (the other program).
    const Uuid other = Uuid::random();
    store.markRecoveryKeyUnseen(plan.id);
    store.markRecoveryKeyUnseen(other);
    // Marking twice, and unmarking twice below, must be harmless, since either program may repeat
    // the step.
    store.markRecoveryKeyUnseen(other);
    BackupConfigStore second(store.baseDirectory());
    EXPECT_EQ(second.unseenRecoveryKeys(), (std::set<Uuid>{plan.id, other}));
    EXPECT_TRUE(second.isRecoveryKeyUnseen(plan.id));
    // The marker is an empty file named after the plan's id: its existence is the whole message.
    EXPECT_EQ(test::readTextFile(store.unseenRecoveryKeysFolderURL() / plan.id.string()), "");
    second.markRecoveryKeySeen(other);
    second.markRecoveryKeySeen(other);
    EXPECT_FALSE(store.isRecoveryKeyUnseen(other));

    store.deleteAllSecrets(plan.id);
    EXPECT_FALSE(store.loadVaultPassphrase(plan.id));
    EXPECT_FALSE(store.loadRemoteSecret(plan.id));
    EXPECT_FALSE(store.loadSecondaryRemoteSecret(plan.id));
    EXPECT_FALSE(store.loadRecoveryKey(plan.id));
    // Deleting a plan's secrets takes its marker along, as there is no key left to show.
    EXPECT_TRUE(store.unseenRecoveryKeys().empty());
    store.deleteAllSecrets(plan.id);  // nothing left: still quiet
}

TEST_F(ConfigStoreTest, SecretsInTheRealSecretService) {
    VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
    (void)keyring;
    // A null backend selects the default one, which is the real service here.
    VaelKeychainStore::setBackendForTesting(nullptr);
    // A random id keeps these accounts apart from whatever the keyring already holds. The items
    // live outside the test home, so deleteAllSecrets below is a clean-up as well as a check.
    const Uuid plan = Uuid::random();
    store.saveVaultPassphrase("correct horse", plan);
    store.saveVaultPassphrase("battery staple", plan);  // replaces in place
    EXPECT_EQ(store.loadVaultPassphrase(plan), "battery staple");
    EXPECT_TRUE(store.hasStoredKeychainItem(BackupConfigStore::vaultPassphraseAccount(plan)));
    EXPECT_FALSE(store.hasStoredKeychainItem(BackupConfigStore::recoveryKeyAccount(plan)));
    EXPECT_FALSE(store.loadRemoteSecret(plan));
    store.deleteAllSecrets(plan);
    EXPECT_FALSE(store.loadVaultPassphrase(plan));
    EXPECT_FALSE(store.hasStoredKeychainItem(BackupConfigStore::vaultPassphraseAccount(plan)));
}

TEST_F(ConfigStoreTest, LoginAutostartRunsTheInstalledDesktopProgram) {
    const fs::path bin = home.home() / "bin";
    fs::create_directories(bin);
    test::writeTextFile(bin / "VaelBackup", "#!/bin/sh\n");
    fs::permissions(bin / "VaelBackup", fs::perms::owner_all);
    // PATH holds nothing but this folder, so a program found by name can only be the script just
    // written, and the entry must carry its full path. The script was made executable because a
    // search of PATH looks for programs that can be run.
    test::ScopedEnv path("PATH", bin.string());
    BackupConfigStore::setLaunchAtLogin(true);
    const std::string entry = test::readTextFile(BackupConfigStore::launchAgentPlistURL());
    EXPECT_NE(entry.find("\nExec=" + (bin / "VaelBackup").string() + "\n"), std::string::npos) << entry;
}

TEST_F(ConfigStoreTest, LoginAutostartEntry) {
    const fs::path entry = BackupConfigStore::launchAgentPlistURL();
    BackupConfigStore::setLaunchAtLogin(false);  // nothing there: nothing happens
    EXPECT_FALSE(fs::exists(entry));

    struct Row {
        std::string program;
        std::string exec;
    };
    // Expected Exec lines under the desktop entry rules. A space calls for double quotes; "%"
    // starts a field code and is doubled; "$" and the quote get a backslash, which is doubled
    // again because the value is itself an escaped string. So a$b"c ends up in the file as
    // a\\$b\\"c.
    const Row rows[] = {
        {"/usr/bin/VaelBackup", "Exec=/usr/bin/VaelBackup\n"},
        {"/opt/Vael Backup/VaelBackup", "Exec=\"/opt/Vael Backup/VaelBackup\"\n"},
        {"/opt/100%/a$b\"c/VaelBackup", "Exec=\"/opt/100%%/a\\\\$b\\\\\"c/VaelBackup\"\n"},
    };
    for (const auto& r : rows) {
        BackupConfigStore::setLaunchAtLogin(true, r.program);
        const std::string first = test::readTextFile(entry);
        BackupConfigStore::setLaunchAtLogin(true, r.program);
        // Switching it on again gives the same bytes, so nothing is appended or added twice.
        EXPECT_EQ(test::readTextFile(entry), first);
        EXPECT_TRUE(first.starts_with("[Desktop Entry]\n")) << first;
        EXPECT_NE(first.find("\nType=Application\n"), std::string::npos);
        // The line break in front ties the match to the start of a line and the one at the end of
        // the row rules out anything after the command.
        EXPECT_NE(first.find("\n" + r.exec), std::string::npos) << first;
    }
    // One file after six calls: no temporary file stays behind, and a new program path replaces
    // the entry instead of adding another.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(entry.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);

    // A line break in the path would end the Exec line and let the rest be read as a line of its
    // own.
    BackupConfigStore::setLaunchAtLogin(true, std::string("/bad\npath"));  // refused, logged, old entry kept
    EXPECT_NE(test::readTextFile(entry).find(rows[2].exec), std::string::npos);

    BackupConfigStore::setLaunchAtLogin(false);
    EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace vael

namespace vael {
namespace {

// Four programs editing plans and settings at the same moment, each through the locked
// read-modify-write calls: not one of the 200 edits of either kind is lost.
TEST_F(ConfigStoreTest, FourProgramsEditingAtOnceKeepEveryEdit) {
    constexpr int kPrograms = 4, kEdits = 50;
    store.saveSettings(BackupAppSettings());  // the folder exists before the race starts
    // The pipe is a starting gate and no byte is ever sent through it. Each child blocks in read
    // until the last write end is closed, which gives all of them end of file at once. A child
    // therefore has to close its own copy of the write end first, or it would wait for itself.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < kPrograms; ++k) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            char byte;
            (void)::read(go[0], &byte, 1);
            int failures = 0;
            BackupConfigStore own(folder);
            for (int i = 0; i < kEdits; ++i) {
                try {
                    own.updatePlans([&](std::vector<BackupPlan>& plans) {
                        plans.push_back(namedPlan("program " + std::to_string(k) + " edit " + std::to_string(i)));
                    });
                    // Adding one to the stored number makes a lost update visible: two programs
                    // that both read 10 and both write 11 would leave the total one short.
                    own.updateSettings([](BackupAppSettings& s) { ++s.minimumFreeSpaceGB; });
                } catch (...) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    // All children must have ended before the files are read, or the counts below could be taken
    // too early.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::set<std::string> names;
    for (const auto& plan : store.loadPlans()) names.insert(plan.name);
    // The names are distinct by program and edit number, so 4 times 50 edits must give 200
    // different ones.
    EXPECT_EQ(names.size(), std::size_t(kPrograms * kEdits));
    EXPECT_EQ(store.loadSettings().minimumFreeSpaceGB, BackupAppSettings().minimumFreeSpaceGB + kPrograms * kEdits);
}

// A write started from inside an update would wait for the update's own lock: it fails at once,
// clearly, and the update writes nothing. Another folder is not affected.
TEST_F(ConfigStoreTest, AWriteFromInsideAnUpdateFailsClearly) {
    store.savePlans({namedPlan("kept")});
    // The same folder spelled differently; the check for a nested write must compare the place and
    // not the text of the path.
    BackupConfigStore sameFolder(folder / "." / "");
    BackupConfigStore otherFolder(home.home() / "elsewhere");
    const struct {
        const char* what;
        std::function<void()> write;
    } cases[] = {
        {"savePlans on the same store", [&] { store.savePlans({}); }},
        {"updatePlans on the same store", [&] { store.updatePlans([](auto& plans) { plans.clear(); }); }},
        {"appendHistory on the same store", [&] { store.appendHistory(historyRecord(1), 10); }},
        {"updateSettings on another store of the folder", [&] { sameFolder.updateSettings([](auto&) {}); }},
    };
    for (const auto& c : cases) {
        try {
            // The plan is added before the inner write throws. The exception passes through
            // updatePlans, so the changed list is dropped and the file keeps its one plan.
            store.updatePlans([&](std::vector<BackupPlan>& plans) {
                plans.push_back(namedPlan("never written"));
                c.write();
            });
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const std::logic_error& e) {
            // The error is a std::logic_error and not a BackupError, because a nested write is a
            // mistake in the calling code and no failure of the disk.
            EXPECT_NE(std::string(e.what()).find("inside an update"), std::string::npos) << e.what();
        }
        ASSERT_EQ(store.loadPlans().size(), 1u) << c.what;
        EXPECT_EQ(store.loadPlans()[0].name, "kept") << c.what;
        // The history is a different file from the plans, yet appending to it is refused as well:
        // the rule holds for the folder, not for the single file.
        EXPECT_TRUE(store.loadHistory().empty()) << c.what;
    }

    store.updateSettings([&](BackupAppSettings&) { otherFolder.savePlans({namedPlan("other")}); });
    EXPECT_EQ(otherFolder.loadPlans().size(), 1u);
    // The updates that failed above must have released the lock, or this one could not run.
    store.updatePlans([](std::vector<BackupPlan>& plans) { plans.push_back(namedPlan("after")); });
    EXPECT_EQ(store.loadPlans().size(), 2u);
}

// Files, secrets, the log and the time come through the seams the program passes in.
TEST_F(ConfigStoreTest, SeamsArePassedInNotReachedAsGlobals) {
    const auto secrets = VaelKeychainStore::makeInMemoryBackend();
    // Set as the process-wide backend to catch a leak: a store that ignored the backend it was
    // given would put the key here.
    const auto global = VaelKeychainStore::makeInMemoryBackend();
    VaelKeychainStore::setBackendForTesting(global);
    const auto logger = std::make_shared<VaelAppLogger>("ConfigStoreSeams", home.home() / "logs", 1 << 20, 2, nullptr);
    test::FaultInjectingFileSystem faulty;
    ManualClock clock(*IsoDate::parseSeconds("2026-06-01T12:00:00Z"));
    BackupConfigStore own(folder, {.fileSystem = &faulty, .secrets = secrets, .logger = logger, .clock = &clock});

    const Uuid plan = Uuid::random();
    own.saveRecoveryKey("VAEL-1234", plan);
    EXPECT_EQ(own.loadRecoveryKey(plan), "VAEL-1234");
    // Asks the given backend directly, so the key is shown to be stored there and not just
    // returned by the store.
    EXPECT_EQ(secrets->load(BackupConfigStore::keychainService, BackupConfigStore::recoveryKeyAccount(plan)),
              "VAEL-1234");
    EXPECT_FALSE(global->exists(BackupConfigStore::keychainService, BackupConfigStore::recoveryKeyAccount(plan)));
    VaelKeychainStore::setBackendForTesting(nullptr);

    own.savePlans({namedPlan("first")});
    // ENOSPC is the system's error for a full disk. Making the write call fail this way needs no
    // full disk and reaches the store through the file system it was handed.
    faulty.failNth(test::FaultInjectingFileSystem::Call::write, 1, ENOSPC);
    EXPECT_THROW(own.savePlans({namedPlan("second")}), BackupError);
    EXPECT_EQ(own.loadPlans().at(0).name, "first");
    const auto entries = logger->recentEntries(10, VaelLogLevel::error);
    ASSERT_FALSE(entries.empty());
    // The error arrives in the logger passed in, with the name of the file that could not be
    // written.
    EXPECT_NE(entries[0].message.find("plans.json"), std::string::npos) << entries[0].message;

    test::writeTextFile(own.plansFileURL(), "{ damaged");
    own.updatePlans([](std::vector<BackupPlan>& plans) { plans.push_back(namedPlan("fresh")); });
    // The copy's name comes from the manual clock, 2026-06-01T12:00:00Z, which is why it can be
    // given in full here; with the system clock it could not be known beforehand.
    EXPECT_TRUE(fs::exists(folder / "plans.json.corrupt-20260601T120000Z"));
    // The default creation time of a decoded plan follows the clock handed to the decoder too.
    EXPECT_EQ(BackupPlan::fromJson(Json::object(), clock).createdAt, clock.now());
}

}  // namespace
}  // namespace vael
