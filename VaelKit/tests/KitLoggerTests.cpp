/*
 * Exercises a logger that writes JSON lines to rotating files and mirrors each entry to the system
 * log, with secrets masked in the message on both routes. The fixture swaps the system log sink
 * for one that fills a vector, so a test logs through the normal calls and then compares the raw
 * file, the decoded entries and the captured copies. Rotation is provoked by planting files of
 * chosen sizes around the 4096-byte minimum. The test hooks hold references to fixture or local
 * objects, so each must be reset to nullptr before those objects die.
 */
#include "Platform/Desktop.hpp"
#include "Platform/SystemLog.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// A constant version source, so that tests can expect exact text: the two values come back as an
// entry's version and build, and as [v1.4.2#142] in the plain-text export.
VaelAppVersion fixedVersion() { return {"1.4.2", "142"}; }

// GoogleTest builds a new fixture object for each test, so captured entries and temporary files do
// not carry over from one test to the next.
class KitLogger : public ::testing::Test {
protected:
    // The sink captures this, so it may be called only while the fixture lives; TearDown has to
    // remove it.
    void SetUp() override {
        platform::setSystemLogSinkForTesting([this](std::string_view subsystem, std::string_view category,
                                                    platform::SystemLogType type, std::string_view message) {
            // Loggers on several threads may reach the sink at the same moment, as in the
            // concurrent test, and push_back on a shared vector needs a lock.
            std::lock_guard guard(sysMutex_);
            // The views are copied into strings because the stored entry outlives the call that
            // supplied them.
            sysLog_.push_back({std::string(subsystem), std::string(category), type, std::string(message)});
        });
    }
    // Runs while the members still exist, so the sink is gone before sysLog_ and sysMutex_ are
    // destroyed.
    void TearDown() override { platform::setSystemLogSinkForTesting(nullptr); }

    // The default limit of 1 << 20 is 1,048,576 bytes, far more than a test with default arguments
    // writes, so such a logger does not rotate by accident.
    VaelAppLogger make(std::uint64_t maxBytes = 1 << 20, int rotated = 5) {
        return VaelAppLogger("Test App", dir_.path() / "logs", maxBytes, rotated, fixedVersion);
    }
    // std::getline reports no extra empty line after a final newline, so the result has one
    // element per written entry. A missing file gives an empty vector rather than an error.
    static std::vector<std::string> lines(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    struct SysEntry {
        std::string subsystem, category;
        platform::SystemLogType type;
        std::string message;
    };
    test::TestHome home_;
    test::TempDir dir_{"vael-logs"};
    // Guards the pushes only. Tests read sysLog_ without it, which relies on the sink having run
    // by the time a logging call returns.
    std::mutex sysMutex_;
    std::vector<SysEntry> sysLog_;
};

}  // namespace

// Limits that are too small are raised, not refused: bytes to at least 4096 and rotated files to
// at least 1. {4096, -3} keeps its bytes and gets 1 file, while {4097, 1} passes unchanged, which
// shows a minimum and not a rounding step.
TEST_F(KitLogger, ClampsLimitsAndNamesFilesAfterTheSlug) {
    const std::tuple<std::uint64_t, int, std::uint64_t, int> clamps[] = {
        {0, 0, 4096, 1}, {4096, -3, 4096, 1}, {4097, 1, 4097, 1}, {1 << 20, 7, 1 << 20, 7}};
    for (const auto& [bytes, rotated, expectedBytes, expectedRotated] : clamps) {
        VaelAppLogger logger("x", dir_.path(), bytes, rotated, fixedVersion);
        EXPECT_EQ(logger.maxFileBytes(), expectedBytes);
        EXPECT_EQ(logger.maxRotatedFiles(), expectedRotated);
    }

    // The folder keeps the name as written, "My App", while the file name and the subsystem use
    // its slug, my-app.
    auto shared = VaelAppLogger::shared("My App");
    EXPECT_EQ(shared->logDirectoryURL(), home_.dataHome() / "Zantheron" / "My App" / "logs");
    EXPECT_EQ(shared->currentLogFileURL().filename(), "my-app.log");
    EXPECT_EQ(shared->systemLogSubsystem(), "com.zantheron.my-app");
    EXPECT_EQ(shared->maxFileBytes(), 2'097'152u);
    EXPECT_EQ(shared->maxRotatedFiles(), 5);
    // Instances are found by name alone: a different version source still returns the existing
    // logger, but a name that differs only in letter case gets its own.
    EXPECT_EQ(VaelAppLogger::shared("My App", fixedVersion), shared);
    EXPECT_NE(VaelAppLogger::shared("my app"), shared);
    EXPECT_FALSE(fs::exists(shared->logDirectoryURL()));  // nothing is touched before the first entry
}

TEST_F(KitLogger, WritesOneSortedJsonLinePerEntryAndMirrorsToTheSystemLog) {
    auto logger = make();
    logger.warn("copied a/b", "backup");
    logger.debug("details", "drive");

    // The file is read while the logger is still alive and nothing is flushed here, so an entry
    // must be on disk once the call returns.
    const auto written = lines(logger.currentLogFileURL());
    // ASSERT leaves the test when the count is wrong; with EXPECT the indexing below could run
    // past the end.
    ASSERT_EQ(written.size(), 2u);
    const std::string& first = written[0];
    // The raw line is searched because decoding turns \/ back into / and would hide whether the
    // slash was escaped.
    EXPECT_NE(first.find(R"("message":"copied a\/b")"), std::string::npos) << first;
    const char* keys[] = {"\"build\"", "\"category\"", "\"id\"", "\"level\"", "\"message\"", "\"timestamp\"", "\"version\""};
    // Comparing neighbours proves alphabetical order. An absent key in the middle gives npos, the
    // largest value, and fails as the left side of the next pair.
    for (std::size_t i = 1; i < std::size(keys); ++i) EXPECT_LT(first.find(keys[i - 1]), first.find(keys[i]));

    auto entry = VaelLogEntry::decode(first);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, VaelLogLevel::warn);
    EXPECT_EQ(entry->category, "backup");
    EXPECT_EQ(entry->version, "1.4.2");
    EXPECT_EQ(entry->build, "142");
    EXPECT_TRUE(Uuid::parse(entry->id));
    // 32 hex digits and 4 hyphens: the plain hyphenated form, without braces.
    EXPECT_EQ(entry->id.size(), 36u);
    EXPECT_TRUE(IsoDate::parseFractional(entry->timestamp));
    EXPECT_EQ(entry->timestamp.size(), 24u);  // 2026-01-02T03:04:05.678Z

    struct stat st {};
    ASSERT_EQ(::stat(logger.currentLogFileURL().c_str(), &st), 0);
    // The mask removes the file-type bits that st_mode also carries, leaving read and write for
    // the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(logger.logDirectoryURL().c_str(), &st), 0);
    // The folder also needs the owner's execute bit, without which the files inside could not be
    // reached.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(sysLog_.size(), 2u);
    EXPECT_EQ(sysLog_[0].subsystem, "com.zantheron.test-app");
    // The entry's own category does not become the system log's category; it goes in front of the
    // message in brackets. A warn entry arrives there with type error, while debug stays debug.
    EXPECT_EQ(sysLog_[0].category, "runtime");
    EXPECT_EQ(sysLog_[0].type, platform::SystemLogType::error);
    EXPECT_EQ(sysLog_[0].message, "[backup] copied a/b");
    EXPECT_EQ(sysLog_[1].type, platform::SystemLogType::debug);
}

// Calls redactSecrets directly, with no file involved. A password, token or key value ends at
// white space, a comma, a semicolon or a quote, but a passphrase or newPassphrase value runs to
// the end of its line, so "a, b; c" is masked whole and the \r\n after it stays.
TEST_F(KitLogger, MasksSecretsButNeverTheCategory) {
    // Several pairs sit on the edge of a rule. After Bearer, 7 characters (abc1234) stay and 8
    // (abc12345) are masked; after sk-, 9 letters stay and 10 are masked. Labels, separators and
    // spacing come through unchanged, so a tab after BEARER is still a tab.
    const std::pair<std::string, std::string> cases[] = {
        {"Authorization: Bearer abc1234", "Authorization: Bearer abc1234"},
        {"Authorization: Bearer abc12345", "Authorization: Bearer [REDACTED]"},
        {"BEARER\tA.b_c-d.ef", "BEARER\t[REDACTED]"},
        {"key sk-abcdefghij used", "key [REDACTED_KEY] used"},
        {"key sk-abcdefghi used", "key sk-abcdefghi used"},
        {"AIzaSyA1234567890abcdef here", "[REDACTED_KEY] here"},
        {"Password = hunter2, next", "Password = [REDACTED], next"},
        {"api_key:xyz;token= t0k3n 'secret=s3cr3t'", "api_key:[REDACTED];token= [REDACTED] 'secret=[REDACTED]'"},
        {"APIKEY=1 api-key=2", "APIKEY=[REDACTED] api-key=[REDACTED]"},
        {"passphrase: correct horse", "passphrase: [REDACTED]"},  // every word of it
        {"opened with passphrase=correct horse battery staple\nnext line", "opened with passphrase=[REDACTED]\nnext line"},
        {"newPassphrase: a, b; c\r\nok", "newPassphrase: [REDACTED]\r\nok"},
        {"Recovery key=ABCD-EFGH recovery_key:X", "Recovery key=[REDACTED] recovery_key:[REDACTED]"},
        {"no secrets here", "no secrets here"},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(VaelAppLogger::redactSecrets(message), expected) << message;
}

// The secrets this system itself writes into URLs, headers, environments, JSON and command lines.
TEST_F(KitLogger, MasksTheSystemsOwnSecretForms) {
    // VAEL followed by sixteen groups of four. This form is recognised by its shape, with no label
    // in front and in either letter case, whereas the short VAEL-1234 in the last pair is left
    // alone.
    const std::string recoveryKey =
        "VAEL-0109-1119-2129-3139-4149-5159-6169-7179-8189-9199-A1A9-B1B9-C1C9-D1D9-E1E9-F1F9";
    // Only the secret itself may go: credential scope, expiry and signed headers stay readable
    // beside a masked signature. In the password, passphrase and secret fields the quotes remain,
    // and an escaped quote does not end the value, so say \"friend\" is masked whole. A quoted
    // command-line value loses its quotes. --passphrase-file keeps its path, because the option
    // name goes on after the secret word.
    const std::pair<std::string, std::string> cases[] = {
        {"GET https://b.s3.example.com/k?X-Amz-Credential=AKID%2F20240101%2Fus-east-1%2Fs3%2Faws4_request"
         "&X-Amz-Expires=60&X-Amz-SignedHeaders=host&X-Amz-Signature=0123456789abcdef0123456789abcdef",
         "GET https://b.s3.example.com/k?X-Amz-Credential=AKID%2F20240101%2Fus-east-1%2Fs3%2Faws4_request"
         "&X-Amz-Expires=60&X-Amz-SignedHeaders=host&X-Amz-Signature=[REDACTED]"},
        {"Authorization: AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/s3/aws4_request, "
         "SignedHeaders=host;x-amz-date, Signature=fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024",
         "Authorization: AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/s3/aws4_request, "
         "SignedHeaders=host;x-amz-date, Signature=[REDACTED]"},
        {"secretAccessKey=wJiejBTlvKCXP/J8GAMUQ, region=auto", "secretAccessKey=[REDACTED], region=auto"},
        {"aws_secret_access_key = wJalr", "aws_secret_access_key = [REDACTED]"},
        {"env VAELBEAM_SSH_PWD=hunter2 DISPLAY=vaelbeam:0", "env VAELBEAM_SSH_PWD=[REDACTED] DISPLAY=vaelbeam:0"},
        {"env {\"VAELBEAM_SSH_PWD\": \"two words\"}", "env {\"VAELBEAM_SSH_PWD\": [REDACTED]}"},
        {R"({"password":"hunter 2","passphrase": "say \"friend\"", "secret":"s", "plan":"Docs"})",
         R"({"password":"[REDACTED]","passphrase": "[REDACTED]", "secret":"[REDACTED]", "plan":"Docs"})"},
        {R"({"remoteSecretAccessKey": "abc/def"})", R"({"remoteSecretAccessKey": "[REDACTED]"})"},
        {R"(password: "correct horse battery")", R"(password: "[REDACTED]")"},
        {"passphrase = 'two words'", "passphrase = '[REDACTED]'"},
        {"vaelbackup adopt --password hunter2 --plan Docs", "vaelbackup adopt --password [REDACTED] --plan Docs"},
        {"run --new-passphrase \"a b\" --recovery-key k", "run --new-passphrase [REDACTED] --recovery-key [REDACTED]"},
        {"run --passphrase-file /home/jane/pass.txt", "run --passphrase-file /home/jane/pass.txt"},
        {"Write this key down:\n" + recoveryKey + "\nKeep it safe.", "Write this key down:\n[REDACTED]\nKeep it safe."},
        {"  " + text::asciiLowercased(recoveryKey) + "  ", "  [REDACTED]  "},
        {"vault VAEL-1234 and signature verified", "vault VAEL-1234 and signature verified"},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(VaelAppLogger::redactSecrets(message), expected) << message;
}

// Follows one entry along the whole write path. The category is stored as given even when it looks
// like a secret, so callers must keep secrets out of it.
TEST_F(KitLogger, MasksTheMessageButNeverTheCategory) {
    auto logger = make();
    logger.info("password=hunter2", "password=cat");
    const auto entries = logger.recentEntries(10, VaelLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "password=[REDACTED]");
    EXPECT_EQ(entries[0].category, "password=cat");
    EXPECT_EQ(sysLog_.back().message, "[password=cat] password=[REDACTED]");
    // Looks at the raw line, since recentEntries alone could not show that masking happened before
    // the write.
    EXPECT_EQ(lines(logger.currentLogFileURL())[0].find("hunter2"), std::string::npos);
}

// With .3 missing, one rotation turns .4 into .5, .2 into .3, .1 into .2 and the current file into
// .1. The old file5 is lost and the gap moves from 3 to 4. The shift has to start at the highest
// number, or a move would overwrite a file that has not been shifted yet.
TEST_F(KitLogger, RotationShiftsOlderFilesAndSkipsMissingOnes) {
    auto logger = make(4096, 5);
    // The logger creates its folder with the first entry, so the test must make it before planting
    // files.
    fs::create_directories(logger.logDirectoryURL());
    const fs::path current = logger.currentLogFileURL();
    auto rotated = [&](int i) { return fs::path(current.string() + "." + std::to_string(i)); };
    // Exactly at the limit already counts as full: the next entry rotates first and then starts a
    // new file.
    test::writeTextFile(current, std::string(4096, 'c'));
    for (int i : {1, 2, 4, 5}) test::writeTextFile(rotated(i), "file" + std::to_string(i));

    logger.info("fresh", "test");
    EXPECT_EQ(test::readTextFile(rotated(5)), "file4");
    EXPECT_EQ(test::readTextFile(rotated(3)), "file2");
    EXPECT_EQ(test::readTextFile(rotated(2)), "file1");
    EXPECT_FALSE(fs::exists(rotated(4)));
    EXPECT_EQ(test::readTextFile(rotated(1)), std::string(4096, 'c'));
    EXPECT_EQ(lines(current).size(), 1u);
    EXPECT_FALSE(fs::exists(rotated(6)));

    // The limit of 0 is raised to 1, so one rotated file is still kept, and the 5000 bytes replace
    // the planted "old".
    auto single = VaelAppLogger("Single", dir_.path() / "single", 4096, 0, fixedVersion);
    fs::create_directories(single.logDirectoryURL());
    test::writeTextFile(single.currentLogFileURL(), std::string(5000, 'x'));
    test::writeTextFile(single.currentLogFileURL().string() + ".1", "old");
    single.info("new", "test");
    EXPECT_EQ(fs::file_size(single.currentLogFileURL().string() + ".1"), 5000u);
}

// The size is checked before a write and without counting the new entry. At 4095 bytes the first
// entry is still appended and carries the file past 4096; the second finds it over the limit and
// rotates. A file can therefore exceed the limit by one entry.
TEST_F(KitLogger, FileJustBelowTheLimitRotatesOnTheFollowingWrite) {
    auto logger = make(4096, 2);
    fs::create_directories(logger.logDirectoryURL());
    test::writeTextFile(logger.currentLogFileURL(), std::string(4095, 'x') + "\n");
    // Cuts off the newline, the 4096th byte, leaving the file one byte below the limit.
    fs::resize_file(logger.currentLogFileURL(), 4095);
    logger.info("over the limit", "test");
    EXPECT_FALSE(fs::exists(logger.currentLogFileURL().string() + ".1"));
    EXPECT_GT(fs::file_size(logger.currentLogFileURL()), 4096u);
    logger.info("rotated", "test");
    EXPECT_TRUE(fs::exists(logger.currentLogFileURL().string() + ".1"));
    const auto entries = logger.recentEntries(10, VaelLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);  // only what was written since the rotation
    EXPECT_EQ(entries[0].message, "rotated");
}

// Good entries lie on both sides of the damaged lines, so a reader that stopped at the first bad
// line would miss some.
TEST_F(KitLogger, ReadsBackNewestFirstSkippingDamagedLines) {
    auto logger = make();
    logger.debug("one", "a");
    logger.info("two", "a");
    {
        // Appends five unusable lines: plain text, invalid UTF-8, an unknown level, a record
        // without build, and an empty line. The enclosing block closes the stream, and so flushes
        // it, before the logger writes again.
        std::ofstream out(logger.currentLogFileURL(), std::ios::app | std::ios::binary);
        out << "not json\n\xff\xfe broken bytes\n"
            << R"({"build":"1","category":"c","id":"x","level":"fatal","message":"m","timestamp":"t","version":"v"})"
            << "\n" << R"({"category":"c","id":"x","level":"info","message":"m","timestamp":"t","version":"v"})" << "\n\n";
    }
    logger.warn("three", "a");
    logger.error("four", "a");

    auto messages = [](const std::vector<VaelLogEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.message);
        return out;
    };
    EXPECT_EQ(messages(logger.recentEntries(10, VaelLogLevel::debug)),
              (std::vector<std::string>{"four", "three", "two", "one"}));
    // The level is a minimum: warn lets warn and error through.
    EXPECT_EQ(messages(logger.recentEntries(10, VaelLogLevel::warn)), (std::vector<std::string>{"four", "three"}));
    // The limit counts usable entries from the newest back. The damaged lines between "three" and
    // "two" take up no places, so only "one" drops out.
    EXPECT_EQ(messages(logger.recentEntries(3, VaelLogLevel::debug)), (std::vector<std::string>{"four", "three", "two"}));
    EXPECT_TRUE(logger.recentEntries(0, VaelLogLevel::debug).empty());

    // The export picks the same newest entries as recentEntries but prints them oldest first,
    // which is why entries[1] comes before entries[0] in the expected text.
    const std::string text = logger.exportPlainText(2, VaelLogLevel::debug);
    const auto entries = logger.recentEntries(2, VaelLogLevel::debug);
    EXPECT_EQ(text, "[" + entries[1].timestamp + "] [WARN] [v1.4.2#142] [a] three\n[" + entries[0].timestamp +
                        "] [ERROR] [v1.4.2#142] [a] four");
    // Only "four" reaches this level. A single entry without a newline shows that line breaks
    // separate entries and do not end the text.
    EXPECT_EQ(logger.exportPlainText(10, VaelLogLevel::error).find('\n'), std::string::npos);

    // Nothing was logged under this name, so there is no file; reading treats that as no entries.
    VaelAppLogger empty("Nothing", dir_.path() / "none", 4096, 1, fixedVersion);
    EXPECT_TRUE(empty.recentEntries(10, VaelLogLevel::debug).empty());
    EXPECT_EQ(empty.exportPlainText(10, VaelLogLevel::debug), "");
}

TEST_F(KitLogger, ClearRemovesEveryFileButKeepsTheFolder) {
    auto logger = make(4096, 3);
    logger.info("x", "a");
    for (int i = 1; i <= 3; ++i) test::writeTextFile(logger.currentLogFileURL().string() + "." + std::to_string(i), "old");
    logger.clear();
    EXPECT_TRUE(fs::exists(logger.logDirectoryURL()));
    // Walking the folder catches leftovers under any name, including .2 and .3, which the checks
    // by name below do not cover.
    for (const auto& left : fs::directory_iterator(logger.logDirectoryURL()))
        EXPECT_EQ(left.path().extension(), ".lock") << left.path();  // the writers' lock file may stay
    EXPECT_FALSE(fs::exists(logger.currentLogFileURL()));
    EXPECT_FALSE(fs::exists(logger.currentLogFileURL().string() + ".1"));
    logger.clear();  // nothing left to remove: still quiet
}

TEST_F(KitLogger, ConcurrentWritersSharingOneFileNeverSplitOrLoseLines) {
    // Two logger objects on one file stand for the desktop and the command-line program: they
    // share no mutex, only the file and its advisory lock.
    VaelAppLogger a("Shared", dir_.path() / "shared", 4096, 200, fixedVersion);
    // The 4 threads write 600 entries. At up to 400 bytes each that is 240,000 bytes, or about 59
    // full files, well under the 200 kept. Rotation therefore deletes nothing, and a missing line
    // can only be a lost write.
    VaelAppLogger b("Shared", dir_.path() / "shared", 4096, 200, fixedVersion);
    constexpr int kThreads = 4, kEntries = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Odd threads use a and even ones b, so each object serves two threads: writers
            // compete both within one object and between the two.
            VaelAppLogger& logger = t % 2 ? a : b;
            for (int i = 0; i < kEntries; ++i) logger.info("thread " + std::to_string(t) + " entry " + std::to_string(i), "load");
        });
    for (auto& th : threads) th.join();

    std::size_t total = 0;
    for (const auto& file : fs::directory_iterator(a.logDirectoryURL())) {
        if (file.path().extension() == ".lock") continue;
        for (const auto& line : lines(file.path())) {
            // If two writers mixed their bytes, the resulting line would not decode.
            EXPECT_TRUE(VaelLogEntry::decode(line)) << line;
            ++total;
        }
        // A file may pass 4096 bytes by the one entry that filled it, and 400 bytes leave room for
        // that entry. A larger file would mean that a writer missed a rotation.
        if (file.path() != a.currentLogFileURL()) {
            EXPECT_LT(fs::file_size(file.path()), 4096u + 400u);
        }
    }
    EXPECT_EQ(total, std::size_t(kThreads * kEntries));
}

TEST_F(KitLogger, WriteFailureIsReportedOnStandardErrorOnly) {
    // A regular file takes the place of the log folder, so the folder cannot be created and the
    // write has to fail.
    test::writeTextFile(dir_ / "blocker", "a file where the folder should be");
    VaelAppLogger logger("Broken", dir_ / "blocker", 4096, 1, fixedVersion);
    ::testing::internal::CaptureStderr();
    // A failed write must not disturb the code that logs, so it is reported and not thrown.
    EXPECT_NO_THROW(logger.error("lost", "storage"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(err.rfind("[VaelAppLogger:Broken] write failed: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

// The request depends on what exists at the time of the call: before the first entry the folder is
// opened, afterwards the log file is revealed.
TEST_F(KitLogger, RevealShowsTheFileOrOpensTheFolder) {
    std::vector<platform::DesktopRequest> requests;
    // Records requests in place of the desktop handoff. The lambda refers to the local vector, so
    // it must not stay installed after this test.
    platform::setDesktopHandoffForTesting([&](const platform::DesktopRequest& r) {
        requests.push_back(r);
        return true;
    });
    auto logger = make();
    logger.revealInFinder();
    logger.info("x", "a");
    logger.revealInFinder();
    // Reset before the ASSERT below, which returns from the test on failure and would skip any
    // cleanup after it.
    platform::setDesktopHandoffForTesting(nullptr);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], (platform::DesktopRequest{platform::DesktopRequest::Kind::open, logger.logDirectoryURL().string()}));
    EXPECT_EQ(requests[1],
              (platform::DesktopRequest{platform::DesktopRequest::Kind::reveal, logger.currentLogFileURL().string()}));
}
