/*
 * Checks how application identities are listed, resolved and decoded, and how release-log records
 * are parsed, written, translated and read from files. Identity lookup has a tolerant path for
 * names and bundle identifiers and an exact one for serialised values. Records go through decode
 * and encode as JSON objects, and the reader applies the same format line by line, dropping lines
 * that fail. The main bundle is shared by the whole process, so the test that replaces it also
 * clears it again.
 */
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Identity/VaelAppIdentity.hpp"
#include "VaelKit/Release/VaelReleaseLogRecord.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace vael;

TEST(KitIdentity, CatalogueShape) {
    const auto& all = allAppIdentities();
    // Stops the test on a wrong count, since the next check indexes entry 74. Adding an identity
    // means updating both counts here, and the index too if it goes in before that entry.
    ASSERT_EQ(all.size(), 76u);
    EXPECT_EQ(all[74], VaelAppIdentity::vaelBackup);
    EXPECT_EQ(rawValue(VaelAppIdentity::vaelBackup), "vaelbackup");
    // A set drops duplicates, so its final size proves that no two identities share a raw value.
    std::set<std::string_view> raws;
    for (auto identity : all) {
        const auto raw = rawValue(identity);
        raws.insert(raw);
        EXPECT_EQ(appIdentityFromRawValue(raw), identity);
        for (char c : raw) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << raw;
    }
    EXPECT_EQ(raws.size(), 76u);
}

TEST(KitIdentity, ResolvesNamesAndIdentifiers) {
    // Only the part after the last dot matters, a trailing dot is ignored, and case, spaces,
    // hyphens and underscores make no difference: "VAEL-backup" is compared as "vaelbackup". Input
    // with no letters or digits resolves to nothing, as does an unknown name.
    const std::pair<const char*, std::optional<VaelAppIdentity>> cases[] = {
        {"com.zantheron.VaelBackup", VaelAppIdentity::vaelBackup},
        {"VaelBackup", VaelAppIdentity::vaelBackup},
        {"Vael Backup", VaelAppIdentity::vaelBackup},
        {"VAEL-backup", VaelAppIdentity::vaelBackup},
        {"vael_backup", VaelAppIdentity::vaelBackup},
        {"com.zantheron.VaelBackup.", VaelAppIdentity::vaelBackup},
        {"com.zantheron.Vael Transfer", VaelAppIdentities::legacyTransfer},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"-_-!", std::nullopt},
        {"com.example.Unknown", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(VaelAppIdentities::resolve(name), expected) << name;
}

TEST(KitIdentity, CurrentPrefersTheBundleAndSerialisedFormIsExact) {
    VaelBundle bundle;
    bundle.identifier = "com.zantheron.VaelBackup";
    VaelBundle::setMain(bundle);
    EXPECT_EQ(VaelAppIdentities::current(), VaelAppIdentity::vaelBackup);
    // An empty bundle is still a bundle that has been set, but it has no identifier to resolve.
    VaelBundle::setMain(VaelBundle{});
    EXPECT_EQ(VaelAppIdentities::current(), std::nullopt);  // the test program is no suite application
    // Clears the process-wide setting so that later tests do not inherit it.
    VaelBundle::setMain(std::nullopt);

    // Decoding takes the raw value only. "VaelBackup", which resolve accepts, is an error here.
    EXPECT_EQ(decodeAppIdentity("vaelbackup"), VaelAppIdentity::vaelBackup);
    EXPECT_THROW(decodeAppIdentity("VaelBackup"), JsonDecodeError);
}

TEST(KitReleaseLog, EmptyObjectTakesEveryDefault) {
    const auto r = VaelReleaseLogRecord::decode("{}");
    EXPECT_EQ(r.fromVersion, "0.0.0");
    EXPECT_EQ(r.toVersion, "1.0.0");
    EXPECT_EQ(r.fromBuild, 0);
    EXPECT_EQ(r.toBuild, 100);
    EXPECT_EQ(r.bumpKind, "patch");
    EXPECT_EQ(r.section, "Changed");
    EXPECT_TRUE(r.timestamp.empty() && r.app.empty() && r.summary.empty() && r.details.empty() &&
                r.summaryI18n.empty() && r.detailsI18n.empty() && r.gitCommit.empty());
    // Empty parts keep their hyphens: two empty fields, then version 1.0.0 and build 100, give
    // "--1.0.0-100".
    EXPECT_EQ(r.id(), "--1.0.0-100");
    // An explicit null counts as an absent key and takes the default.
    EXPECT_EQ(VaelReleaseLogRecord::decode(R"({"toBuild":null})").toBuild, 100);

    // A present value of the wrong type is an error and does not fall back to the default. This
    // reaches into list elements and translation maps, and the top level must be an object.
    for (const char* bad : {R"({"toBuild":"7"})", R"({"summary":3})", R"({"details":["a",1]})",
                            R"({"summary_i18n":{"de":1}})", R"({"details_i18n":{"de":"x"}})", "[]"})
        EXPECT_THROW(VaelReleaseLogRecord::decode(bad), JsonDecodeError) << bad;
}

TEST(KitReleaseLog, RoundTripsAndKeepsKeyOrder) {
    VaelReleaseLogRecord r;
    r.timestamp = "2025-03-14T09:30:00Z";
    r.app = "VaelBackup";
    // The quotes here and the slash below must survive JSON escaping in both directions.
    r.summary = "Faster \"restore\"";
    r.details = {"a/b", "c"};
    r.summaryI18n = {{"de", "Schneller"}};
    r.detailsI18n = {{"tr", {"x"}}};
    r.toBuild = 142;
    const std::string line = r.encode();
    EXPECT_EQ(VaelReleaseLogRecord::decode(line), r);
    // Keys are searched with their quotes so that text inside values cannot match. gitCommit is
    // empty in this record yet must be found, so empty fields are written too.
    EXPECT_LT(line.find("\"timestamp\""), line.find("\"app\""));
    EXPECT_LT(line.find("\"gitCommit\""), line.find("\"summary_i18n\""));
    EXPECT_LT(line.find("\"summary_i18n\""), line.find("\"details_i18n\""));
    EXPECT_EQ(r.shortDate(), "2025-03-14");
    // A timestamp shorter than a full date comes back whole.
    r.timestamp = "2025";
    EXPECT_EQ(r.shortDate(), "2025");
}

TEST(KitReleaseLog, ChoosesTranslationsThroughParentAndEnglish) {
    VaelReleaseLogRecord r;
    r.summary = "base";
    r.summaryI18n = {{"pt-PT", ""}, {"pt-BR", "brasil"}, {"en", "english"}, {"tr", " "}};
    r.details = {"base"};
    r.detailsI18n = {{"zh-Hant", {}}, {"zh-Hans", {"simplified"}}};
    // The pt-PT entry is empty, which counts as missing, so its parent pt-BR is used before
    // English. German has no entry and no parent, so it goes straight to English.
    EXPECT_EQ(r.localizedSummary(VaelLanguage::ptPT), "brasil");
    EXPECT_EQ(r.localizedSummary(VaelLanguage::de), "english");
    EXPECT_EQ(r.localizedSummary(VaelLanguage::tr), " ");  // blanks count as text
    // Lists follow the same path: the empty zh-Hant list gives way to zh-Hans. German finds no
    // English list either and ends at the untranslated details.
    EXPECT_EQ(r.localizedDetails(VaelLanguage::zhHant), std::vector<std::string>{"simplified"});
    EXPECT_EQ(r.localizedDetails(VaelLanguage::de), std::vector<std::string>{"base"});
    r.summaryI18n.clear();
    EXPECT_EQ(r.localizedSummary(VaelLanguage::de), "base");
}

TEST(KitReleaseLog, ReaderSkipsBadLinesFiltersAndReverses) {
    test::TempDir dir;
    // The name matters: loadBundled at the end finds this file by itself, given only the folder.
    const auto file = dir / "release-log.jsonl";
    // Six lines, of which three survive: the blank one, the one with a text build number and the
    // one that is not JSON are skipped. The last has no newline and must still be read.
    test::writeTextFile(file, R"({"app":"VaelBackup","toVersion":"1.0.0"})"
                              "\n\n"
                              R"({"app":"vaelbackup","toBuild":"7"})"
                              "\nnot json\n"
                              R"({"app":"Other","toVersion":"2.0.0"})"
                              "\n"
                              R"({"app":"vaelbackup","toVersion":"1.1.0"})");
    const auto all = VaelReleaseLogReader::load(file, std::nullopt);
    ASSERT_EQ(all.size(), 3u);
    // The last line of the file comes first, so an appended log reads newest first.
    EXPECT_EQ(all[0].toVersion, "1.1.0");
    EXPECT_EQ(all[1].app, "Other");
    EXPECT_EQ(all[2].toVersion, "1.0.0");

    // The application filter ignores case, so it keeps both spellings used in the file.
    const auto mine = VaelReleaseLogReader::load(file, "VAELBACKUP");
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].toVersion, "1.1.0");

    EXPECT_TRUE(VaelReleaseLogReader::load(dir / "missing.jsonl", std::nullopt).empty());
    // The byte 0xff cannot occur in UTF-8. The second line would decode alone, so the empty result
    // shows that bad encoding rejects the whole file.
    test::writeTextFile(dir / "bad.jsonl", "{\"app\":\"\xff\"}\n{}");
    EXPECT_TRUE(VaelReleaseLogReader::load(dir / "bad.jsonl", std::nullopt).empty());

    VaelBundle bundle;
    // A bundle without a resource folder gives an empty log and no error.
    EXPECT_TRUE(VaelReleaseLogReader::loadBundled("VaelBackup", bundle).empty());
    bundle.resourceFolder = dir.path();
    EXPECT_EQ(VaelReleaseLogReader::loadBundled("VaelBackup", bundle), mine);
}
