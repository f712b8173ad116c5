/*
 * Runs the mirror engine against real temporary folders and checks both its report and what ends
 * up on disk. Most tests build a source tree, mirror it once, change the source or the mirror
 * behind the engine's back, run again and compare counts and folder snapshots. The clock and the
 * file cloner are passed in, so durations, folder dates and the choice between copy and clone are
 * under the test's control. Pruning and expiry of the safety net are also called directly, on run
 * folders made by hand. Tests about permissions run their body in a forked child under another
 * user when started as root, and the real clone test needs a btrfs mount and is skipped without
 * one.
 */
#include "Platform/FileClone.hpp"
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/Mirror/MirrorCloneEngine.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

namespace vael {
namespace {

namespace fs = std::filesystem;
namespace M = MirrorCloneEngine;
using test::readTextFile;
using test::writeTextFile;

// Held as a std::string because it is used both as a path component and in string concatenation,
// as in "nested/" + net + "/".
const std::string net{M::safetyNetFolderName};

// Writes nothing: every file takes the part-file copy, as on a file system without clones.
struct NoClones final : platform::FileCloner {
    bool cloneFile(const fs::path&, const fs::path&) const override { return false; }
};

// Stands in for a cloning file system: a "clone" is a copy with the source's mode and times.
struct FakeCloner final : platform::FileCloner {
    // Returns false when the source cannot be read or copied, the same answer NoClones gives. A
    // name is recorded after the copy has succeeded, so `cloned` lists completed clones and not
    // attempts.
    bool cloneFile(const fs::path& source, const fs::path& destination) const override {
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0) return false;
        try {
            // The mask 07777 keeps the set-id and sticky bits as well as the nine permission bits,
            // and the owner and group go along because a set-id bit means something only together
            // with them.
            platform::copyFileContents(platform::FileSystem::real(), source, destination, st.st_mode & 07777,
                                       {st.st_uid, st.st_gid});
        } catch (const std::exception&) {
            return false;
        }
        // Has to follow the copy, since writing the content moves the modification time. Left at
        // the current time, the copy would differ from its source and the next run would replace
        // it instead of skipping it.
        platform::setModificationTime(destination, st.st_mtim);
        // The lock covers the list alone, so clones called from several threads may copy side by
        // side. Both members are mutable because cloneFile is const in the interface.
        std::lock_guard lock(mutex);
        cloned.push_back(source.filename().string());
        return true;
    }
    mutable std::mutex mutex;
    mutable std::vector<std::string> cloned;
};

// The deletion guard is off here so that tests may remove large parts of a small tree without
// being blocked; the guard tests turn it on themselves. Git ignore rules are on, which the
// exclusion test depends on. Fields not set here keep the defaults of BackupPlan.
BackupPlan planFor(std::vector<std::string> sources) {
    BackupPlan plan;
    plan.name = "Mirror";
    plan.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    plan.sourcePaths = std::move(sources);
    plan.ransomwareGuardEnabled = false;
    plan.respectGitIgnore = true;
    return plan;
}

// A failed assertion leaves this helper but not the calling test, which goes on with the old time.
// `nanos` must lie between 0 and 999'999'999, as in any timespec, so callers with a negative
// offset have to borrow from the seconds first.
void setMtime(const fs::path& p, std::int64_t seconds, long nanos = 0) {
    ASSERT_TRUE(platform::setModificationTime(p, timespec{seconds, nanos})) << p;
}

// Uses lstat, so a link is described itself and not its target. When the path is missing the test
// is marked as failed and a zeroed struct comes back, so later comparisons of mode or time fail
// too.
struct stat statOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Every regular file and link below `root` with its content (links: "-> target").
std::map<std::string, std::string> snapshotOf(const fs::path& root) {
    // A folder is recorded under its path with a trailing slash and empty content, which makes
    // empty folders visible in a comparison. A missing root gives the same empty map as an empty
    // folder, so tests that must tell these apart ask fs::exists. FIFOs and other special files
    // are not recorded.
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(root).string();
        // Links must be tested first: is_regular_file and is_directory follow them, so a link to a
        // file would otherwise be recorded as that file's content. The iterator does not descend
        // into linked folders by default, which keeps their content out of the map.
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out[rel] = readTextFile(it->path());
        else if (it->is_directory()) out[rel + "/"] = "";
    }
    return out;
}

// The one run folder of the safety net.
fs::path onlyRunFolder(const fs::path& destination) {
    // Iterating throws when the safety net does not exist, so a test that expected something to be
    // archived also fails when nothing was. With several run folders the count is reported as a
    // failure and whichever comes first is returned.
    std::vector<fs::path> runs;
    for (const auto& e : fs::directory_iterator(destination / net)) runs.push_back(e.path());
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? fs::path{} : runs.front();
}

class MirrorTest : public ::testing::Test {
protected:
    // Four regular files of 5, 5, 7 and 6 bytes, 23 in all, are the basis of the counts in the
    // tests below; the link and the empty folder add nothing to them. `dst` is named but not
    // created, which lets the refusal tests check that it is still absent afterwards.
    void SetUp() override {
        src = dir / "Documents";
        dst = dir / "Mirror";
        writeTextFile(src / "a.txt", "alpha");
        writeTextFile(src / "sub/b.txt", "bravo");
        writeTextFile(src / "sub/deep/c.txt", "charlie");
        writeTextFile(src / ".hidden", "hidden");
        fs::create_directories(src / "empty");
        fs::create_symlink("a.txt", src / "link");
        ::chmod((src / "sub/b.txt").c_str(), 0640);
        // The odd nanoseconds show whether a copy carries the full time over or only whole
        // seconds.
        setMtime(src / "a.txt", 1'600'000'000, 123'456'789);
    }

    // Runs without a pause gate and with a default stop token, which can never be asked to stop.
    // Without a `progress` list the handler stays empty, so the engine is also exercised with
    // nobody listening.
    MirrorCloneReport run(const BackupPlan& plan, const platform::FileCloner& cloner,
                          std::vector<BackupProgressUpdate>* progress = nullptr) {
        BackupProgressHandler handler;
        if (progress) handler = [progress](const BackupProgressUpdate& u) { progress->push_back(u); };
        return M::runMirrorClone(plan, dst, nullptr, handler, {}, {&clock, &cloner});
    }

    test::TempDir dir{"vael-mirror"};
    fs::path src, dst;
    // Stands still unless a test advances it, so every run in between takes zero time and the
    // reported values come down to the engine's lower limits.
    ManualClock clock;
    NoClones noClones;
};

// The same expectations hold for both ways of writing a file; only the clone count differs, 0 or
// 4, one for each regular file. The second run uses the same plan and an untouched source, so it
// must skip all four files, report no progress and leave no safety net behind.
TEST_F(MirrorTest, FirstRunCopiesTheTreeAndAnUnchangedRunTouchesNothing) {
    FakeCloner fake;
    struct Case {
        const char* name;
        const platform::FileCloner* cloner;
        std::int64_t cloneHits;
    } cases[] = {{"copy", &noClones, 0}, {"clone", &fake, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the second case an empty destination again; otherwise its first run would find the
        // mirror of the case before and skip every file.
        fs::remove_all(dst);
        const auto plan = planFor({src.string()});
        std::vector<BackupProgressUpdate> progress;
        const auto first = run(plan, *c.cloner, &progress);

        EXPECT_EQ(first.filesScanned, 4);
        EXPECT_EQ(first.filesCopiedOrUpdated, 4);
        EXPECT_EQ(first.apfsCloneHits, c.cloneHits);
        // The lengths of alpha, bravo, charlie and hidden. On a first run the bytes copied equal
        // the bytes mirrored; on the second run they part, 0 against 23.
        EXPECT_EQ(first.bytesCopied, 5 + 5 + 7 + 6);
        EXPECT_EQ(first.bytesMirrored, 5 + 5 + 7 + 6);
        EXPECT_EQ(first.filesArchivedToSafetyNet, 0);
        EXPECT_EQ(first.safetyNetPath, std::nullopt);
        EXPECT_EQ(first.destinationPath, dst.string());
        EXPECT_EQ(first.planID, plan.id);
        // No time passes on the clock, so this is the lower limit the report puts on a duration
        // and not a measurement.
        EXPECT_GE(first.durationSeconds, 0.01);
        // Links are not mirrored; empty folders are.
        EXPECT_EQ(snapshotOf(dst / "Documents"),
                  (std::map<std::string, std::string>{{"a.txt", "alpha"}, {".hidden", "hidden"}, {"empty/", ""},
                                                      {"sub/", ""}, {"sub/b.txt", "bravo"}, {"sub/deep/", ""},
                                                      {"sub/deep/c.txt", "charlie"}}));
        EXPECT_EQ(statOf(dst / "Documents/sub/b.txt").st_mode & 0777, 0640u);
        // The copy must have the exact nanoseconds, although the comparison between runs tolerates
        // differences below a second.
        EXPECT_EQ(statOf(dst / "Documents/a.txt").st_mtim.tv_nsec, 123'456'789);
        // The frozen clock lets only the first and the last file of the source report.
        ASSERT_EQ(progress.size(), 2u);
        const auto& last = progress.back();
        EXPECT_EQ(last.planID, plan.id);
        EXPECT_EQ(last.planName, "Mirror");
        EXPECT_EQ(last.phase, BackupPhase::mirroring);
        // Files are handled in path order, .hidden, a.txt, sub/b.txt and sub/deep/c.txt, so the
        // deepest one is the last to report.
        EXPECT_EQ(last.currentFile, "sub/deep/c.txt");
        EXPECT_EQ(std::tie(last.filesProcessed, last.totalFiles), std::tuple(4, 4));
        EXPECT_EQ(std::tie(last.bytesProcessed, last.totalBytes, last.newlyWrittenBytes), std::tuple(23, 23, 23));
        EXPECT_DOUBLE_EQ(last.bytesPerSecond, 23 / 0.05);  // the frozen clock: the 0.05 s floor
        EXPECT_DOUBLE_EQ(last.fractionCompleted, 1.0);

        progress.clear();
        const auto second = run(plan, *c.cloner, &progress);
        EXPECT_EQ(second.filesScanned, 4);
        EXPECT_EQ(second.filesUnchangedSkipped, 4);
        EXPECT_EQ(second.filesCopiedOrUpdated, 0);
        // The mirror is as large as before, whatever the run copied.
        EXPECT_EQ(second.bytesCopied, 0);
        EXPECT_EQ(second.bytesMirrored, 5 + 5 + 7 + 6);
        EXPECT_EQ(second.filesArchivedToSafetyNet, 0);
        EXPECT_EQ(second.safetyNetPath, std::nullopt);
        EXPECT_TRUE(progress.empty());
        EXPECT_FALSE(fs::exists(dst / net));
    }
}

// Between the runs the source gets one edit, one deletion, a file turned into a folder and a
// folder turned into a file. Six source files remain: three are written (a.txt,
// was-file/now-inside.txt, was-folder) and three are skipped (.hidden, sub/b.txt, sub/deep/c.txt).
TEST_F(MirrorTest, ChangedDeletedAndTypeChangedEntriesGoToTheSafetyNet) {
    const auto plan = planFor({src.string()});
    writeTextFile(src / "gone.txt", "gone");
    writeTextFile(src / "was-file", "old file");
    writeTextFile(src / "was-folder/inner.txt", "inner");
    run(plan, noClones);

    writeTextFile(src / "a.txt", "alpha, edited");
    fs::remove(src / "gone.txt");
    fs::remove(src / "was-file");
    writeTextFile(src / "was-file/now-inside.txt", "new");
    fs::remove_all(src / "was-folder");
    writeTextFile(src / "was-folder", "now a file");
    // A temporary file as an interrupted run might leave it. It has no counterpart in the source,
    // so it is archived like any other stale file instead of being deleted.
    writeTextFile(dst / "Documents/sub/b.txt.vaelmirror.part.ABC123", "leftover");

    const auto report = run(plan, noClones);
    const fs::path runFolder = onlyRunFolder(dst);
    EXPECT_EQ(report.safetyNetPath, runFolder.string());
    // Date, time and suffix with two dashes, as in 20200101-000000-aaaaaa: 8 + 1 + 6 + 1 + 6 = 22
    // characters. The date comes first, so sorting by name also sorts by age.
    EXPECT_EQ(runFolder.filename().string().size(), 22u);
    // gone.txt, the part file and was-folder/inner.txt are stale; was-file is in the way of a
    // folder; a.txt is replaced; the emptied folder was-folder is in the way of a file.
    EXPECT_EQ(report.filesArchivedToSafetyNet, 6);
    EXPECT_EQ(report.filesCopiedOrUpdated, 3);
    EXPECT_EQ(report.filesUnchangedSkipped, 3);
    EXPECT_EQ(snapshotOf(runFolder),
              (std::map<std::string, std::string>{{"Documents/", ""},
                                                  {"Documents/a.txt", "alpha"},
                                                  {"Documents/gone.txt", "gone"},
                                                  {"Documents/was-file", "old file"},
                                                  {"Documents/was-folder/", ""},
                                                  {"Documents/was-folder/inner.txt", "inner"},
                                                  {"Documents/sub/", ""},
                                                  {"Documents/sub/b.txt.vaelmirror.part.ABC123", "leftover"}}));
    const auto mirror = snapshotOf(dst / "Documents");
    EXPECT_EQ(mirror.at("a.txt"), "alpha, edited");
    EXPECT_EQ(mirror.at("was-file/now-inside.txt"), "new");
    EXPECT_EQ(mirror.at("was-folder"), "now a file");
    EXPECT_FALSE(mirror.contains("gone.txt"));

    // And the next run is quiet again.
    const auto again = run(plan, noClones);
    EXPECT_EQ(again.filesArchivedToSafetyNet, 0);
    EXPECT_EQ(again.filesCopiedOrUpdated, 0);
}

// Source and mirror keep the same size throughout, so only the time can tell them apart. The
// tolerance works in both directions and its limit is exclusive: 0.999 s either way is skipped,
// exactly 1 s is replaced.
TEST_F(MirrorTest, ModificationTimesWithinOneSecondCountAsUnchanged) {
    const auto plan = planFor({src.string()});
    run(plan, noClones);
    struct Case {
        long offsetNanos;
        bool replaced;
    } cases[] = {{999'000'000, false}, {-999'000'000, false}, {1'000'000'000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetNanos);
        const auto mirrored = dst / "Documents/sub/deep/c.txt";
        const std::int64_t base = 1'650'000'000;
        setMtime(src / "sub/deep/c.txt", base, 0);
        // Adding in nanoseconds and splitting afterwards keeps the nanosecond part non-negative.
        // For the offset -999'000'000 the result is base - 1 seconds and 1'000'000 nanoseconds.
        // The total is about 1.65e18, which still fits into 64 bits.
        const std::int64_t total = base * 1'000'000'000 + c.offsetNanos;
        setMtime(mirrored, total / 1'000'000'000, long(total % 1'000'000'000));
        fs::remove_all(dst / net);
        const auto report = run(plan, noClones);
        EXPECT_EQ(report.filesCopiedOrUpdated, c.replaced ? 1 : 0);
        EXPECT_EQ(report.filesArchivedToSafetyNet, c.replaced ? 1 : 0);
        if (c.replaced) {
            // A replaced file takes the source's time back, so the difference that caused the copy
            // is gone for the next run.
            EXPECT_EQ(statOf(mirrored).st_mtim.tv_sec, base);
        }
    }
}

// A link inside the mirror could lead writes and archiving out of the destination. The victim
// folder stands for such an outside place, and its snapshot must stay the same whichever link the
// engine meets.
TEST_F(MirrorTest, LinksPlantedInTheMirrorAreArchivedAndNeverFollowed) {
    const auto plan = planFor({src.string()});
    run(plan, noClones);
    const fs::path victim = dir / "victim";
    writeTextFile(victim / "keep.txt", "keep");

    // A link in place of a folder, of a file, and a stray link that no source item claims.
    fs::remove_all(dst / "Documents/sub");
    fs::create_directory_symlink(victim, dst / "Documents/sub");
    fs::remove(dst / "Documents/a.txt");
    fs::create_symlink(victim / "keep.txt", dst / "Documents/a.txt");
    fs::create_symlink(victim, dst / "Documents/stray");
    // Forces a write below the planted link. Had the engine followed it, new.txt and b.txt would
    // have landed in the victim folder, and keep.txt could have been taken for a stale file.
    writeTextFile(src / "sub/new.txt", "new");

    const auto report = run(plan, noClones);
    EXPECT_EQ(snapshotOf(victim), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
    // The links at sub and a.txt stand where the source has a folder and a file, so they are moved
    // away as links, with their targets untouched. The stray link is in nobody's way; it is
    // neither counted nor moved, as the last mirror check confirms.
    EXPECT_EQ(report.filesArchivedToSafetyNet, 2);
    const fs::path runFolder = onlyRunFolder(dst);
    EXPECT_TRUE(fs::is_symlink(runFolder / "Documents/sub"));
    EXPECT_TRUE(fs::is_symlink(runFolder / "Documents/a.txt"));
    const auto mirror = snapshotOf(dst / "Documents");
    EXPECT_EQ(mirror.at("sub/b.txt"), "bravo");
    EXPECT_EQ(mirror.at("sub/new.txt"), "new");
    EXPECT_EQ(mirror.at("a.txt"), "alpha");
    EXPECT_EQ(mirror.at("stray"), "-> " + victim.string());

    // The mirror folder itself replaced by a link.
    fs::rename(dst / "Documents", dir / "moved-away");
    fs::create_directory_symlink(victim, dst / "Documents");
    fs::remove_all(dst / net);
    run(plan, noClones);
    EXPECT_EQ(snapshotOf(victim), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
    EXPECT_FALSE(fs::is_symlink(dst / "Documents"));
    EXPECT_EQ(readTextFile(dst / "Documents/sub/deep/c.txt"), "charlie");
}

// Each case must fail before the first change on disk, which the snapshot of the whole temporary
// folder proves. A destination equal to the source is reported as lying inside it, and a path
// through a link is judged by where it leads.
TEST_F(MirrorTest, RefusesOverlapsBeforeCreatingAnything) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(src, dir / "elsewhere/link-into-source");
    struct Case {
        const char* name;
        fs::path destination;
        std::vector<std::string> sources;
        // The overlap check looks at every source, also when an earlier one is missing and the
        // destination does not exist yet. A source with the safety net's own name is refused
        // because its mirror folder would take the place of the safety net.
        BackupError::Case error;
    } cases[] = {
        {"equal", src, {src.string()}, BackupError::Case::destinationInsideSource},
        {"inside", src / "new/mirror", {src.string()}, BackupError::Case::destinationInsideSource},
        {"link into source", dir / "elsewhere/link-into-source/mirror", {src.string()},
         BackupError::Case::destinationInsideSource},
        {"source inside", dir.path(), {src.string()}, BackupError::Case::unsafeMirrorDestination},
        {"second source inside", dst, {(dir / "missing").string(), (dst / "x").string()},
         BackupError::Case::unsafeMirrorDestination},
        {"named like the safety net", dst, {(dir / net).string()}, BackupError::Case::ioFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshotOf(dir.path());
        try {
            M::runMirrorClone(planFor(c.sources), c.destination, nullptr, {}, {}, {&clock, &noClones});
            ADD_FAILURE() << "not refused";
        } catch (const BackupError& e) {
            EXPECT_EQ(e.errorCase(), c.error);
        }
        EXPECT_EQ(snapshotOf(dir.path()), before);
    }
    try {
        M::runMirrorClone(planFor({}), dst, nullptr, {}, {}, {&clock, &noClones});
        ADD_FAILURE() << "no sources accepted";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::noSourcesConfigured);
    }
    // Covers the refusals that named `dst` as well as the plan without sources: none of them may
    // create the destination, not even as an empty folder.
    EXPECT_FALSE(fs::exists(dst));
}

// A mirror makes its destination hold its sources and nothing else: written into the home folder,
// the folders of the user's settings, programs and keys, or a folder of the commands the user
// runs, it would replace the user's own files (an autostart entry, an authorised key, a command).
// However the path gets there, nothing is touched.
TEST_F(MirrorTest, RefusesTheHomeFolderAndTheFoldersOfSettingsKeysAndCommands) {
    const test::TestHome testHome;
    const fs::path home = testHome.home();
    // The error names resolved paths, so the expected ones are resolved as well. Without this the
    // comparison would fail wherever the temporary folder is itself reached through a link.
    const fs::path realHome = fs::canonical(home);
    const fs::path realDir = fs::canonical(dir.path());
    writeTextFile(home / ".config/autostart/session.desktop", "[Desktop Entry]\nExec=mine\n");
    writeTextFile(home / ".ssh/authorized_keys", "ssh-ed25519 AAAA mine\n");
    writeTextFile(home / ".local/share/applications/mine.desktop", "[Desktop Entry]\n");
    writeTextFile(home / ".mozilla/firefox/profiles.ini", "[General]\n");
    fs::create_directory_symlink(home, dir / "link-to-home");
    fs::create_directory_symlink(home / ".config", dir / "link-to-config");
    // A program's settings kept elsewhere, reached through a hidden link in the home folder.
    writeTextFile(dir / "mail-profile/prefs.js", "user_pref();\n");
    fs::create_directory_symlink(dir / "mail-profile", home / ".thunderbird");
    // The root folder, on the search path or where a hidden link leads, does not refuse every folder.
    fs::create_directory_symlink("/", home / ".everything");
    // Empty and relative entries name no folder of their own and guard nothing.
    const test::ScopedEnv path("PATH", "/usr/bin::" + (dir / "tools").string() + ":relative/bin:" +
                                           (dir / "opt/app/bin").string() + ":/");
    struct Case {
        const char* name;
        fs::path destination;
        // The guarded folder the error must name, which need not be the destination: for
        // ~/.config/autostart it is ~/.config, and for opt, which holds a search path entry, it is
        // opt/app/bin.
        fs::path endangered;  // empty: not compared
    } cases[] = {
        {"the home folder", home, realHome},
        {"the home folder written with a slash", home.string() + "/", realHome},
        {"the folder above it", home.parent_path(), {}},
        {"the root folder", "/", {}},
        {"~/.config", home / ".config", realHome / ".config"},
        {"inside ~/.config", home / ".config/autostart", realHome / ".config"},
        {"~/.local", home / ".local", realHome / ".local"},
        {"inside ~/.local", home / ".local/share/applications", realHome / ".local"},
        {"~/.ssh", home / ".ssh", realHome / ".ssh"},
        {"a way round to ~/.config", home / "Elsewhere/../.config", realHome / ".config"},
        {"a link to the home folder", dir / "link-to-home", realHome},
        {"inside a link to ~/.config", dir / "link-to-config/autostart", realHome / ".config"},
        {"a way round through a link", dir / "link-to-home/Music/../.ssh", realHome / ".ssh"},
        {"~/.gnupg, not made yet", home / ".gnupg", realHome / ".gnupg"},
        {"inside ~/.mozilla", home / ".mozilla/firefox", realHome / ".mozilla"},
        {"inside ~/.var", home / ".var/app", realHome / ".var"},
        {"~/.local/bin", home / ".local/bin", realHome / ".local"},
        {"~/bin, not made yet", home / "bin", realHome / "bin"},
        {"where a hidden link of the home folder leads", dir / "mail-profile", realDir / "mail-profile"},
        {"a folder on the search path", dir / "tools", realDir / "tools"},
        {"inside a folder on the search path", dir / "tools/sub", realDir / "tools"},
        {"a folder holding one on the search path", dir / "opt", realDir / "opt/app/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The home folder is compared separately from the temporary folder, because snapshotOf
        // records the links leading there without looking behind them.
        const auto homeBefore = snapshotOf(home);
        const auto dirBefore = snapshotOf(dir.path());
        try {
            M::runMirrorClone(planFor({src.string()}), c.destination, nullptr, {}, {}, {&clock, &noClones});
            ADD_FAILURE() << "not refused";
        } catch (const BackupError& e) {
            EXPECT_EQ(e.errorCase(), BackupError::Case::unsafeMirrorDestination) << e.what();
            if (!c.endangered.empty())
                EXPECT_EQ(std::get<BackupError::SourceAndDestination>(e.payload()).source, c.endangered.string());
        }
        EXPECT_EQ(snapshotOf(home), homeBefore);
        EXPECT_EQ(snapshotOf(dir.path()), dirBefore);
    }

    // Other folders of the home folder are the user's to choose, names that only begin alike too.
    for (const fs::path& destination : {home / "Mirror", home / "binaries", home / "config.backup/mirror",
                                        dir / "toolshed", dir / "opt/app/share"}) {
        SCOPED_TRACE(destination);
        M::runMirrorClone(planFor({src.string()}), destination, nullptr, {}, {}, {&clock, &noClones});
        EXPECT_EQ(readTextFile(destination / "Documents/a.txt"), "alpha");
    }
    EXPECT_EQ(readTextFile(home / ".config/autostart/session.desktop"), "[Desktop Entry]\nExec=mine\n");
}

TEST_F(MirrorTest, NamesSourcesApartAndWarnsOfMissingOnes) {
    writeTextFile(dir / "two/Documents/x.txt", "x");
    // Four sources, three of them usable. The trailing slash is ignored, so two/Documents/ is
    // named Documents as well and becomes Documents-2 beside the first. The last path resolves to
    // the folder two and is mirrored under that name. The missing source takes no part in the
    // naming and ends as a warning.
    const auto plan = planFor({src.string(), (dir / "nope").string(), (dir / "two/Documents/").string(),
                               (dir / "two/Documents/..").string()});
    const auto report = run(plan, noClones);
    EXPECT_EQ(report.warnings, std::vector<std::string>{"Missing source: " + (dir / "nope").string()});
    EXPECT_EQ(readTextFile(dst / "Documents-2/x.txt"), "x");
    EXPECT_EQ(readTextFile(dst / "two/Documents/x.txt"), "x");
    EXPECT_EQ(readTextFile(dst / "Documents/a.txt"), "alpha");
}

// A run that finds none of its sources still looks after the safety net. Comparing the whole
// report also catches any counter that should have stayed at zero.
TEST_F(MirrorTest, OnlyMissingSourcesStillPrune) {
    fs::create_directories(dst / net / "20200101-000000-aaaaaa");
    fs::create_directories(dst / net / "20200102-000000-bbbbbb");
    std::ofstream(dst / net / "20200101-000000-aaaaaa/big").close();
    // Extending an empty file makes it sparse on file systems that support this, so 2 GiB count
    // towards the cap while hardly any disk space is used. With a cap of 1 the older folder has to
    // go, and the empty newer one stays.
    fs::resize_file(dst / net / "20200101-000000-aaaaaa/big", 2LL << 30);
    auto plan = planFor({"/nonexistent/one", "~/nonexistent-two"});
    plan.safetyNetMaxGB = 1;
    const auto report = run(plan, noClones);
    MirrorCloneReport expected;
    expected.planID = plan.id;
    expected.destinationPath = dst.string();
    expected.safetyNetPrunedFolders = 1;
    // Missing sources are named as the plan spells them, so the leading ~ is not expanded in the
    // message.
    expected.warnings = {"Missing source: /nonexistent/one", "Missing source: ~/nonexistent-two"};
    expected.durationSeconds = 0.01;
    EXPECT_EQ(report, expected);
}

// An exclusion added after the first run makes the mirrored file stale, so sub/deep/c.txt is
// archived rather than deleted. It is the only one counted: debug.log, the tagged folder and the
// nested safety net were never in the mirror.
TEST_F(MirrorTest, ExclusionsLeaveItemsOutAndTurnTheirMirrorFilesStale) {
    auto plan = planFor({src.string()});
    run(plan, noClones);
    plan.customExcludePatterns = {"deep"};
    writeTextFile(src / "sub/.gitignore", "*.log\n");
    writeTextFile(src / "sub/debug.log", "log");
    writeTextFile(src / "tagged/t.txt", "t");
    ASSERT_TRUE(MacOSMetadataHelper::setTimeMachineExcludeTag(src / "tagged"));
    fs::create_directories(src / "nested");
    // A folder with the safety net's name is left out at any depth, not just at the top of a
    // source.
    writeTextFile(src / "nested" / net / "x", "never mirrored");

    const auto report = run(plan, noClones);
    EXPECT_EQ(report.filesArchivedToSafetyNet, 1);
    EXPECT_TRUE(fs::exists(onlyRunFolder(dst) / "Documents/sub/deep/c.txt"));
    const auto mirror = snapshotOf(dst / "Documents");
    EXPECT_FALSE(mirror.contains("sub/debug.log"));
    EXPECT_TRUE(mirror.contains("sub/.gitignore"));
    EXPECT_FALSE(mirror.contains("tagged/"));
    EXPECT_FALSE(mirror.contains("nested/" + net + "/"));
    EXPECT_TRUE(mirror.contains("sub/deep/"));  // an emptied folder stays
}

TEST_F(MirrorTest, LiveDatabasesAreCopiedFromAHotCopyAndNeverCloned) {
    test::TempDir runtime{"vael-runtime"};
    // Points the runtime folder at a place of the test's own, so that the last check can see
    // whether the run left temporary files in it.
    test::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((src / "app.db").c_str(), &db), SQLITE_OK);
    // In WAL mode a committed row stays in the "-wal" file until a checkpoint. A copy of app.db
    // alone could therefore lack the 42, which is why reading the value back proves that the copy
    // was made through SQLite.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(42);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // The open connection keeps the "-wal" file beside the database.
    FakeCloner fake;
    // Taken before the run and before the connection is closed. The mirrored database must carry
    // this time although its content was produced in another way than by copying the file.
    const auto sourceTime = statOf(src / "app.db").st_mtim;
    const auto report = run(planFor({src.string()}), fake);
    sqlite3_close(db);  // checkpoints, which moves the source's own modification time

    EXPECT_EQ(std::count(fake.cloned.begin(), fake.cloned.end(), "app.db"), 0);
    // Stated as a relation and not as a number, so it holds whether or not the files SQLite keeps
    // beside the database are mirrored too.
    EXPECT_EQ(report.apfsCloneHits + 1, report.filesCopiedOrUpdated);  // all but the database
    EXPECT_EQ(statOf(dst / "Documents/app.db").st_mtim.tv_sec, sourceTime.tv_sec);
    EXPECT_EQ(statOf(dst / "Documents/app.db").st_mtim.tv_nsec, sourceTime.tv_nsec);
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dst / "Documents/app.db").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(copy, "SELECT x FROM t", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 42);
    sqlite3_finalize(st);
    sqlite3_close(copy);
    EXPECT_TRUE(fs::is_empty(runtime.path()));
}

// Sources are handled in plan order. Documents is edited harmlessly and finished; Other then loses
// 10 of its 12 files, 83% against a limit of 35%, and stops the run before anything in its mirror
// has changed.
TEST_F(MirrorTest, TheGuardStopsAtTheBlockedSourceAfterFinishingTheOneBefore) {
    fs::path other = dir / "Other";
    for (int i = 0; i < 12; ++i) writeTextFile(other / ("f" + std::to_string(i) + ".txt"), "file");
    auto plan = planFor({src.string(), other.string()});
    plan.ransomwareGuardEnabled = true;
    plan.ransomwareMaxDeletePercent = 35;
    // The guard compares against what is already mirrored, so the first run has to fill the mirror
    // before a deletion can be noticed.
    run(plan, noClones);

    writeTextFile(src / "a.txt", "alpha, edited");
    for (int i = 0; i < 10; ++i) fs::remove(other / ("f" + std::to_string(i) + ".txt"));
    const auto otherBefore = snapshotOf(dst / "Other");
    try {
        run(plan, noClones);
        ADD_FAILURE() << "not blocked";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::ransomwareAnomalyBlocked);
    }
    EXPECT_EQ(readTextFile(dst / "Documents/a.txt"), "alpha, edited");
    EXPECT_EQ(snapshotOf(dst / "Other"), otherBefore);
}

// The same ten paths vanish in both steps, but after the renames their files are still there under
// new names and the run goes through. Only the real deletion is blocked.
TEST_F(MirrorTest, RenamedSourceFilesAreMirroredWhereDeletedOnesHoldTheRun) {
    fs::path other = dir / "Other";
    for (int i = 0; i < 12; ++i) writeTextFile(other / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    writeTextFile(other / "level.play", "a saved game");  // an extension ransomware uses too
    auto plan = planFor({other.string()});
    plan.ransomwareGuardEnabled = true;
    plan.ransomwareMaxDeletePercent = 35;
    // Nothing mirrored yet, nothing to protect: the first run only warns.
    EXPECT_EQ(run(plan, noClones).warnings.front(),
              "Detected 1 file with known ransomware extensions, such as level.play.");

    for (int i = 0; i < 10; ++i)
        fs::rename(other / ("f" + std::to_string(i) + ".txt"), other / ("renamed-" + std::to_string(i) + ".txt"));
    run(plan, noClones);
    EXPECT_EQ(readTextFile(dst / "Other/renamed-9.txt"), "file 9");

    for (int i = 0; i < 10; ++i) fs::remove(other / ("renamed-" + std::to_string(i) + ".txt"));
    try {
        run(plan, noClones);
        ADD_FAILURE() << "not blocked";
    } catch (const BackupError& e) {
        // Twelve numbered files and level.play make 13 in the mirror, and 10 / 13 is 76.9%, shown
        // as 77%. The message has to name a limit that would let this very run pass, hence the
        // same rounded number twice.
        EXPECT_EQ(e.detail(),
                  "Mass deletion detected: 10 of 13 files (77%) vanished since the previous snapshot. If "
                  "these changes are yours, raise the deletion limit to 77% or more, or turn the guard off in "
                  "the plan editor, then run again.");
    }
}

TEST_F(MirrorTest, CancelAndPauseHoldTheRun) {
    const auto plan = planFor({src.string()});
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested beforehand, so the run has to notice it by itself and throw instead of
    // returning a report.
    EXPECT_THROW(M::runMirrorClone(plan, dst, nullptr, {}, stop.get_token(), {&clock, &noClones}), OperationCancelled);

    BackupPauseGate gate;
    gate.pause();
    std::optional<MirrorCloneReport> report;
    // The report is written by the runner thread and read here only after the join, so it needs no
    // lock. Waiting for a waiter at the gate, not for a fixed time, makes sure that the run is
    // really being held when the missing file is checked.
    std::thread runner([&] { report = M::runMirrorClone(plan, dst, &gate, {}, {}, {&clock, &noClones}); });
    while (gate.waiterCount() == 0) std::this_thread::yield();
    EXPECT_FALSE(fs::exists(dst / "Documents/a.txt"));
    gate.resume();
    runner.join();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->filesCopiedOrUpdated, 4);
}

unsigned modeOf(const fs::path& p) { return statOf(p).st_mode & 07777; }

TEST_F(MirrorTest, FoldersKeepTheSourceFoldersPermissionBitsInTheMirrorAndTheSafetyNet) {
    ::chmod(src.c_str(), 0700);
    ::chmod((src / "sub").c_str(), 0750);
    ::chmod((src / "sub/deep").c_str(), 0555);  // the owner keeps write access in the mirror
    const auto plan = planFor({src.string()});
    run(plan, noClones);
    EXPECT_EQ(modeOf(dst / "Documents"), 0700u);
    EXPECT_EQ(modeOf(dst / "Documents/sub"), 0750u);
    // 0555 plus the owner's write bit 0200 gives 0755. Without that bit an ordinary user could not
    // place c.txt in the mirror folder or move it to the safety net later.
    EXPECT_EQ(modeOf(dst / "Documents/sub/deep"), 0755u);
    EXPECT_EQ(modeOf(dst / "Documents/empty"), modeOf(src / "empty"));

    // A mirror folder left open by an earlier run is closed again; what is archived sits in
    // safety-net folders as closed as the mirror's.
    ::chmod((dst / "Documents/sub").c_str(), 0755);
    fs::remove(src / "sub/b.txt");
    const auto report = run(plan, noClones);
    EXPECT_EQ(report.filesArchivedToSafetyNet, 1);
    EXPECT_EQ(modeOf(dst / "Documents/sub"), 0750u);
    const fs::path archived = onlyRunFolder(dst);
    EXPECT_EQ(readTextFile(archived / "Documents/sub/b.txt"), "bravo");
    // Archived files must not become readable to more users than before, so the folders of the run
    // folder get the mirror folders' modes and not the process defaults.
    EXPECT_EQ(modeOf(archived / "Documents"), 0700u);
    EXPECT_EQ(modeOf(archived / "Documents/sub"), 0750u);
    ::chmod((src / "sub/deep").c_str(), 0755);
}

// Each mirror folder takes its source folder's time once its files are in, on the first run and
// again after a later run changed what it holds.
// A copy keeps every mode bit of its file, a set-id bit with the owner or group it runs as, which
// root gives the copy and anyone else already is.
TEST_F(MirrorTest, CopiesKeepSetIdAndStickyBitsWithTheirOwners) {
    // As root, the file is given to another user, which shows that the copy's owner is set and not
    // just inherited from the process. An ordinary user cannot give files away, so the owner is
    // then the user itself and the chown changes nothing.
    const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
    writeTextFile(src / "tool", "runs as its owner");
    ASSERT_EQ(::chown((src / "tool").c_str(), owner, -1), 0);
    writeTextFile(src / "group-tool", "runs as its group");
    writeTextFile(src / "odd", "sticky, for what it is worth on a file");
    const std::pair<const char*, unsigned> modes[] = {{"tool", 04755}, {"group-tool", 02750}, {"odd", 01644}};
    // Comes after the content and the chown, because writing to a file or changing its owner can
    // clear the set-id bits.
    for (const auto& [file, mode] : modes) ASSERT_EQ(::chmod((src / file).c_str(), mode), 0);
    FakeCloner fake;
    // The casts give both pointers the common base type, without which the list has no single
    // element type to loop over.
    for (const platform::FileCloner* cloner : {static_cast<const platform::FileCloner*>(&noClones),
                                               static_cast<const platform::FileCloner*>(&fake)}) {
        SCOPED_TRACE(cloner == &fake ? "clone" : "copy");
        fs::remove_all(dst);
        const auto report = run(planFor({src.string()}), *cloner);
        EXPECT_EQ(report.warnings, std::vector<std::string>{});
        for (const auto& [file, mode] : modes)
            EXPECT_EQ(statOf(dst / "Documents" / file).st_mode & 07777, mode) << file;
        EXPECT_EQ(statOf(dst / "Documents/tool").st_uid, owner);
    }
}

TEST_F(MirrorTest, FoldersKeepTheSourceFoldersTimes) {
    // Every folder has its own time, so one that took its parent's or child's time is noticed. The
    // empty name stands for the source folder itself. All times lie far in the past, where no
    // freshly written folder could match by chance.
    const std::vector<std::pair<std::string, std::int64_t>> folders = {
        {"sub/deep", 1'500'000'300}, {"sub", 1'500'000'200}, {"empty", 1'500'000'100}, {"", 1'500'000'000}};
    const auto setTimes = [&] {
        for (const auto& [folder, seconds] : folders) setMtime(src / folder, seconds, 250'000'000);
    };
    const auto expectTimes = [&] {
        for (const auto& [folder, seconds] : folders) {
            SCOPED_TRACE(folder);
            const auto st = statOf(dst / "Documents" / folder);
            EXPECT_EQ(st.st_mtim.tv_sec, seconds);
            EXPECT_EQ(st.st_mtim.tv_nsec, 250'000'000);
        }
    };
    setTimes();
    const auto plan = planFor({src.string()});
    run(plan, noClones);
    expectTimes();

    writeTextFile(src / "sub/deep/new.txt", "new");
    fs::remove(src / "sub/b.txt");
    // Adding new.txt and removing b.txt moved the times of sub/deep and sub in the source, so they
    // are set back. The run changes the same two folders in the mirror and therefore has to
    // restore their times after its last change there.
    setTimes();
    EXPECT_EQ(run(plan, noClones).filesArchivedToSafetyNet, 1);
    expectTimes();
}

TEST_F(MirrorTest, ADeletedFileIsKeptInThisRunsFolderWhateverIsDatedAfterIt) {
    // A run folder dated far ahead, left by a clock that was wrong once, and large enough that
    // the safety net is over its cap.
    const fs::path future = dst / net / "29991231-235959-ffffff";
    fs::create_directories(future);
    std::ofstream(future / "big").close();
    fs::resize_file(future / "big", std::uintmax_t(2) << 30);
    auto plan = planFor({src.string()});
    plan.safetyNetMaxGB = 1;
    run(plan, noClones);
    fs::remove(src / "a.txt");

    // This run's folder is older by name than the one dated 2999, and the safety net is over its
    // cap of 1 with 2 GiB. Pruning strictly from the oldest would remove the file archived a
    // moment ago. The current folder and all dated after it stay instead, so nothing is pruned
    // although the cap is exceeded.
    const auto report = run(plan, noClones);
    EXPECT_EQ(report.filesArchivedToSafetyNet, 1);
    EXPECT_EQ(report.safetyNetPrunedFolders, 0);
    ASSERT_TRUE(report.safetyNetPath);
    EXPECT_EQ(readTextFile(fs::path(*report.safetyNetPath) / "Documents/a.txt"), "alpha");
    EXPECT_TRUE(fs::exists(future / "big"));
    EXPECT_FALSE(fs::exists(dst / "Documents/a.txt"));
}

TEST_F(MirrorTest, EachRunKeepsTheSafetyNetToThePlansAgeAndCount) {
    auto plan = planFor({src.string()});
    plan.safetyNetKeepRuns = 2;
    plan.safetyNetKeepDays = 7;
    run(plan, noClones);
    // Three runs a day apart, each replacing a file: the count keeps the newest two.
    // Each version of its own size: a rewrite within the same second is told by its size.
    for (const char* version : {"one", "two two", "three three three"}) {
        clock.advance(std::chrono::hours(24));
        writeTextFile(src / "a.txt", version);
        run(plan, noClones);
    }
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(dst / net)) kept.push_back(e.path().filename().string());
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(readTextFile(dst / net / kept.back() / "Documents/a.txt"), "two two");

    // A week later the age takes them, all but what this run replaced.
    clock.advance(std::chrono::hours(24 * 8));
    writeTextFile(src / "a.txt", "four four four four");
    const auto report = run(plan, noClones);
    // Both kept folders are now 8 and 9 days old, over the limit of 7, so both expire. The folder
    // of this run, holding the third version, remains. Folders removed by age are counted in the
    // same report field as those removed by size.
    EXPECT_EQ(report.safetyNetPrunedFolders, 2);
    ASSERT_TRUE(report.safetyNetPath);
    EXPECT_EQ(onlyRunFolder(dst), fs::path(*report.safetyNetPath));
}

TEST_F(MirrorTest, AFolderHoldingAVaultIsRefusedAndLeftAlone) {
    writeTextFile(dst / "config.json", "{\"repositoryID\": \"x\"}");
    writeTextFile(dst / "snapshots/20260101-000000-aaaaaa.vbm", "manifest");
    try {
        run(planFor({src.string()}), noClones);
        ADD_FAILURE() << "a vault folder was mirrored into";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::ioFailed);
        // The same error case is used for other failures as well, so the text is checked to be
        // sure that the vault was the reason.
        EXPECT_NE(std::string(e.what()).find("holds a backup vault (config.json)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(snapshotOf(dst), (std::map<std::string, std::string>{
                                   {"config.json", "{\"repositoryID\": \"x\"}"},
                                   {"snapshots/", ""},
                                   {"snapshots/20260101-000000-aaaaaa.vbm", "manifest"}}));
}

// Files handled after the walk may be gone, or be links or FIFOs by then: each is a warning, the
// rest of the mirror is made, and nothing is followed or waited on.
TEST_F(MirrorTest, AFileGoneOrSwappedAfterTheWalkIsAWarningNotTheEndOfTheRun) {
    const auto plan = planFor({src.string()});
    writeTextFile(dir / "secret", "not to be mirrored");
    BackupPauseGate gate;
    gate.pause();
    std::optional<MirrorCloneReport> report;
    // An exception leaving the thread function would end the whole process, so it is carried over
    // and thrown again in the test's own thread. That happens after the join, because destroying a
    // thread that is still joinable ends the process too.
    std::exception_ptr failure;
    std::thread runner([&] {
        try {
            report = M::runMirrorClone(plan, dst, &gate, {}, {}, {&clock, &noClones});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    while (gate.waiterCount() == 0) std::this_thread::yield();  // walked, held before the first file
    fs::remove(src / "sub/b.txt");
    fs::remove(src / "sub/deep/c.txt");
    // Opening a FIFO for reading normally blocks until someone writes to it, so an engine that
    // opened this path without care would hang here. The link below leads to a file outside the
    // source, whose content must not reach the mirror.
    ASSERT_EQ(::mkfifo((src / "sub/deep/c.txt").c_str(), 0644), 0);
    fs::remove(src / ".hidden");
    fs::create_symlink(dir / "secret", src / ".hidden");
    gate.resume();
    runner.join();
    if (failure) std::rethrow_exception(failure);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->warnings, (std::vector<std::string>{
                                    "Documents/.hidden: no longer a regular file, left out",
                                    "Documents/sub/b.txt: vanished before it was copied",
                                    "Documents/sub/deep/c.txt: no longer a regular file, left out",
                                }));
    // Of the four files found by the walk only a.txt is still what it was; the other three become
    // one warning each, in path order.
    EXPECT_EQ(report->filesCopiedOrUpdated, 1);
    EXPECT_EQ(readTextFile(dst / "Documents/a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(dst / "Documents/.hidden"));
    EXPECT_FALSE(fs::exists(dst / "Documents/sub/deep/c.txt"));
}

// ---- an unreadable source folder, seen by an unprivileged user ----

// Runs `body` as the unprivileged user "nobody" in a child process when this process is root
// (root reads every folder), in this process otherwise. `owned` is handed to that user first.
// The child reports failed expectations as text.
std::string runUnprivileged(const fs::path& owned, const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    constexpr uid_t nobody = 65534;
    // Everything below the folder changes hands before the folder itself. lchown changes a link
    // and not its target, so nothing outside the tree is given away.
    for (auto it = fs::recursive_directory_iterator(owned); it != fs::recursive_directory_iterator(); ++it)
        EXPECT_EQ(::lchown(it->path().c_str(), nobody, nobody), 0);
    EXPECT_EQ(::lchown(owned.c_str(), nobody, nobody), 0);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string failures;
        // The order matters: groups first, then the group id, then the user id, since a process
        // that has given up root may no longer change its groups. Setting real, effective and
        // saved ids together leaves no way back to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            failures = "could not drop privileges";
        else
            failures = body();
        // The child leaves through _exit, which runs no destructors and no exit handlers. A normal
        // exit could flush output inherited from the parent a second time or run on into the
        // parent's remaining tests. A report that cannot be written gives status 2, which the
        // parent turns into a failure.
        if (::write(pipeFds[1], failures.data(), failures.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent's writing end is closed by now; as long as it was open, read would not see the
    // end of the data. Reading up to that end before waitpid matters as well: a child with more
    // text than the pipe holds would block in write while the parent waited for it.
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Catches a child that crashed or was killed, which would otherwise look like a success
    // because it sent no text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " child ended abnormally";
    return out;
}

// Replaces EXPECT_ in bodies that may run in a child, where a recorded failure would be lost with
// the process. It needs a std::string named `failures` in scope and goes on after a failed
// condition. The do-while makes it a single statement, usable after an if without braces.
#define CHILD_CHECK(cond)                                                  \
    do {                                                                   \
        if (!(cond)) failures += std::string("failed: ") + #cond + "\n";   \
    } while (0)

// A folder that cannot be read says nothing about its files, so they must not be treated as
// deleted. This is tried with a folder inside the source and then with the source folder itself.
// Each mode is restored afterwards, so that later steps and the clean-up can enter the folder
// again.
TEST(MirrorUnprivileged, UnreadableFoldersAreWarnedAboutAndTheirMirrorKept) {
    test::TempDir dir{"vael-mirror-nobody"};
    const fs::path src = dir / "Src", dst = dir / "Dst";
    writeTextFile(src / "open/a.txt", "a");
    writeTextFile(src / "locked/b.txt", "b");
    writeTextFile(src / "locked/inner/c.txt", "c");
    const std::string failures = runUnprivileged(dir.path(), [&] {
        std::string failures;
        try {
            NoClones noClones;
            ManualClock clock;
            auto plan = planFor({src.string()});
            // With the guard on, the hidden files must not count as a mass deletion either: in the
            // second run two of the three mirrored files lie below the locked folder.
            plan.ransomwareGuardEnabled = true;
            const auto first = M::runMirrorClone(plan, dst, nullptr, {}, {}, {&clock, &noClones});
            CHILD_CHECK(first.filesCopiedOrUpdated == 3);

            ::chmod((src / "locked").c_str(), 0);
            writeTextFile(src / "open/a.txt", "a, edited");
            const auto second = M::runMirrorClone(plan, dst, nullptr, {}, {}, {&clock, &noClones});
            CHILD_CHECK(second.filesArchivedToSafetyNet == 1);  // only the edited file
            CHILD_CHECK(second.warnings.size() == 1 &&
                        second.warnings[0].starts_with("Unreadable source folder: " + (src / "locked").string()));
            CHILD_CHECK(fs::exists(dst / "Src/locked/b.txt") && fs::exists(dst / "Src/locked/inner/c.txt"));
            ::chmod((src / "locked").c_str(), 0755);

            ::chmod(src.c_str(), 0);
            const auto third = M::runMirrorClone(plan, dst, nullptr, {}, {}, {&clock, &noClones});
            // Nothing can be listed, so nothing is scanned and nothing archived; the mirror stays
            // as the second run left it, including the edited file.
            CHILD_CHECK(third.filesScanned == 0 && third.filesArchivedToSafetyNet == 0);
            CHILD_CHECK(third.warnings.size() == 1 && third.warnings[0].starts_with("Unreadable source folder: "));
            CHILD_CHECK(readTextFile(dst / "Src/open/a.txt") == "a, edited");
            ::chmod(src.c_str(), 0755);

            // A run folder that cannot be removed in full is not counted as pruned.
            const fs::path netRoot = dir / "net";
            fs::create_directories(netRoot / "1-old/stuck");
            fs::create_directories(netRoot / "2-new");
            for (auto [file, gib] : {std::pair{netRoot / "1-old/stuck/x", 5}, {netRoot / "1-old/y", 1},
                                     {netRoot / "2-new/z", 1}}) {
                std::ofstream(file).close();
                fs::resize_file(file, std::uintmax_t(gib) << 30);
            }
            ::chmod((netRoot / "1-old/stuck").c_str(), 0555);
            // The folders hold 5 + 1 and 1 GiB, 7 against a cap of 2, so 1-old has to go. Its file
            // y is deleted, but x lies in a folder without write permission and stays. The folder
            // still exists, so the result is 0 and not 1.
            CHILD_CHECK(M::pruneSafetyNetIfNeeded(netRoot, 2) == 0);
            CHILD_CHECK(fs::exists(netRoot / "1-old/stuck/x") && !fs::exists(netRoot / "1-old/y"));
            ::chmod((netRoot / "1-old/stuck").c_str(), 0755);
        } catch (const std::exception& e) {
            failures += std::string("threw: ") + e.what();
        }
        return failures;
    });
    EXPECT_EQ(failures, "");
}

// A folder of the mirror that the user may not change (another user's, left by a run as root)
// cannot give up a replaced file to the safety net: the run fails naming that folder and what to
// do, not in the system call's words.
TEST(MirrorUnprivileged, AMoveTheMirrorsFolderRefusesNamesTheFolder) {
    // The test hands a folder to root between two runs of an ordinary user, which takes root to
    // arrange.
    if (::geteuid() != 0) GTEST_SKIP() << "needs a folder of another user";
    test::TempDir dir{"vael-mirror-nobody"};
    const fs::path src = dir / "Src", dst = dir / "Dst";
    writeTextFile(src / "shut/a.txt", "a");
    const auto plan = planFor({src.string()});
    const auto mirror = [&] {
        NoClones noClones;
        ManualClock clock;
        M::runMirrorClone(plan, dst, nullptr, {}, {}, {&clock, &noClones});
    };
    std::string failures = runUnprivileged(dir.path(), [&] {
        std::string failures;
        try {
            mirror();
        } catch (const std::exception& e) {
            failures += std::string("first run threw: ") + e.what();
        }
        return failures;
    });
    // Renaming a file out of a folder needs write permission on that folder. Now that it belongs
    // to root, the child can still read the mirrored a.txt but can no longer move it to the safety
    // net.
    ASSERT_EQ(::chown((dst / "Src/shut").c_str(), 0, 0), 0);
    // Only the source is handed over this time. Passing the whole temporary folder would give the
    // mirror's shut folder back to the child's user and undo the chown above.
    failures += runUnprivileged(src, [&] {
        std::string failures;
        try {
            writeTextFile(src / "shut/a.txt", "a, edited");
            mirror();
            failures += "the second run did not fail\n";
        } catch (const BackupError& e) {
            // The comparison includes the path, so the error must name the folder that refused the
            // move, not the file or the destination as a whole.
            CHILD_CHECK(e == BackupError::destinationPermissionDenied((dst / "Src/shut").string()));
        } catch (const std::exception& e) {
            failures += std::string("threw: ") + e.what();
        }
        return failures;
    });
    EXPECT_EQ(failures, "");
}

// ---- pruning ----

TEST(MirrorSafetyNet, PrunesOldestRunFoldersDownToTheCap) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> children;  // name, GiB; a name ending in "!" is a plain file
        // Counted in units of 2^30 bytes: with 5, 3 and 1 under a cap of 4, removing the 5 leaves
        // exactly 4 GiB and pruning stops. Zero means no cap. The value 8'589'934'592 is 2^33,
        // which makes 2^63 bytes, one more than a signed 64-bit number holds, and must not turn
        // into a small or negative cap.
        std::int64_t maxGB;
        std::int64_t removed;
        std::vector<std::string> left;
        // Without it the newest folder is still spared, as the single 5 GiB folder under a cap of
        // 1 shows.
        std::optional<std::string> currentRun{};
    } cases[] = {
        {"two oldest", {{"a", 5}, {"b", 3}, {"c", 1}}, 3, 2, {"c"}},
        {"equal to the cap after one", {{"a", 5}, {"b", 3}, {"c", 1}}, 4, 1, {"b", "c"}},
        {"exactly the cap", {{"a", 2}, {"b", 1}}, 3, 0, {"a", "b"}},
        {"no cap", {{"a", 5}, {"b", 3}}, 0, 0, {"a", "b"}},
        {"cap too large for bytes", {{"a", 5}, {"b", 3}}, 8'589'934'592, 0, {"a", "b"}},
        {"one folder above the cap", {{"a", 5}}, 1, 0, {"a"}},
        {"hidden items ignored", {{".hidden", 9}, {"a", 2}, {"b", 1}}, 2, 1, {".hidden", "b"}},
        {"a plain file sorts first", {{"0-file!", 0}, {"a", 2}, {"b", 1}}, 2, 2, {"b"}},
        // The calling run's folder and any dated after it (a clock set ahead once) always stay.
        {"current run and newer kept", {{"a", 5}, {"b", 3}, {"c", 1}}, 1, 1, {"b", "c"}, "b"},
        {"current run oldest", {{"a", 1}, {"z-future", 5}}, 1, 0, {"a", "z-future"}, "a"},
    };
    // Pruning goes through the names in order and stops as soon as the total is no longer above
    // the cap. For 5, 3 and 1 under a cap of 3 the total falls from 9 to 4 to 1, two removals. A
    // plain file is removed in its turn and counted even though it frees nothing; hidden items are
    // neither added up nor removed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir{"vael-prune"};
        const fs::path root = dir / net;
        for (const auto& [name, gib] : c.children) {
            if (name.ends_with("!")) {
                writeTextFile(root / name, "");
                continue;
            }
            // The data sits one level further down, so a folder's size is right only if its
            // subfolders are added up too.
            fs::create_directories(root / name / "nested");
            std::ofstream(root / name / "nested/data").close();
            fs::resize_file(root / name / "nested/data", std::uintmax_t(gib) << 30);
        }
        EXPECT_EQ(M::pruneSafetyNetIfNeeded(root, c.maxGB, c.currentRun), c.removed);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
    }
    test::TempDir empty{"vael-prune"};
    // A safety net that was never created is the normal state before anything is archived, so it
    // gives 0 and no error.
    EXPECT_EQ(M::pruneSafetyNetIfNeeded(empty / "absent", 1), 0);
}

TEST(MirrorSafetyNet, ExpiresRunFoldersByAgeAndCount) {
    // Run folders are named by their UTC start; "now" is 2026-12-20 12:00.
    const Clock::WallTime now = Clock::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 20)) +
                                std::chrono::hours(12);
    const std::vector<std::string> runs = {"20261101-080000-aaaaaa", "20261210-080000-bbbbbb",
                                           "20261219-080000-cccccc", "20261220-110000-dddddd"};
    struct Case {
        const char* name;
        std::int64_t keepDays;
        // Zero turns a rule off, for days and for runs alike. When both are set a folder has to
        // satisfy both: of the last three runs, the one of 10 December is ten days old and falls
        // to the limit of five days.
        std::int64_t keepRuns;
        std::vector<std::string> left;  // besides "notes" and ".hidden", which no rule touches
        std::optional<std::string> currentRun{};
    } cases[] = {
        {"no rule keeps all", 0, 0, runs},
        {"older than 30 days", 30, 0, {runs[1], runs[2], runs[3]}},
        {"older than 1 day", 1, 0, {runs[3]}},
        {"the last two", 0, 2, {runs[2], runs[3]}},
        {"both rules", 5, 3, {runs[2], runs[3]}},
        // What the calling run archived, and anything dated after it, stays whatever its date.
        {"current run kept", 1, 1, {runs[1], runs[2], runs[3]}, runs[1]},
    };
    // Age is measured to the hour and not by calendar day. At noon on 20 December the run of 19
    // December, 08:00, is 28 hours old and so older than one day, while the run of 11:00 the same
    // day stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir{"vael-expire"};
        const fs::path root = dir / net;
        for (const std::string& run : runs) writeTextFile(root / run / "Docs/old.txt", "x");
        // The name has no date in it, so it can be neither old nor counted as a run. Only names in
        // the engine's own pattern may be removed by these rules.
        writeTextFile(root / "notes/readme.txt", "not a run of ours");
        fs::create_directories(root / ".hidden");
        EXPECT_EQ(M::expireSafetyNetRuns(root, c.keepDays, c.keepRuns, now, c.currentRun),
                  std::int64_t(runs.size() - c.left.size()));
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> want = c.left;
        // Placed where sorting puts them: a dot comes before the digits of the run names, and
        // letters come after them.
        want.insert(want.begin(), ".hidden");
        want.push_back("notes");
        EXPECT_EQ(left, want);
    }
    test::TempDir empty{"vael-expire"};
    EXPECT_EQ(M::expireSafetyNetRuns(empty / "absent", 1, 1, now), 0);
}

// ---- real clones on a loop-mounted btrfs ----

// A btrfs image mounted for the test's lifetime; `mounted` is false where the machine does not
// allow it (not root, no loop devices, no mkfs.btrfs).
class BtrfsMount {
public:
    // Without root it returns at once with `mounted` false, which the test takes as the sign to
    // skip. `path` is set only after a successful mount, so it never names a folder on the
    // ordinary file system.
    BtrfsMount() {
        if (::geteuid() != 0) return;
        const std::string image = (dir_ / "image").string(), point = (dir_ / "mnt").string();
        fs::create_directories(point);
        // The steps are joined by &&, so the first one that fails ends the chain and its status is
        // the one seen here. The quotes allow spaces in the temporary path.
        const std::string make = "truncate -s 160M '" + image + "' && mkfs.btrfs -q '" + image + "' >/dev/null 2>&1 && " +
                                 "mount -o loop '" + image + "' '" + point + "' >/dev/null 2>&1";
        mounted = std::system(make.c_str()) == 0;
        if (mounted) path = point;
    }
    // The destructor body runs before the members are destroyed, so the image is unmounted before
    // `dir_` removes the folder it is mounted in. MNT_DETACH takes the mount out of the tree even
    // if something still has it in use.
    ~BtrfsMount() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    bool mounted = false;
    fs::path path;

private:
    test::TempDir dir_{"vael-btrfs"};
};

TEST(MirrorClone, ClonesOnBtrfsAndSeesTheClonesUnchangedNextTime) {
    BtrfsMount btrfs;
    if (!btrfs.mounted) GTEST_SKIP() << "cannot mount a btrfs image here";
    // Source and destination share one mount because file data can be cloned only within a single
    // file system.
    const fs::path src = btrfs.path / "Src", dst = btrfs.path / "Dst";
    writeTextFile(src / "a.txt", std::string(100'000, 'a'));
    writeTextFile(src / "sub/b.txt", "b");
    ::chmod((src / "sub/b.txt").c_str(), 0600);
    writeTextFile(src / "tool", "t");
    ::chmod((src / "tool").c_str(), 06755);
    ManualClock clock;
    const auto plan = planFor({src.string()});
    // With no cloner passed in, the engine uses the platform's own, unlike in the tests above. The
    // clone counter covers btrfs clones as well, despite its name.
    const auto first = M::runMirrorClone(plan, dst, nullptr, {}, {}, {&clock, nullptr});
    EXPECT_EQ(first.apfsCloneHits, 3);
    EXPECT_EQ(first.filesCopiedOrUpdated, 3);
    EXPECT_EQ(statOf(dst / "Src/sub/b.txt").st_mode & 0777, 0600u);
    // A clone on btrfs shares the file's data and brings no mode or time with it. The set-id bits
    // here, and the files recognised as unchanged in the second run, show that both were applied
    // afterwards.
    EXPECT_EQ(statOf(dst / "Src/tool").st_mode & 07777, 06755u);
    EXPECT_EQ(readTextFile(dst / "Src/a.txt"), std::string(100'000, 'a'));
    const auto second = M::runMirrorClone(plan, dst, nullptr, {}, {}, {&clock, nullptr});
    EXPECT_EQ(second.filesUnchangedSkipped, 3);
    EXPECT_EQ(second.filesArchivedToSafetyNet, 0);
}

}  // namespace
}  // namespace vael
