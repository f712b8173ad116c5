/*
 * Exercises the text helpers and the notification centre through their public calls alone. The
 * text cases pass UTF-8 in, much of it written as byte escapes so that the exact encoding is
 * fixed, and compare the bytes or the verdict that come back. The notification cases post by name
 * while they hold the observations returned by addObserver, and a handler stays registered only as
 * long as its observation does. The handlers write into locals of the test, so those locals are
 * declared before the observations and outlive them.
 */
#include "VaelKit/Core/NotificationCenter.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace vael;

TEST(KitTextICU, NormalisesFoldsAndTrims) {
    EXPECT_EQ(text::nfc("Cafe\xCC\x81"), "Caf\xC3\xA9");
    EXPECT_TRUE(text::canonicallyEqual("Cafe\xCC\x81", "Caf\xC3\xA9"));
    // Full case folding turns ß into ss, so two strings of different length can be equal; a
    // comparison letter by letter would fail here.
    EXPECT_TRUE(text::equalsIgnoringCase("STRASSE", "straße"));
    EXPECT_TRUE(text::equalsIgnoringCase("PT-br", "pt-BR"));
    EXPECT_FALSE(text::equalsIgnoringCase("pt-BR", "pt-PT"));
    EXPECT_EQ(text::trimmed(" \t\n\u00A0x y\u2028\r\n"), "x y");
    EXPECT_EQ(text::trimmed(" \n "), "");
    EXPECT_EQ(text::uppercased("zh-hant"), "ZH-HANT");
    // Counts what a reader sees as characters: e with its combining accent is one, CR LF is one,
    // then a and b, so six code points give 4.
    EXPECT_EQ(text::graphemeCount("e\xCC\x81\r\nab"), 4);
    EXPECT_EQ(text::graphemes("a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), (std::vector<std::string>{"a", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}));
}

TEST(KitTextICU, ValidatesUtf8) {
    // The literal is split before the last e because a hex escape swallows the hex digits that
    // follow it, and e is one.
    for (const char* good : {"", "plain", "T\xC3\xBCrk\xC3\xA7" "e", "\xF0\x9F\x98\x80"}) EXPECT_TRUE(text::isValidUtf8(good)) << good;
    // In order: a byte UTF-8 does not use, a lead byte with nothing after it, an overlong form, a
    // surrogate, a value above U+10FFFF and a continuation byte without a lead.
    for (const char* bad : {"\xff", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
        EXPECT_FALSE(text::isValidUtf8(bad));
    EXPECT_EQ(text::validUtf8("a\xffz"), "a\xEF\xBF\xBDz");
    // Each byte of a malformed sequence is shown on its own; what is valid around it stays.
    const std::pair<std::string, std::string> shown[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9.txt", "caf\\xE9.txt"},
        {"\xC3", "\\xC3"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xE2\x82x\xF0\x9F\x98\x80", "\\xE2\\x82x\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [bytes, expected] : shown) {
        EXPECT_EQ(text::withInvalidBytesShown(bytes), expected) << expected;
        EXPECT_TRUE(text::isValidUtf8(text::withInvalidBytesShown(bytes)));
    }
}

TEST(KitTextICU, HiddenCharactersAreShownAndLookAlikesShareAKey) {
    const struct {
        std::string text;
        std::string shown;
    } shownCases[] = {
        {"Docs", "Docs"},
        {"  Docs  ", "  Docs  "},
        {"Docs\n\n\r\tx\x7F", "Docs\\x0A\\x0A\\x0D\\x09x\\x7F"},
        {"photo\u202Egnp.exe", "photo\\u202Egnp.exe"},
        {"a\u200Bb\u2028c\u00A0d\u3000e\u3164f\xC2\x85", "a\\u200Bb\\u2028c\\u00A0d\\u3000e\\u3164f\\u0085"},
        {"tag\U000E0041", "tag\\U000E0041"},
        {"T\xC3\xBCrk\xC3\xA7" "e \xE2\x9D\xA4\xEF\xB8\x8F", "T\xC3\xBCrk\xC3\xA7" "e \xE2\x9D\xA4\xEF\xB8\x8F"},
        {"bad\xff", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : shownCases) EXPECT_EQ(text::withHiddenCharactersShown(c.text), c.shown) << c.shown;

    const std::string key = text::lookAlikeKey("Documents");
    // These differ by case, outer blanks, a Cyrillic letter, a direction override inside the word,
    // and rn in place of m, yet must all give one key.
    for (const char* alike : {"documents", " DOCUMENTS\u200B", "D\xD0\xBE" "cuments", "Docu\u202Ements", "Docurnents"})
        EXPECT_EQ(text::lookAlikeKey(alike), key) << alike;
    for (const char* other : {"Document", "Documents 2", "Dokuments"}) EXPECT_NE(text::lookAlikeKey(other), key) << other;
}

TEST(KitTextICU, OrdersLikeTheFileManager) {
    std::vector<std::string> names{"file10", "File2", "file1", "apple", "Zebra", "\xC3\xA9t\xC3\xA9"};
    // Digits compare as numbers, so File2 comes before file10, and case does not part file1 from
    // File2. The accented name sorts under e, between apple and file1.
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return text::compareLocalizedStandard(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "\xC3\xA9t\xC3\xA9", "file1", "File2", "file10", "Zebra"}));
    EXPECT_EQ(text::compareCaseInsensitive("abc", "ABC"), 0);
    EXPECT_LT(text::compareCaseInsensitive("Norwegian Bokmål", "Persian"), 0);
}

TEST(KitTextICU, RegularExpressions) {
    EXPECT_FALSE(text::Regex::compile("(unclosed"));
    auto re = text::Regex::compile(R"((\d+)-(\d+))");
    ASSERT_TRUE(re);
    EXPECT_TRUE(re->search("range 1-2 ok"));
    EXPECT_FALSE(re->fullMatch("range 1-2 ok"));
    EXPECT_TRUE(re->fullMatch("10-20"));
    EXPECT_EQ(re->replaceAll("1-2 and 3-4", "$2:$1"), "2:1 and 4:3");
    auto folded = text::Regex::compile("ümit", true);
    ASSERT_TRUE(folded);
    EXPECT_TRUE(folded->search("ÜMIT"));
    text::Regex copy = *folded;
    EXPECT_TRUE(copy.fullMatch("Ümit"));
}

TEST(KitNotificationCenter, DeliversByNameInOrderUntilTheObservationEnds) {
    NotificationCenter center;
    std::vector<std::string> seen;
    // any_cast throws unless the object holds exactly a std::string, which is why the posts to "a"
    // wrap their text.
    auto first = center.addObserver("a", [&](const Notification& n) { seen.push_back("1:" + std::any_cast<std::string>(n.object)); });
    auto second = center.addObserver("a", [&](const Notification&) { seen.push_back("2"); });
    auto other = center.addObserver("b", [&](const Notification&) { seen.push_back("b"); });
    center.post("a", std::string("x"));
    second.reset();
    center.post("a", std::string("y"));
    {
        // The move carries the registration along, so "z" still arrives through moved; the end of
        // the block drops it, and "gone" reaches nobody.
        NotificationCenter::Observation moved = std::move(first);
        center.post("a", std::string("z"));
    }
    center.post("a", std::string("gone"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1:x", "2", "1:y", "1:z"}));
}

TEST(KitNotificationCenter, HandlersMayChangeObserversAndPostsAreThreadSafe) {
    NotificationCenter center;
    int calls = 0;
    // Declared ahead of the handler so that the handler can refer to it; the assignment fills it
    // in before the first post.
    NotificationCenter::Observation self;
    self = center.addObserver("once", [&](const Notification&) {
        ++calls;
        self.reset();  // removing itself while being delivered
    });
    center.post("once");
    center.post("once");
    EXPECT_EQ(calls, 1);

    std::atomic<int> count{0};
    auto counter = center.addObserver("tick", [&](const Notification&) { ++count; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                center.post("tick");
                // Registers and drops an observer in each round, so the set of observers changes
                // while the other threads are posting.
                auto temporary = center.addObserver("other", [](const Notification&) {});
            }
        });
    for (auto& th : threads) th.join();
    // Four threads with 500 posts each make 2000; a lost or doubled delivery would change the sum.
    EXPECT_EQ(count.load(), 2000);

    // An observation that outlives its centre is harmless.
    NotificationCenter::Observation orphan;
    {
        NotificationCenter shortLived;
        orphan = shortLived.addObserver("x", [](const Notification&) {});
    }
    orphan.reset();
}
