/*
 * Checks the lock resolver at three levels: the pure helpers that build lsof arguments and tidy
 * paths, the parser fed with hand-written lsof tables, and a live scan of a child process that
 * really holds a file. A temporary directory takes the place of /proc in the parser tests, so
 * their result does not depend on what runs on the machine. The live test must keep its order:
 * scan, release a record from that scan, then reap the child.
 */
#include "VaelDiskCore/Locks/VolumeLockResolver.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "testsupport/TestSupport.hpp"

extern char** environ;

using namespace vael;

TEST(DiskVolumeLocks, ArgumentsFollowThePathKind) {
    // With +f, lsof takes the path as a whole file system, and the "--" after it keeps the path
    // from being read as flags of +f. With +d it looks at a directory and its top level, without
    // descending.
    EXPECT_EQ(VolumeLockResolver::lsofArguments("/media/ann/Backup", true, true),
              (std::vector<std::string>{"-nP", "+f", "--", "/media/ann/Backup"}));
    EXPECT_EQ(VolumeLockResolver::lsofArguments("/media/ann/Backup/Photos", true, false),
              (std::vector<std::string>{"-nP", "+d", "/media/ann/Backup/Photos"}));
    EXPECT_EQ(VolumeLockResolver::lsofArguments("/media/ann/Backup/disk.img", false, false),
              (std::vector<std::string>{"-nP", "--", "/media/ann/Backup/disk.img"}));
    EXPECT_EQ(VolumeLockResolver::standardizePath("/media/ann/Backup/"), "/media/ann/Backup");
    // Dot segments go by text alone: "/./" vanishes and "x/.." cancels out, so the path need not
    // exist.
    EXPECT_EQ(VolumeLockResolver::standardizePath("/media/./ann/x/../Backup"), "/media/ann/Backup");
}

TEST(DiskVolumeLocks, ParsesDeduplicatesAndSorts) {
    const std::string output =
        "COMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
        "Preview     812 ann   12r   REG    1,18  1048576    2 /media/Backup/My  File.pdf\n"
        "Preview     812 ann   12r   REG    1,18  1048576    2 /media/Backup/My File.pdf\n"
        "  kernel_task 50 root  cwd  DIR  1,18  96  2 /media/Backup  \n"
        "Finder      77 ann   cwd    DIR    1,18       96    2 /media/Backup\n"
        "bash        90 ann   cwd    DIR    1,18       96    2 /media/Backup\n"
        "short       91 ann   cwd    DIR    1,18       96    2\n"
        "letters     9x ann   cwd    DIR    1,18       96    2 /x\n"
        "huge 99999999999 ann cwd    DIR    1,18       96    2 /x\n"
        "init        +1 root  cwd    DIR    1,18       96    2 /media/Backup\n";
    // An empty process directory: no pid has a stat file here, so the protection checks below rest
    // on pid and name alone.
    test::TempDir noProcesses("vael-proc");
    // Nine rows give five records. The Preview rows differ by one extra blank in the path; blanks
    // collapse, so they become one. Dropped are the row without a path, the pid "9x" and the pid
    // 99999999999, which exceeds 32 bits. "+1" is read as pid 1.
    const auto records = VolumeLockResolver::parseLsofOutput(output, "/media/Backup", noProcesses.path());
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.processName);
    // bash comes before Finder, which a byte comparison would reverse, and the two root rows
    // follow ann's, so the name alone does not decide the order. The indexes used below depend on
    // it.
    EXPECT_EQ(names, (std::vector<std::string>{"bash", "Finder", "Preview", "init", "kernel_task"}));
    const auto& preview = records[2];
    EXPECT_EQ(preview.pid, 812);
    EXPECT_EQ(preview.user, "ann");
    EXPECT_EQ(preview.fileDescriptor, "12r");
    EXPECT_EQ(preview.lockedPath, "/media/Backup/My File.pdf");
    EXPECT_EQ(preview.id(), "812-12r-/media/Backup/My File.pdf");
    EXPECT_TRUE(records[3].isProtectedSystemProcess(noProcesses.path()));  // pid 1
    EXPECT_TRUE(records[1].isSpotlightOrPreviewDaemon());
    EXPECT_EQ(VolumeLockProcess::decode(preview.encode()), preview);
}

TEST(DiskVolumeLocks, NeverOffersToEndTheSession) {
    test::TempDir proc("vael-proc");
    // A kernel thread carries PF_KTHREAD (0x200000) in the ninth field of its stat line.
    test::writeTextFile(proc / "700" / "stat", "700 (kworker/0:1-events) I 2 0 0 0 -1 69238880 0 0\n");
    // The name itself holds blanks and parentheses, so fields can be counted only after the last
    // closing one: S is the third and 4194560 (0x400100) the ninth, without the kernel-thread bit.
    // In 69238880, the value for pid 700, that bit is set.
    test::writeTextFile(proc / "701" / "stat", "701 (my (odd) tool) S 1 701 701 0 -1 4194560 0 0\n");
    struct Case { std::int32_t pid; const char* name; bool isProtected; };
    // lsof cuts command names to nine characters by default, so "gnome-she" must count like
    // "gnome-shell". The last rows show that sharing a beginning is not enough: "swayidle" is not
    // "sway". The test's own pid is protected under whatever name.
    const Case cases[] = {
        {1, "systemd", true},       {2, "kthreadd", true},      {700, "kworker/0", true},
        {901, "gnome-she", true},   {902, "gnome-shell", true}, {903, "kwin_wayl", true},
        {904, "kwin_x11", true},    {905, "plasmashe", true},   {906, "Xorg", true},
        {907, "Xwayland", true},    {908, "mutter", true},      {909, "weston", true},
        {910, "sway", true},        {911, "systemd", true},     {912, "dbus-daem", true},
        {913, "dbus-brok", true},   {914, "(sd-pam)", true},    {::getpid(), "anything", true},
        {701, "my (odd) tool", false}, {920, "bash", false},    {921, "nautilus", false},
        {922, "systemd-j", false},  {923, "swayidle", false},   {924, "gnome-tex", false},
    };
    for (const auto& c : cases) {
        const VolumeLockProcess holder{c.pid, c.name, "", "cwd", "/media/x", "ann"};
        EXPECT_EQ(holder.isProtectedSystemProcess(proc.path()), c.isProtected) << c.pid << " " << c.name;
    }

    // lsof's own processes, ended by the time the table is read, are no holders; a live one is.
    test::writeTextFile(proc / "800" / "stat", "800 (lsof) S 1 800 800 0 -1 0 0 0\n");
    // Pid 799 has no entry in the process directory and is dropped, while 800 has one and stays.
    // Pid 920 has none either but is kept, so the check applies to lsof rows only.
    const std::string output =
        "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n"
        "lsof    799 root cwd DIR 8,1 4096 2 /media/x\n"
        "lsof    800 root cwd DIR 8,1 4096 2 /media/x\n"
        "bash    920 ann  cwd DIR 8,1 4096 2 /media/x\n";
    std::vector<std::int32_t> pids;
    for (const auto& r : VolumeLockResolver::parseLsofOutput(output, "/media/x", proc.path())) pids.push_back(r.pid);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{920, 800}));
}

TEST(DiskVolumeLocks, ScanFindsARealChildHoldingAFileAndReleasesIt) {
    if (!VaelBinaryLocator::locate("lsof")) GTEST_SKIP() << "lsof is not installed";
    test::TempDir dir("vael-locks");
    const auto file = dir / "held file.txt";
    test::writeTextFile(file, "x");
    // The child holds the file open as its standard input for as long as it sleeps.
    const std::string script = "exec sleep 30 < \"$1\"";
    std::vector<std::string> argvStore{"/bin/sh", "-c", script, "sh", file.string()};
    // These pointers lead into argvStore, which must not change until the spawn call has returned;
    // the null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);

    const VolumeLockResolver resolver;
    std::vector<VolumeLockProcess> holders;
    // The child may not have opened the file yet, so the scan is repeated, with pauses that add up
    // to at most 30 seconds.
    for (int attempt = 0; attempt < 300 && holders.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // No "x" exists in the directory, so this finds the file only if the path is tidied before
        // it is looked up.
        holders = resolver.scanLocks((dir / "x" / ".." / "held file.txt").string());
    }
    ASSERT_FALSE(holders.empty());
    const auto it = std::find_if(holders.begin(), holders.end(), [&](const auto& h) { return h.pid == child; });
    ASSERT_NE(it, holders.end());
    EXPECT_EQ(it->lockedPath, file.string());
    EXPECT_EQ(it->executablePath, std::filesystem::canonical("/proc/" + std::to_string(child) + "/exe").string());

    // The directory scan sees the same holder; a holder whose identity no longer matches is not
    // signalled.
    EXPECT_FALSE(resolver.scanLocks(dir.path().string()).empty());
    auto impostor = *it;
    impostor.executablePath = "/usr/bin/other";
    // The refusal must leave the child running, or the genuine release after it would have nothing
    // to signal.
    EXPECT_FALSE(resolver.releaseProcess(impostor, false));
    EXPECT_TRUE(resolver.releaseProcess(*it, false));
    int status = 0;
    // Until it is reaped, the ended child keeps its pid, so the number cannot pass to another
    // process before this point.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(resolver.releaseProcess(child, false));  // reaped: no such process
}

TEST(DiskVolumeLocks, RefusalsAndEmptyScans) {
    const VolumeLockResolver resolver;
    // Refused even when forced. To kill(), pid 0 would mean the caller's whole process group.
    EXPECT_FALSE(resolver.releaseProcess(1, true));
    EXPECT_FALSE(resolver.releaseProcess(0, true));
    EXPECT_FALSE(resolver.releaseProcess(::getpid(), false));
    EXPECT_TRUE(resolver.scanLocks("/no/such/path/anywhere").empty());
    // An lsof that cannot be started gives an empty list, not an exception.
    EXPECT_TRUE(VolumeLockResolver("/no/such/lsof").scanLocks("/tmp").empty());
}
