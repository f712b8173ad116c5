/*
 * Pins the text that VaelByteFormatter returns for sizes, durations, rates, percentages and CSV
 * fields, and the digests that VaelChecksum computes over files. The formatter tests mostly walk
 * tables of input and expected string, streaming the input or tracing the language so that a
 * failing row can be told apart. The checksum tests write real files into a temporary folder and
 * hash them by path, comparing one file under several chunk sizes, or altered contents under one
 * sample length.
 */
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vael;

TEST(KitByteFormatter, FormatsSizesInDecimalUnits) {
    // The unit is chosen from the exact byte count before rounding: 999'950 is still below a
    // million, so it stays in KB and rounds up to "1000.0 KB". KB and MB carry one decimal, GB and
    // TB two. TB is the last unit, so huge values simply grow in it, and negative sizes show as
    // zero.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "0 B"},           {0, "0 B"},
        {999, "999 B"},        {1000, "1.0 KB"},
        {999'950, "1000.0 KB"}, {1'536'000, "1.5 MB"},
        {999'999'999, "1000.0 MB"}, {1'000'000'000, "1.00 GB"},
        {999'999'999'999, "1000.00 GB"}, {2'500'000'000'000, "2.50 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9223372.04 TB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(VaelByteFormatter::format(bytes), expected) << bytes;
}

TEST(KitByteFormatter, FormatsDurationsAndRates) {
    // Seconds are rounded before they are split, so 59.5 becomes 60 and carries into "01:00".
    // Hours appear from 3600 on and do not wrap into days: 90061 is 25 * 3600 + 60 + 1.
    const std::pair<double, const char*> durations[] = {
        {59.4, "00:59"}, {59.5, "01:00"}, {3599, "59:59"}, {3600, "1:00:00"},
        {90061, "25:01:01"}, {-12, "00:00"}, {std::nan(""), "00:00"},
    };
    for (const auto& [seconds, expected] : durations) EXPECT_EQ(VaelByteFormatter::formatDuration(seconds), expected) << seconds;

    // As with sizes, the unit comes from the unrounded rate: 999.5 is below 1000, so it prints as
    // "1000 B/s" and not "1.0 KB/s".
    const std::pair<double, const char*> rates[] = {
        {999.4, "999 B/s"}, {999.5, "1000 B/s"}, {1000, "1.0 KB/s"}, {2'500'000, "2.5 MB/s"},
        {3e9, "3.00 GB/s"}, {-3, "0 B/s"}, {std::nan(""), "0 B/s"},
    };
    for (const auto& [rate, expected] : rates) EXPECT_EQ(VaelByteFormatter::formatRate(rate), expected) << rate;
}

// A screen's figures in the language it shows: the same digits and units with the language's
// decimal separator, and its percent sign where the language puts it.
TEST(KitByteFormatter, ScreensWriteFiguresInTheirLanguage) {
    using L = VaelLanguage;
    struct Case {
        L language;
        const char* size;      // 1,536,000 bytes
        const char* large;     // 2.5 TB
        const char* rate;      // 2.5 MB/s
        const char* decimal;   // 83.25 to one digit
        const char* percent;   // 42.4
    };
    // 83.25 is exact in binary, so one digit is a true tie and goes to the even neighbour, 83.2.
    // Turkish puts the percent sign first, and German separates it with a no-break space, which
    // looks like a plain space in failure output.
    const Case cases[] = {
        {L::en, "1.5 MB", "2.50 TB", "2.5 MB/s", "83.2", "42%"},
        {L::tr, "1,5 MB", "2,50 TB", "2,5 MB/s", "83,2", "%42"},
        {L::de, "1,5 MB", "2,50 TB", "2,5 MB/s", "83,2", "42\u00A0%"},
        {L::ja, "1.5 MB", "2.50 TB", "2.5 MB/s", "83.2", "42%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(code(c.language)));
        EXPECT_EQ(VaelByteFormatter::format(1'536'000, c.language), c.size);
        EXPECT_EQ(VaelByteFormatter::format(2'500'000'000'000, c.language), c.large);
        // Whole bytes have no decimal part, so this text is the same in all four languages.
        EXPECT_EQ(VaelByteFormatter::format(999, c.language), "999 B");
        EXPECT_EQ(VaelByteFormatter::formatRate(2'500'000, c.language), c.rate);
        EXPECT_EQ(VaelByteFormatter::formatDecimal(83.25, 1, c.language), c.decimal);
        EXPECT_EQ(VaelByteFormatter::formatPercent(42.4, c.language), c.percent);
    }
    // NaN counts as zero but still gets the requested two digits and the Turkish comma.
    EXPECT_EQ(VaelByteFormatter::formatDecimal(std::nan(""), 2, L::tr), "0,00");
    // Latin digits throughout, in the languages whose own digits differ too.
    for (const L language : {L::ar, L::fa, L::hi}) {
        // These searches are loose on purpose: they fix the digits and the unit but leave the
        // separator and the place of the percent sign open.
        const std::string percent = VaelByteFormatter::formatPercent(42, language);
        EXPECT_NE(percent.find("42"), std::string::npos) << percent;
        EXPECT_NE(VaelByteFormatter::format(1'536'000, language).find("5 MB"), std::string::npos);
    }
    EXPECT_EQ(VaelByteFormatter::format(1'536'000), "1.5 MB") << "the plain form keeps its point";
}

TEST(KitByteFormatter, SavingsPercent) {
    EXPECT_DOUBLE_EQ(VaelByteFormatter::savingsPercent(0, 10), 0);
    // The saving is measured against the first argument: (200 - 50) / 200 is 75 percent. A first
    // size of zero gives 0 instead of a division by zero, and growth gives a negative figure that
    // is not clamped.
    EXPECT_DOUBLE_EQ(VaelByteFormatter::savingsPercent(200, 50), 75);
    EXPECT_DOUBLE_EQ(VaelByteFormatter::savingsPercent(100, 0), 100);
    EXPECT_DOUBLE_EQ(VaelByteFormatter::savingsPercent(100, 150), -50);
}

TEST(KitByteFormatter, CsvFieldsAreQuotedAndDefused) {
    // Fields are wrapped in quotes and inner quotes are doubled. An apostrophe goes before a
    // leading =, +, -, @, tab or CR, which a spreadsheet could take as the start of a formula. So
    // =" becomes '=" first, and then "'=""" once quoted.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@cmd", "\"'@cmd\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"\r\nx", "\"\r\nx\""},                 // CR LF is one character, not a lead character
        {"=\xCC\x81x", "\"=\xCC\x81x\""},        // "=" with a combining accent is another character
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=\"", "\"'=\"\"\""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(VaelByteFormatter::csvSafeField(value), expected) << value;
}

TEST(KitChecksum, HashesWholeFilesInChunks) {
    test::TempDir dir;
    test::writeTextFile(dir / "empty", "");
    EXPECT_EQ(VaelChecksum::sha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    test::writeTextFile(dir / "abc", "abc");
    // A chunk size of 1 feeds the hash three separate bytes, which must give the same digest as
    // "abc" in one piece.
    EXPECT_EQ(VaelChecksum::sha256(dir / "abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The extra 17 bytes leave a short last read after 768 chunks of 4096. The pattern repeats
    // every 251 bytes, which does not divide 4096, so neighbouring chunks differ and a swapped or
    // repeated one would change the digest.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    test::writeTextFile(dir / "big", big);
    // A chunk larger than the file gives the reference digest for the default and the 4096-byte
    // reads.
    const std::string whole = VaelChecksum::sha256(dir / "big", big.size() + 1);
    EXPECT_EQ(VaelChecksum::sha256(dir / "big"), whole);
    EXPECT_EQ(VaelChecksum::sha256(dir / "big", 4096), whole);

    EXPECT_THROW(VaelChecksum::sha256(dir / "missing"), std::system_error);
    EXPECT_THROW(VaelChecksum::partialFingerprint(dir / "missing", 16), std::system_error);
}

TEST(KitChecksum, FingerprintSeesSizeHeadAndTailOnly) {
    test::TempDir dir;
    const std::string base(100, 'a');
    // The path and the sample length of 10 stay the same between calls, so only the content can
    // change the result.
    auto fingerprint = [&](const std::string& content) {
        test::writeTextFile(dir / "f", content);
        return VaelChecksum::partialFingerprint(dir / "f", 10);
    };
    const std::string original = fingerprint(base);
    std::string middle = base;
    // Offset 50 lies outside both samples, bytes 0 to 9 and 90 to 99. Equal fingerprints therefore
    // do not prove that two files are equal.
    middle[50] = 'b';
    EXPECT_EQ(fingerprint(middle), original);

    std::string head = base;
    // Offset 9 is the last byte of the head sample, and offset 90 below is the first byte of the
    // tail, so a sample one byte too short fails here.
    head[9] = 'b';
    std::string tail = base;
    tail[90] = 'b';
    EXPECT_NE(fingerprint(head), original);
    EXPECT_NE(fingerprint(tail), original);
    // With 101 equal letters both samples match the original's, so only the size can make the
    // difference.
    EXPECT_NE(fingerprint(base + "a"), original);
    // Short files: both samples overlap or only the head is read, and nothing fails.
    EXPECT_NE(fingerprint("short"), fingerprint("shorT"));
    EXPECT_EQ(fingerprint("").size(), 64u);
}
