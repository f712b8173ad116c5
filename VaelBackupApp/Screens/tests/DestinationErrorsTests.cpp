// A backup destination that cannot be written, as the studio window tells it: a folder the user may
// not write to and a folder on a read-only mount each say so, name the folder and what to do, in a
// failure toast that stays until it is dismissed. The superuser may write anywhere, so each case
// runs this program again in a child: as an unprivileged user, or in a mount namespace of its own
// that holds a read-only bind mount.

#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Screens/Plans/PlansTabView.hpp"
#include "VaelBackupApp/Screens/StudioToast.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "Platform/ChildProcess.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"

#include <QToolButton>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace vael;
using namespace vael::test;

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderVariable = "VAEL_DESTINATION_ERRORS_FOLDER";

// The studio window on the Plans tab, over one plan whose vault goes in `vault`.
struct StudioOverPlan {
    StudioFixture f;
    std::unique_ptr<MainStudioWindow> window;
    PlansWorkspaceView* plans = nullptr;

    explicit StudioOverPlan(const fs::path& vault) {
        BackupPlan plan = f.makePlan("Docs");
        plan.destination.localPath = vault.string();
        f.store->savePlans({plan});
        f.start();
        window = std::make_unique<MainStudioWindow>(*f.vm);
        plans = new PlansWorkspaceView(*f.vm);
        window->setTabScreen(BackupStudioTab::plans, plans);
        f.vm->setActiveTab(BackupStudioTab::plans);
        f.vm->selectPlan(plan);
        window->resize(1180, 760);
        window->show();
        settle(*window);
    }

    // Presses the plan's Test button and waits for the outcome.
    void testDestination() {
        plans->planDetailPane()->shown().test->click();
        EXPECT_TRUE(f.drain([&] { return f.vm->lastConnectionTestMessage().has_value(); }));
        settle(*window);
    }

    // Exports the run history into `file`, as the dashboard's export does.
    void exportHistoryTo(const fs::path& file) {
        f.dialogs->pathAnswers = {file.string()};
        f.vm->exportHistory(true);
        settle(*window);
    }

    // The failure the toast shows; it stays however long the user takes, until dismissed.
    std::string failureShown() {
        StudioToast* toast = window->toast();
        if (!toast->isVisible() || !toast->state() || !toast->state()->isError) return "no failure shown";
        const std::string message = toast->state()->message;
        f.clock.advance(std::chrono::minutes(10));
        f.executor->runPending();
        settle(*window);
        EXPECT_TRUE(toast->isVisible()) << "the failure went by itself";
        EXPECT_TRUE(toast->dismissButton()->isVisible());
        toast->dismissButton()->click();
        settle(*window);
        EXPECT_FALSE(toast->isVisible()) << "the failure stayed after it was dismissed";
        return message;
    }
};

// The folder the parent test prepared, in a child it started; nothing elsewhere.
std::optional<fs::path> childFolder() {
    const char* folder = std::getenv(kFolderVariable);
    if (!folder) return std::nullopt;
    return fs::path(folder);
}

// Runs `test` of this program through `launcher` and its arguments, with `folder` given to it.
int runChild(std::vector<std::string> launcher, const char* test, const fs::path& folder) {
    platform::ChildProcessSpec launch;
    launch.executable = launcher.front();
    launcher.erase(launcher.begin());
    launch.arguments = std::move(launcher);
    launch.arguments.push_back(fs::read_symlink("/proc/self/exe").string());
    launch.arguments.push_back(std::string("--gtest_filter=") + test);
    launch.environment = std::map<std::string, std::string>{{kFolderVariable, folder.string()}, {"HOME", "/tmp"}};
    launch.pipeOutput = false;
    auto child = platform::spawnChildProcess(launch);
    int status = 0;
    if (::waitpid(child.pid(), &status, 0) != child.pid()) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder `locked` is not the user's to write in; the vault was to go inside it.
void permissionRefused(const fs::path& folder) {
    const std::string locked = (folder / "locked").string();
    StudioOverPlan studio(folder / "locked" / "vault");
    studio.testDestination();
    EXPECT_EQ(studio.failureShown(), "No permission to write in the backup destination folder " + locked +
                                         ". Choose a folder your user can write to, or give your user write access "
                                         "to this one.");
    // What the file system itself refuses is said of the folder, not of a temporary file in it.
    studio.exportHistoryTo(folder / "locked" / "history.csv");
    EXPECT_EQ(studio.failureShown(), "No permission to write in the folder " + locked +
                                         ". Choose a folder your user can write to, or give your user write access "
                                         "to this one.");
}

// The folder `mounted` is a read-only bind mount of itself.
void readOnlyMount(const fs::path& folder) {
    const std::string mounted = (folder / "mounted").string();
    StudioOverPlan studio(folder / "mounted" / "vault");
    studio.testDestination();
    EXPECT_EQ(studio.failureShown(), "Backup destination is on a file system mounted read-only: " + mounted +
                                         "/vault. Remount it with write access, or choose another folder.");
    studio.exportHistoryTo(folder / "mounted" / "history.csv");
    EXPECT_EQ(
        studio.failureShown(),
        mounted + " is on a file system mounted read-only. Remount it with write access, or choose another folder.");
}

}  // namespace

TEST(DestinationErrorsChild, APermissionRefused) {
    const auto folder = childFolder();
    if (!folder) GTEST_SKIP() << "runs only as the child of DestinationErrors.AFolderTheUserMayNotWriteTo";
    permissionRefused(*folder);
}

TEST(DestinationErrorsChild, AReadOnlyMount) {
    const auto folder = childFolder();
    if (!folder) GTEST_SKIP() << "runs only as the child of DestinationErrors.AFolderOnAReadOnlyMount";
    const std::string target = (*folder / "mounted").string();
    if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        writeTextFile(*folder / "no-mount", "");
        GTEST_SKIP() << "no bind mount may be made here";
    }
    readOnlyMount(*folder);
}

TEST(DestinationErrors, AFolderTheUserMayNotWriteTo) {
    TempDir dir("vael-destination-errors");
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(dir / "locked");
    if (::geteuid() != 0) {
        fs::permissions(dir / "locked", fs::perms(0555));
        permissionRefused(dir.path());
        fs::permissions(dir / "locked", fs::perms(0755));
        return;
    }
    fs::permissions(dir / "locked", fs::perms(0755));
    EXPECT_EQ(runChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                       "DestinationErrorsChild.APermissionRefused", dir.path()),
              0);
}

TEST(DestinationErrors, AFolderOnAReadOnlyMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir dir("vael-destination-errors");
    fs::create_directory(dir / "mounted");
    EXPECT_EQ(runChild({"/usr/bin/unshare", "--mount", "--propagation", "private"},
                       "DestinationErrorsChild.AReadOnlyMount", dir.path()),
              0);
    if (fs::exists(dir / "no-mount")) GTEST_SKIP() << "no bind mount may be made here";
}
