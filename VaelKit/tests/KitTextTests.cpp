/*
 * Checks how an interface text finds its translation. A template matches a finished English
 * sentence and moves its variable parts into the translated one; a catalogue joins templates with
 * exact strings; the store merges catalogues from pack files in several folders. The store asks
 * hand-loaded overrides first, then the pair in the code for English and Turkish or the packs for
 * other languages, and ends at the English text. Merged catalogues are cached, so a pack changed
 * after a lookup shows only once something reloads them.
 */
#include "Platform/Compression/Lzfse.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// Writes a pack the store has to decompress. The 4096 spare bytes matter because very short inputs
// can grow when encoded. The helper returns void because ASSERT_GT requires it, and a failure
// there leaves only the helper, not the calling test.
void writeCompressed(const fs::path& file, const std::string& json) {
    std::vector<std::uint8_t> out(json.size() + 4096);
    const std::size_t n = platform::lzfseEncodeBuffer(toBytes(json), out);
    ASSERT_GT(n, 0u);
    // Drops the unused rest of the buffer, so that the file ends where the stream ends.
    out.resize(n);
    fs::create_directories(file.parent_path());
    test::writeTextFile(file, toString(out));
}

// Writes the text without parsing it, so tests can also plant broken packs. The parent folder is
// made first, since the shared and custom folders need not exist yet.
void writePack(const fs::path& file, const std::string& json) {
    fs::create_directories(file.parent_path());
    test::writeTextFile(file, json);
}

class KitText : public ::testing::Test {
protected:
    // Must stay the first member. Members are initialised in order of declaration, and shared_ and
    // custom_ ask the store for its folders at that point, when the test home has to be in place.
    test::TestHome home_;
    test::TempDir extra_{"vael-packs"};
    fs::path shared_ = VaelLocalizationStore::sharedSuiteLocalizationsDirectory();
    fs::path custom_ = VaelLocalizationStore::customLanguagePacksDirectory();
};

}  // namespace

TEST(KitTextTemplate, CompilesAndAppliesTheWorkedExample) {
    auto t = CompiledTemplate::compile("Copied {0} of {1} files", "{0}/{1} Dateien kopiert");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->placeholderCount(), 2);
    // "Copied " has 7 characters, " of " 4 and " files" 6, which makes 17. Placeholders add
    // nothing.
    EXPECT_EQ(t->literalWeight(), 17);
    EXPECT_EQ(t->sourceLiterals(), (std::vector<std::string>{"Copied ", " of ", " files"}));
    EXPECT_EQ(t->apply("Copied 3 of 10 files"), "3/10 Dateien kopiert");
    EXPECT_EQ(t->apply("Copied  of 10 files"), std::nullopt);  // empty first capture
    // A template has to cover the whole text: without the final s the last literal " files" is not
    // found.
    EXPECT_EQ(t->apply("Copied 3 of 10 file"), std::nullopt);
    // Captures end at the first occurrence of the next literal.
    EXPECT_EQ(t->apply("Copied a of b of c files"), "a/b of c Dateien kopiert");
}

// A source needs at least one placeholder and a literal weight of 2. "{0}" weighs 0, "a{0}" 1 and
// "ab{0}" 2, so only the last compiles. Without this minimum, "{0}" would match almost any text.
TEST(KitTextTemplate, RejectsUnusableSourcesAndOddPlaceholders) {
    EXPECT_FALSE(CompiledTemplate::compile("No placeholder", "x"));
    EXPECT_FALSE(CompiledTemplate::compile("{0}", "x"));
    EXPECT_FALSE(CompiledTemplate::compile("a{0}", "x"));  // weight 1
    EXPECT_TRUE(CompiledTemplate::compile("ab{0}", "x"));

    // Out-of-order placeholders are literal text.
    auto skipped = CompiledTemplate::compile("Got {0} and {2}", "{0}+{2}");
    ASSERT_TRUE(skipped);
    // After {0} only {1} would count as the next placeholder. " and {2}" is therefore literal text
    // that the input must contain as it stands, and the {2} in the target is not filled either.
    EXPECT_EQ(skipped->placeholderCount(), 1);
    EXPECT_EQ(skipped->apply("Got x and {2}"), "x+{2}");
    EXPECT_EQ(skipped->apply("Got x and {1}"), std::nullopt);

    // Nothing separates the two placeholders, so the first capture ends at once and is empty,
    // which apply refuses. Such a source compiles but gives no match here.
    auto adjacent = CompiledTemplate::compile("Sum {0}{1} items", "{1}{0}");
    ASSERT_TRUE(adjacent);
    EXPECT_EQ(adjacent->apply("Sum ab items"), std::nullopt);

    // Target placeholders beyond the captures stay; repeated ones are all filled.
    auto t = CompiledTemplate::compile("{0} selected", "{0} / {0} seçildi {1}");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->apply("5 selected"), "5 / 5 seçildi {1}");
    // The literal is " selected" with its leading space, which the bare word lacks.
    EXPECT_EQ(t->apply("selected"), std::nullopt);
}

TEST(KitTextTemplate, CountsCharactersNotBytesAndIgnoresNormalisationForm) {
    // "é" precomposed in the source, decomposed in the text: canonically equal.
    auto t = CompiledTemplate::compile("Caf\xC3\xA9 {0}", "Kahve {0}");
    ASSERT_TRUE(t);
    // C, a, f, é and the space make 5. In UTF-8 the é takes two bytes, so counting bytes would
    // give 6.
    EXPECT_EQ(t->literalWeight(), 5);
    EXPECT_EQ(t->apply("Cafe\xCC\x81 7"), "Kahve 7");
    // A capture cannot split a character: the combining accent belongs to the "e".
    auto u = CompiledTemplate::compile("{0}e!", "[{0}]");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->apply("xe\xCC\x81!"), std::nullopt);
}

TEST(KitTextTemplate, CatalogueIndexesAndOrdersTemplates) {
    // The first map holds exact strings, the second templates. The last two templates are there to
    // be dropped: "{0}!" weighs only 1 and "Empty {0}" has no translation, so texts of their shape
    // find nothing below.
    const LoadedLanguageCatalog catalog(
        {{"Hello", "Hallo"}, {"key.title", "Titel"}, {"Caf\xC3\xA9", "Kaffee"}},
        {{"Copied {0} files", "{0} Dateien kopiert"},
         {"Copied {0} of {1} files", "{0}/{1} Dateien kopiert"},
         {"{0} selected", "{0} ausgewählt"},
         {"{0}!", "ignored: weight 1"},
         {"Empty {0}", ""}});
    EXPECT_EQ(catalog.lookup(std::nullopt, "Hello"), "Hallo");
    // A key is tried before the English text, so "Titel" wins over "Hallo". A key the catalogue
    // lacks is no failure: the next lookup goes on with the text.
    EXPECT_EQ(catalog.lookup("key.title", "Hello"), "Titel");
    EXPECT_EQ(catalog.lookup("missing.key", "Hello"), "Hallo");
    // Exact strings match by canonical equality too: the catalogue has the precomposed é, the
    // query an e with a combining accent.
    EXPECT_EQ(catalog.lookup(std::nullopt, "Cafe\xCC\x81"), "Kaffee");
    // The heavier template is tried first, so the two-placeholder text is not eaten by the lighter one.
    EXPECT_EQ(catalog.lookup(std::nullopt, "Copied 3 of 10 files"), "3/10 Dateien kopiert");
    // The weights are 17 for the template with two placeholders and 13 for this one. Tried first,
    // the lighter one would take "3 of 10" as its {0}. Here there is no " of ", so the heavier one
    // fails and the lighter gets its turn.
    EXPECT_EQ(catalog.lookup(std::nullopt, "Copied 4 files"), "4 Dateien kopiert");
    EXPECT_EQ(catalog.lookup(std::nullopt, "12 selected"), "12 ausgewählt");
    EXPECT_EQ(catalog.lookup(std::nullopt, "Empty x"), std::nullopt);
    EXPECT_EQ(catalog.lookup(std::nullopt, "a!"), std::nullopt);
    // This source begins with its placeholder, so no leading words can point to the template. The
    // text "ab" would leave the capture empty and so finds nothing.
    EXPECT_EQ(LoadedLanguageCatalog({}, {{"{0}ab", "<{0}>"}}).lookup(std::nullopt, "xab"), "<x>");
    EXPECT_EQ(LoadedLanguageCatalog({}, {{"{0}ab", "<{0}>"}}).lookup(std::nullopt, "ab"), std::nullopt);
}

// A count takes the noun as its language does: English one file and many files, Turkish the
// singular after every number; other languages get the English words, which their packs translate.
TEST(KitTextCount, EnglishPluralAfterAllButOneTurkishSingularAfterAll) {
    const VaelCountedNoun files{"file", "files", "dosya"};
    // In English exactly 1 is singular: 0, -1 and 21 all take the plural. Turkish keeps one form
    // for 1 and 328, and the German rows show the English rule at work.
    struct Case {
        std::int64_t count;
        VaelLanguage language;
        const char* shown;
    } cases[] = {
        {0, VaelLanguage::en, "0 files"},     {1, VaelLanguage::en, "1 file"},   {2, VaelLanguage::en, "2 files"},
        {-1, VaelLanguage::en, "-1 files"},   {1, VaelLanguage::tr, "1 dosya"},  {328, VaelLanguage::tr, "328 dosya"},
        {1, VaelLanguage::de, "1 file"},      {21, VaelLanguage::de, "21 files"},
    };
    for (const Case& c : cases) EXPECT_EQ(vaelCount(c.count, files, c.language), c.shown) << c.count;
}

// The packs holding "WRONG" are planted to show that a file in a search folder cannot change the
// two languages carried in the code.
TEST_F(KitText, EnglishAndTurkishComeFromThePair) {
    writePack(extra_ / "en.json", R"({"Hello":"WRONG"})");
    writePack(extra_ / "tr.json", R"({"Hello":"WRONG"})");
    VaelLocalizationStore store({extra_.path()});
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "Merhaba", VaelLanguage::en), "Hello");
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "Merhaba", VaelLanguage::tr), "Merhaba");
    // An empty Turkish text counts as not given, so the English one is used.
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::tr), "Hello");
    // Japanese has no pack here and falls back to English, even though a Turkish text is at hand.
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "Merhaba", VaelLanguage::ja), "Hello");
}

// Folders are merged string by string, not file by file: a registered folder beats the custom one,
// which beats the shared one. A is in shared and custom and comes from custom, C is in custom and
// extra and comes from extra, and B survives from shared.
TEST_F(KitText, FoldersMergeByPrecedenceAndPortugueseFallsBack) {
    // The form with separate strings and templates mixes freely with the flat form used in the
    // other folders.
    writePack(shared_ / "de.json", R"({"strings":{"A":"shared-A","B":"shared-B"},"templates":{"Got {0} files":"{0} Dateien"}})");
    writePack(custom_ / "de.json", R"({"A":"custom-A","C":"custom-C"})");
    writePack(extra_ / "de.json", R"({"C":"extra-C","D":""})");
    writePack(shared_ / "pt-BR.json", R"({"A":"brasil-A"})");
    writePack(shared_ / "pt-PT.json", R"({"B":"portugal-B"})");
    VaelLocalizationStore store({extra_.path()});

    // D is translated as an empty string, which counts as no translation, so it comes back in
    // English just like the unknown Z. The template from the shared folder still applies although
    // higher folders have files for German.
    const std::pair<std::string, std::string> german[] = {
        {"A", "custom-A"}, {"B", "shared-B"}, {"C", "extra-C"}, {"D", "D"}, {"Got 3 files", "3 Dateien"}, {"Z", "Z"}};
    for (const auto& [en, expected] : german) EXPECT_EQ(store.resolve(std::nullopt, en, "", VaelLanguage::de), expected);

    // European Portuguese lacks A and takes it from the Brazilian pack; its own B is kept.
    EXPECT_EQ(store.resolve(std::nullopt, "A", "", VaelLanguage::ptPT), "brasil-A");
    EXPECT_EQ(store.resolve(std::nullopt, "B", "", VaelLanguage::ptPT), "portugal-B");
    EXPECT_EQ(store.resolve(std::nullopt, "Q", "", VaelLanguage::ptPT), "Q");
    EXPECT_EQ(store.resolve(std::nullopt, "B", "", VaelLanguage::ptBR), "B");  // no reverse fallback

    // Cached until reloaded.
    writePack(custom_ / "de.json", R"({"A":"changed"})");
    // The German catalogue was built by the first lookup, so the rewritten file goes unnoticed
    // until reloadCatalogs drops it.
    EXPECT_EQ(store.resolve(std::nullopt, "A", "", VaelLanguage::de), "custom-A");
    store.reloadCatalogs();
    EXPECT_EQ(store.resolve(std::nullopt, "A", "", VaelLanguage::de), "changed");
}

// Where both forms lie side by side, the compressed one is used if it decompresses to a JSON
// object, even an empty one as for Italian. The Spanish file is not a compressed stream at all,
// and the Dutch one decompresses to an array, so both give way to the plain pack.
TEST_F(KitText, CompressedPackHidesThePlainOneOnlyWhenItDecodes) {
    writePack(shared_ / "fr.json", R"({"Hello":"plain"})");
    writeCompressed(shared_ / "fr.json.lzfse", R"({"Hello":"compressed"})");
    writePack(shared_ / "it.json", R"({"Hello":"plain"})");
    writeCompressed(shared_ / "it.json.lzfse", "{}");
    writePack(shared_ / "es.json", R"({"Hello":"plain"})");
    writePack(shared_ / "es.json.lzfse", "not an lzfse stream");
    writePack(shared_ / "nl.json", R"({"Hello":"plain"})");
    writeCompressed(shared_ / "nl.json.lzfse", "[1,2]");
    VaelLocalizationStore store;
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::fr), "compressed");
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::it), "Hello");  // empty object still wins
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::es), "plain");
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::nl), "plain");
}

TEST_F(KitText, PackFormThatHoldsNothingIsReadAsFlat) {
    // With neither strings nor templates, the pack form yields no texts. The file is then read as
    // a flat map, in which "code" is just another string and "Hello" is found.
    writePack(shared_ / "sv.json", R"({"code":"sv","Hello":"Hej"})");
    writePack(shared_ / "da.json", R"({"strings":{},"templates":{},"Hello":"Hej"})");  // not flat: fails both
    // The number is no valid text, so the pack form fails, and the flat reading fails as well
    // because "strings" holds an object.
    writePack(shared_ / "fi.json", R"({"strings":{"Hello":5}})");
    VaelLocalizationStore store;
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::sv), "Hej");
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::da), "Hello");
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::fi), "Hello");
}

TEST_F(KitText, RegisteringFoldersKeepsOrderAndReloads) {
    test::TempDir second("vael-packs2");
    writePack(extra_ / "de.json", R"({"A":"first"})");
    VaelLocalizationStore store({extra_.path()});
    EXPECT_EQ(store.resolve(std::nullopt, "A", "", VaelLanguage::de), "first");
    writePack(second / "de.json", R"({"A":"second"})");
    // Registering puts the folder ahead of the earlier ones and also drops the cached catalogue;
    // otherwise the next lookup would still say "first".
    store.registerSearchDirectory(second.path());
    EXPECT_EQ(store.resolve(std::nullopt, "A", "", VaelLanguage::de), "second");
    store.registerSearchDirectory(extra_.path());
    // The front of the list has the highest precedence. Registering extra_ a second time did not
    // move it there.
    EXPECT_EQ(store.candidateDirectories().front(), second.path());
    writePack(second / "de.json", R"({"A":"again"})");
    // A folder that is already known keeps its place, but the call still reloads, so the rewritten
    // file is read.
    store.registerSearchDirectory(second.path());
    EXPECT_EQ(store.resolve(std::nullopt, "A", "", VaelLanguage::de), "again");
}

TEST_F(KitText, CustomOverridesWinInEveryLanguage) {
    VaelLocalizationStore store;
    writePack(extra_ / "override.json", R"({"Hello":"Override","Empty":"","key.x":"By key"})");
    // Overrides are asked before the language matters, so they change even English and Turkish,
    // which packs in the search folders cannot.
    store.loadJSONPack(extra_ / "override.json");
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "Merhaba", VaelLanguage::en), "Override");
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "Merhaba", VaelLanguage::tr), "Override");
    // An empty override is passed over and the normal text is used, so nothing shows up blank.
    EXPECT_EQ(store.resolve(std::nullopt, "Empty", "Boş", VaelLanguage::tr), "Boş");
    // The key decides before the English text does: "Hello" has an override of its own, yet the
    // one for key.x is returned.
    EXPECT_EQ(store.string("key.x", "Hello", "", VaelLanguage::de), "By key");

    writePack(extra_ / "pack.json", R"({"code":"xx","strings":{"Bye":"Tschüss"},"templates":{"{0} x":"y"}})");
    store.loadJSONPack(extra_ / "pack.json");
    EXPECT_EQ(store.resolve(std::nullopt, "Hello", "", VaelLanguage::en), "Hello");  // replaced entirely
    EXPECT_EQ(store.resolve(std::nullopt, "Bye", "", VaelLanguage::en), "Tschüss");

    writeCompressed(extra_ / "pack.json.lzfse", R"({"Bye":"compressed"})");
    store.loadJSONPack(extra_ / "pack.json.lzfse");
    EXPECT_EQ(store.resolve(std::nullopt, "Bye", "", VaelLanguage::en), "compressed");

    // Failures keep the overrides in force.
    writePack(extra_ / "bad.json", R"({"strings":[1]})");
    writePack(extra_ / "bad.json.lzfse", "garbage");
    // Each failure has its own exception: JSON of the wrong shape, a stream that does not
    // decompress, a file that cannot be read. The new pack must be decoded completely before the
    // old overrides are replaced, or the check after these calls would fail.
    EXPECT_THROW(store.loadJSONPack(extra_ / "bad.json"), JsonDecodeError);
    EXPECT_THROW(store.loadJSONPack(extra_ / "bad.json.lzfse"), VaelLocalizationError);
    EXPECT_THROW(store.loadJSONPack(extra_ / "missing.json"), std::system_error);
    EXPECT_EQ(store.resolve(std::nullopt, "Bye", "", VaelLanguage::en), "compressed");

    store.clearCustomPack();
    EXPECT_EQ(store.resolve(std::nullopt, "Bye", "", VaelLanguage::en), "Bye");
}

// What a language chooser says of each language: the two written into the code are complete, a
// language a pack serves (itself or through its fallback parent) is partial, any other is English.
TEST_F(KitText, CoverageTellsCompleteLanguagesFromPackedAndEnglishOnlyOnes) {
    writePack(shared_ / "de.json", R"({"Hello":"Hallo"})");
    writePack(shared_ / "pt-BR.json", R"({"Hello":"Olá"})");
    // A pack without texts does not count as coverage, so Italian is still reported as English
    // only.
    writePack(shared_ / "it.json", "{}");
    writePack(shared_ / "en.json", "{}");
    VaelLocalizationStore store;
    struct Case {
        VaelLanguage language;
        VaelTextCoverage coverage;
        std::optional<std::string> note;
    };
    // European Portuguese has no file of its own here and is partial only through pt-BR.json. The
    // empty English pack does not lower a language that is complete in the code, and complete
    // languages get no note.
    const Case cases[] = {
        {VaelLanguage::en, VaelTextCoverage::complete, std::nullopt},
        {VaelLanguage::tr, VaelTextCoverage::complete, std::nullopt},
        {VaelLanguage::de, VaelTextCoverage::languagePack,
         "Deutsch comes from a language pack: any text it lacks is shown in English."},
        {VaelLanguage::ptPT, VaelTextCoverage::languagePack,
         "Português (Portugal) comes from a language pack: any text it lacks is shown in English."},
        {VaelLanguage::ptBR, VaelTextCoverage::languagePack,
         "Português (Brasil) comes from a language pack: any text it lacks is shown in English."},
        {VaelLanguage::it, VaelTextCoverage::englishOnly,
         "Italiano has no interface texts yet: the interface is shown in English."},
        {VaelLanguage::zhHant, VaelTextCoverage::englishOnly,
         "繁體中文 has no interface texts yet: the interface is shown in English."},
    };
    for (const Case& c : cases) {
        // Adds the language code to any failure inside this turn of the loop, since the checks
        // themselves do not name it.
        SCOPED_TRACE(std::string(code(c.language)));
        EXPECT_EQ(store.coverage(c.language), c.coverage);
        EXPECT_EQ(vaelTextCoverageNote(c.language, c.coverage, VaelLanguage::en), c.note);
    }
    // The last argument selects the language of the sentence, while the language described keeps
    // its own name for itself.
    EXPECT_EQ(vaelTextCoverageNote(VaelLanguage::it, VaelTextCoverage::englishOnly, VaelLanguage::tr),
              "Italiano için henüz arayüz metni yok: arayüz İngilizce gösteriliyor.");
    EXPECT_EQ(vaelCompleteLanguagesLine(VaelLanguage::en), "Complete: English, Türkçe.");
    EXPECT_EQ(vaelCompleteLanguagesLine(VaelLanguage::tr), "Eksiksiz: English, Türkçe.");
}

TEST_F(KitText, VaelTextFollowsTheCurrentLanguage) {
    // Clears the locale variables and fixes LANG, so the first check does not depend on the
    // machine's settings. The guards need names: an unnamed temporary would be gone at the end of
    // its own statement.
    test::ScopedEnv language("LANGUAGE", std::nullopt);
    test::ScopedEnv all("LC_ALL", std::nullopt);
    test::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    test::ScopedEnv lang("LANG", "C.UTF-8");
    EXPECT_EQ(vaelText("Hello", "Merhaba"), "Hello");
    // The stored setting takes over from the environment at the very next call, with no reload in
    // between. A language passed as an argument beats both.
    platform::UserDefaults::standard().setString(kLanguageDefaultsKey, "tr");
    EXPECT_EQ(vaelText("Hello", "Merhaba"), "Merhaba");
    EXPECT_EQ(vaelText("Hello", "Merhaba", std::nullopt, VaelLanguage::en), "Hello");
}

TEST(KitTextPack, DecodesAndEncodesThePackRecord) {
    // Absent fields and a null isRTL are accepted; only a value of the wrong type makes decoding
    // fail, as the checks at the end show.
    const auto pack = VaelLocalizationPack::decode(R"({"code":"de","isRTL":null,"strings":{"a":"b"}})");
    EXPECT_EQ(pack.code, "de");
    EXPECT_FALSE(pack.isRTL);
    EXPECT_EQ(pack.strings.at("a"), "b");
    EXPECT_EQ(VaelLocalizationPack::decode(pack.encode()), pack);
    // encode writes all six keys, including those the input left out, such as nativeName and
    // templates.
    for (const char* key : {"code", "nativeName", "englishName", "isRTL", "strings", "templates"})
        EXPECT_NE(pack.encode().find(std::string("\"") + key + "\""), std::string::npos) << key;
    // Wrong types are refused, not skipped: a string for a boolean, a number as a translation, an
    // array in place of the record.
    EXPECT_THROW(VaelLocalizationPack::decode(R"({"isRTL":"yes"})"), JsonDecodeError);
    EXPECT_THROW(VaelLocalizationPack::decode(R"({"templates":{"a":1}})"), JsonDecodeError);
    EXPECT_THROW(VaelLocalizationPack::decode("[]"), JsonDecodeError);
}
