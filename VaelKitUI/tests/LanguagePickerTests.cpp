/*
 * Checks the language chooser in its two forms, a combo box picker and a menu button, together
 * with the stored preference behind them and the helpers that give a widget tree a language's
 * direction and locale. A test builds a widget with the owner's language and a callback, drives it
 * through a method, signal or menu action, and then compares the marked row, the stored string and
 * the languages handed to the callback. The owner's language and the stored preference are
 * separate inputs, and several tests set them apart on purpose. The system's languages come from
 * the environment, so they must be set before the widget is built.
 */
#include "VaelKitUI/Language/VaelLanguagePicker.hpp"

#include "Platform/UserDefaults.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "testsupport/TestSupport.hpp"

#include <QAction>
#include <QImage>
#include <QComboBox>
#include <QGlyphRun>
#include <QTextLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace vael;

namespace {

// A temporary home, and the system's languages fixed through the locale variables.
class LanguagePicker : public ::testing::Test {
protected:
    // French is the system language unless a test calls systemLanguages again, which is why
    // choosing the system row is expected to hand VaelLanguage::fr to the callback.
    void SetUp() override { systemLanguages("fr_CA"); }
    void systemLanguages(const std::string& list) {
        // The earlier overrides are destroyed before new ones are made, so a second call within
        // one test does not stack a ScopedEnv on another that is still alive for the same
        // variable.
        env_.clear();
        // LANGUAGE takes a colon-separated priority list such as "xx:yy_ZZ"; the other three
        // variables get no value, so that they cannot name a language of their own.
        env_.push_back(std::make_unique<test::ScopedEnv>("LANGUAGE", list));
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    // Goes straight to the defaults, past the widgets, so a test can prepare a preference or
    // change it behind the back of a picker that already exists.
    static void store(const std::string& value) { platform::UserDefaults::standard().setString(kLanguageDefaultsKey, value); }
    static std::optional<std::string> stored() { return platform::UserDefaults::standard().string(kLanguageDefaultsKey); }
    static QString rowText(QComboBox* combo, int i) { return combo->itemText(i); }

    // Languages passed to the callback in the order of the calls; comparing the whole vector also
    // catches a callback that ran twice.
    std::vector<VaelLanguage> selected;
    std::function<void(VaelLanguage)> record = [this](VaelLanguage l) { selected.push_back(l); };

    // Declared before env_, so on destruction the environment overrides go first and the temporary
    // home after them.
    test::TestHome home_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

// Returns every checked action and not just the first, so that callers can assert that exactly one
// is marked. The pointers belong to the menu and must not be kept after it replaces its actions.
std::vector<QAction*> checkedActions(QMenu* menu) {
    std::vector<QAction*> out;
    for (QAction* a : menu->actions())
        if (a->isChecked()) out.push_back(a);
    return out;
}

TEST_F(LanguagePicker, FollowingTheSystemMarksOnlyTheSystemRow) {
    // Letter case in the stored word does not matter: "SyStEm" counts as following the system,
    // although chooseSystem itself writes "system".
    for (const char* storedValue : {"", "SyStEm"}) {
        if (*storedValue) store(storedValue);
        VaelLanguagePicker picker(std::nullopt, VaelLanguage::de, true, record);
        EXPECT_TRUE(picker.isFollowingSystem()) << storedValue;
        // The owner shows German, yet row 0 is marked: while the system is followed, that wins
        // over the owner's language.
        EXPECT_EQ(picker.comboBox()->currentIndex(), 0) << storedValue;
        VaelLanguageMenuButton button(VaelLanguage::de, record);
        const auto checked = checkedActions(button.languageMenu());
        ASSERT_EQ(checked.size(), 1u) << storedValue;
        EXPECT_EQ(checked[0], button.languageMenu()->actions().front());
    }
}

TEST_F(LanguagePicker, RowsAreTheSystemRowADividerAndEveryLanguageByEnglishName) {
    VaelLanguagePicker picker(std::nullopt, VaelLanguage::en, true, record);
    QComboBox* combo = picker.comboBox();
    // One system row, one divider and 37 languages make 39, so the languages start at index 2.
    ASSERT_EQ(combo->count(), 39);
    EXPECT_EQ(rowText(combo, 0), "System Language (Français)");
    EXPECT_TRUE(rowText(combo, 1).isEmpty()) << "divider";
    EXPECT_EQ(rowText(combo, 2), QString::fromUtf8("العربية (Arabic)"));
    EXPECT_EQ(rowText(combo, 12), "English");
    // The order goes by the English name in brackets: by their own names "Tiếng Việt" would come
    // before "Türkçe", but Vietnamese stands at 38, after Turkish at 36.
    EXPECT_EQ(rowText(combo, 36), QString::fromUtf8("Türkçe (Turkish)"));
    EXPECT_EQ(rowText(combo, 38), QString::fromUtf8("Tiếng Việt (Vietnamese)"));

    // Switches the picker's own words to Turkish; the name in the brackets stays "Français",
    // because it tells the system's language and that has not changed.
    picker.setLanguage(VaelLanguage::tr);
    EXPECT_EQ(rowText(combo, 0), QString::fromUtf8("Sistem Dili (Français)")) << "own texts follow the owner's language";
    EXPECT_EQ(picker.titleLabel()->text(), "Dil");
}

TEST_F(LanguagePicker, UnmappedSystemLanguagesResolveToEnglish) {
    // Neither entry of the list is a supported language, so the result is English and not the
    // owner's German; chooseSystem hands the callback that same resolved language.
    systemLanguages("xx:yy_ZZ");
    VaelLanguagePicker picker(std::nullopt, VaelLanguage::de, true, record);
    EXPECT_EQ(rowText(picker.comboBox(), 0), "System Language (English)");
    picker.chooseSystem();
    EXPECT_EQ(selected, std::vector<VaelLanguage>{VaelLanguage::en});
}

TEST_F(LanguagePicker, ChoosingTheSystemKeepsSystemStoredDespiteTheOwnersOwnSetCurrent) {
    store("de");
    // Taken before the picker exists and compared again at the end, so the test asks for a
    // balanced counter and does not depend on its starting value.
    const auto depthBefore = detail::languageSuppressDepth();
    VaelLanguagePicker picker(std::nullopt, VaelLanguage::de, true, [&](VaelLanguage l) {
        selected.push_back(l);
        setCurrentLanguage(l);  // what the application does in its callback
    });
    EXPECT_FALSE(picker.isFollowingSystem());
    picker.chooseSystem();
    // The callback receives the resolved French and calls setCurrentLanguage with it. If that
    // nested call were allowed to store, "fr" would replace "system" and the picker would stop
    // following the system; the suppression depth is what holds it back.
    EXPECT_EQ(stored(), "system");
    EXPECT_EQ(selected, std::vector<VaelLanguage>{VaelLanguage::fr});
    EXPECT_TRUE(picker.isFollowingSystem());
    EXPECT_EQ(picker.comboBox()->currentIndex(), 0);
    EXPECT_EQ(detail::languageSuppressDepth(), depthBefore);

    picker.chooseLanguage(VaelLanguage::ptBR);
    EXPECT_EQ(stored(), "pt-BR");
    EXPECT_FALSE(picker.isFollowingSystem());
}

TEST_F(LanguagePicker, ThrowingCallbackStillLiftsTheSuppression) {
    const auto depthBefore = detail::languageSuppressDepth();
    VaelLanguagePicker picker(std::nullopt, VaelLanguage::de, true,
                              [](VaelLanguage) { throw std::runtime_error("owner failed"); });
    // The exception has to reach the caller, and the depth has to come down on that way out too. A
    // depth left raised would stop setCurrentLanguage from storing for the rest of the process.
    EXPECT_THROW(picker.chooseSystem(), std::runtime_error);
    EXPECT_EQ(detail::languageSuppressDepth(), depthBefore);
    setCurrentLanguage(VaelLanguage::it);
    EXPECT_EQ(stored(), "it") << "storing works again after the failure";

    // The menu button is tried separately, since its chooseSystem must restore the depth on an
    // exception just as the picker's does.
    VaelLanguageMenuButton button(VaelLanguage::de, [](VaelLanguage) { throw std::runtime_error("owner failed"); });
    EXPECT_THROW(button.chooseSystem(), std::runtime_error);
    EXPECT_EQ(detail::languageSuppressDepth(), depthBefore);
}

TEST_F(LanguagePicker, MarksTheOwnersLanguageAndRereadsThePreferenceWhenShown) {
    VaelLanguagePicker picker(std::nullopt, VaelLanguage::de, true, record);
    ASSERT_TRUE(picker.isFollowingSystem());
    store("ja");  // changed elsewhere
    // Showing the picker makes it read the preference again. "ja" names a language, so the system
    // is no longer followed, but the marked row comes from the owner's German until setLanguage
    // changes it.
    picker.show();
    EXPECT_FALSE(picker.isFollowingSystem());
    EXPECT_EQ(picker.comboBox()->currentText(), "Deutsch (German)") << "the owner's language, not the stored one";
    picker.setLanguage(VaelLanguage::ja);
    EXPECT_EQ(picker.comboBox()->currentText(), QString::fromUtf8("日本語 (Japanese)"));
}

TEST_F(LanguagePicker, PickingARowInTheComboBoxSelectsIt) {
    VaelLanguagePicker picker(std::nullopt, VaelLanguage::en, true, record);
    QComboBox* combo = picker.comboBox();
    const int german = combo->findText("Deutsch (German)");
    combo->setCurrentIndex(german);
    // QComboBox sends activated for a user's choice and not for setCurrentIndex, so the test emits
    // it by hand to stand for the click.
    emit combo->activated(german);
    EXPECT_EQ(selected, std::vector<VaelLanguage>{VaelLanguage::de});
    EXPECT_EQ(stored(), "de");
    // The test does not move the combo box to row 0 first, so the row has to be taken from the
    // signal's argument.
    emit combo->activated(0);
    EXPECT_EQ(stored(), "system");
    EXPECT_EQ(selected.back(), VaelLanguage::fr);
}

// The chooser says which languages are complete, and of the language shown that its missing texts
// are English: in every row's tooltip and in the caption under the rows, in the shown language.
TEST_F(LanguagePicker, SaysWhichLanguagesAreCompleteAndWhatTheShownOneLacks) {
    test::writeTextFile(VaelLocalizationStore::sharedSuiteLocalizationsDirectory() / "fr.json", R"({"Language":"Langue"})");
    // The new French file counts only after the catalogs are read again. It holds a single text,
    // so French is described as a language pack and stays out of the list of complete languages.
    VaelLocalizationStore::shared().reloadCatalogs();
    struct Case {
        VaelLanguage shown;
        const char* caption;
    };
    const Case cases[] = {
        {VaelLanguage::en, "Complete: English, Türkçe."},
        {VaelLanguage::tr, "Eksiksiz: English, Türkçe."},
        {VaelLanguage::de,
         "Deutsch has no interface texts yet: the interface is shown in English. Complete: English, Türkçe."},
        {VaelLanguage::fr,
         "Français comes from a language pack: any text it lacks is shown in English. Complete: English, Türkçe."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(code(c.shown)));
        VaelLanguagePicker picker(std::nullopt, c.shown, true, record);
        EXPECT_EQ(picker.coverageLabel()->text(), QString::fromUtf8(c.caption));
    }

    VaelLanguagePicker picker(std::nullopt, VaelLanguage::en, true, record);
    QComboBox* combo = picker.comboBox();
    // findText gives -1 for a row that does not exist, and itemData then yields an empty string,
    // so a misspelt row name fails the comparison.
    const auto tip = [&](const char* row) { return combo->itemData(combo->findText(QString::fromUtf8(row)), Qt::ToolTipRole).toString(); };
    EXPECT_EQ(tip("English"), "Complete");
    EXPECT_EQ(tip("Türkçe (Turkish)"), "Complete");
    EXPECT_EQ(tip("Deutsch (German)"), "Deutsch has no interface texts yet: the interface is shown in English.");
    EXPECT_EQ(tip("Français (French)"), QString::fromUtf8("Français comes from a language pack: any text it lacks is shown in English."));
    // Choosing German in the chooser: the owner shows German, and the caption says it is English.
    picker.chooseLanguage(VaelLanguage::de);
    // The callback here only records the choice, so the test plays the owner and passes the
    // language back itself; the caption follows the language shown.
    picker.setLanguage(VaelLanguage::de);
    EXPECT_TRUE(picker.coverageLabel()->text().startsWith("Deutsch has no interface texts yet"));

    VaelLanguageMenuButton button(VaelLanguage::en, record);
    for (QAction* action : button.languageMenu()->actions())
        if (action->text() == "Deutsch (German)")
            EXPECT_EQ(action->toolTip(), "Deutsch has no interface texts yet: the interface is shown in English.");
    VaelLocalizationStore::shared().reloadCatalogs();
}

TEST_F(LanguagePicker, HiddenTitleLeavesTheLabelEmptyAndBoundsTheWidth) {
    VaelLanguagePicker hidden(QString("Interface"), VaelLanguage::en, false, record);
    // The false argument wins over the title given: the label still exists, but is empty and
    // hidden.
    EXPECT_TRUE(hidden.titleLabel()->text().isEmpty());
    EXPECT_TRUE(hidden.titleLabel()->isHidden());
    EXPECT_EQ(hidden.comboBox()->minimumWidth(), 190);
    EXPECT_EQ(hidden.comboBox()->maximumWidth(), 260);

    VaelLanguagePicker shown(QString("Interface"), VaelLanguage::en, true, record);
    EXPECT_EQ(shown.titleLabel()->text(), "Interface");
    // isHidden is asked and not isVisible, because these pickers are not shown and isVisible would
    // be false for both.
    EXPECT_FALSE(shown.titleLabel()->isHidden());
    VaelLanguagePicker defaulted(std::nullopt, VaelLanguage::en, true, record);
    EXPECT_EQ(defaulted.titleLabel()->text(), "Language");
}

TEST_F(LanguagePicker, BindingFormsWriteTheChoiceIntoTheOwnersValue) {
    VaelLanguage owned = VaelLanguage::en;
    // Both functions capture the owned variable by reference, so it must outlive the picker and
    // the button built from this binding.
    VaelLanguageBinding binding{[&] { return owned; }, [&](VaelLanguage l) { owned = l; }};
    VaelLanguagePicker picker(std::nullopt, binding, true);
    picker.chooseLanguage(VaelLanguage::nb);
    EXPECT_EQ(owned, VaelLanguage::nb);
    EXPECT_EQ(picker.language(), VaelLanguage::nb);

    VaelLanguageMenuButton button(binding);
    // The button starts from Norwegian, the value the picker has just written through the shared
    // binding, not from the initial English.
    EXPECT_EQ(button.language(), VaelLanguage::nb);
    button.chooseLanguage(VaelLanguage::sv);
    EXPECT_EQ(owned, VaelLanguage::sv);
    EXPECT_EQ(button.language(), VaelLanguage::sv);
}

TEST_F(LanguagePicker, MenuButtonChecksTheOwnersLanguageAndActsOnItsItems) {
    store("de");
    VaelLanguageMenuButton button(VaelLanguage::tr, record);
    EXPECT_EQ(button.toolTip(), "Dil");
    QMenu* menu = button.languageMenu();
    ASSERT_EQ(menu->actions().size(), 39);
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    auto checked = checkedActions(menu);
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0]->text(), QString::fromUtf8("Türkçe (Turkish)"));

    // Found by the English name in brackets, so the search does not depend on the Greek spelling
    // in front of it.
    QAction* greek = nullptr;
    for (QAction* a : menu->actions())
        if (a->text().endsWith("(Greek)")) greek = a;
    ASSERT_NE(greek, nullptr);
    greek->trigger();
    // Delivers what was posted while the action ran, so the checks below see the finished state.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(selected, std::vector<VaelLanguage>{VaelLanguage::el});
    EXPECT_EQ(stored(), "el");

    menu->actions().front()->trigger();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(stored(), "system");
    // The menu and its actions are asked for again and not taken from earlier pointers, so the
    // check also holds if the choice rebuilt the menu.
    checked = checkedActions(button.languageMenu());
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0], button.languageMenu()->actions().front());
}

TEST_F(LanguagePicker, MenuButtonIsWiderForLongerShortCodes) {
    VaelLanguageMenuButton ptBR(VaelLanguage::ptBR, record);
    VaelLanguageMenuButton ptPT(VaelLanguage::ptPT, record);
    EXPECT_GT(ptPT.sizeHint().width(), ptBR.sizeHint().width());
    EXPECT_GE(ptBR.sizeHint().height(), 19) << "11-point glyphs with 4 points above and below";
}

TEST(LanguageEnvironment, RightToLeftExactlyForArabicPersianAndHebrew) {
    // Goes through all languages, so a right-to-left language added later fails here until it is
    // listed below.
    for (VaelLanguage language : allLanguages()) {
        const bool rtl = language == VaelLanguage::ar || language == VaelLanguage::fa || language == VaelLanguage::he;
        EXPECT_EQ(vaelLayoutDirection(language), rtl ? Qt::RightToLeft : Qt::LeftToRight) << code(language);
    }
    QWidget root;
    auto* child = new QLabel("x", &root);
    vaelContentLayoutDirection(&root, VaelLanguage::fa);
    EXPECT_EQ(child->layoutDirection(), Qt::RightToLeft) << "children follow";
    vaelContentLayoutDirection(&root, VaelLanguage::de);
    EXPECT_EQ(child->layoutDirection(), Qt::LeftToRight);
}

TEST(LanguageEnvironment, LocaleKeepsScriptAndRegion) {
    QWidget root;
    auto* child = new QLabel("x", &root);
    vaelLocaleEnvironment(&root, VaelLanguage::zhHans);
    EXPECT_EQ(child->locale().language(), QLocale::Chinese);
    // The language is Chinese for both variants, so only the script tells simplified from
    // traditional.
    EXPECT_EQ(child->locale().script(), QLocale::SimplifiedHanScript);
    vaelLocaleEnvironment(&root, VaelLanguage::zhHant);
    EXPECT_EQ(root.locale().script(), QLocale::TraditionalHanScript);
    vaelLocaleEnvironment(&root, VaelLanguage::ptBR);
    EXPECT_EQ(child->locale().territory(), QLocale::Brazil);
    vaelLocaleEnvironment(&root, VaelLanguage::tr);
    EXPECT_EQ(child->locale().language(), QLocale::Turkish);
}

}  // namespace

namespace {

TEST_F(LanguagePicker, MenuButtonPaintsAGlassCapsule) {
    VaelLanguageMenuButton button(VaelLanguage::en, record);
    button.resize(button.sizeHint());
    // Rendered without the window background, so only what the button paints has colour.
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before its alpha values mean
    // anything.
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int w = image.width();
    const int h = image.height();
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded ends leave the corners clear";
    EXPECT_EQ(image.pixelColor(w - 1, h - 1).alpha(), 0);
    // On the top edge the border lies over the fill: more opaque than the fill alone, both faint white.
    const QColor edge = image.pixelColor(w / 2, 0);
    // Two pixels down, the point lies under the border in the fill alone. Of 255, an alpha of 26
    // is about 10 %, and 58 on the edge about 23 %.
    const QColor inside = image.pixelColor(w / 2 + 1, 2);
    EXPECT_GT(edge.alpha(), inside.alpha());
    EXPECT_NEAR(inside.alpha(), 26, 8);
    EXPECT_NEAR(edge.alpha(), 58, 12);
}

// Every row the picker lists can be read on this system: each character of every name has a glyph
// in the pinned font or in the font the system falls back to (no empty boxes for CJK, Thai, Hindi).
TEST(LanguagePickerFonts, EveryLanguageNameHasGlyphs) {
    const QFont font("DejaVu Sans");
    for (VaelLanguage language : sortedLanguages()) {
        const QString name = QString::fromStdString(displayName(language));
        QTextLayout layout(name, font);
        // Glyph runs come from laid-out lines, so a line has to be created between beginLayout and
        // endLayout; without it there would be no glyphs to count.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int missing = 0;
        // Text drawn with several fonts comes as several runs, so the empty boxes are summed over
        // all of them.
        for (const QGlyphRun& run : layout.glyphRuns())
            for (quint32 glyph : run.glyphIndexes()) missing += glyph == 0;  // glyph 0 is the empty box
        EXPECT_EQ(missing, 0) << name.toStdString();
    }
}

}  // namespace
