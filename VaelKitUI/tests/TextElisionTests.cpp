// Texts narrower than their room: cut with an ellipsis where their kind says, offered whole on
// hovering, and a button's "&" read as text rather than as a shortcut mark.

#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Text/VaelElidedLabel.hpp"
#include "VaelKitUI/Text/VaelElidingComboBox.hpp"
#include "VaelKitUI/tests/HoverToolTip.hpp"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHelpEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace vael {
namespace {

const QString kPath = QStringLiteral("/home/ada/Documents/Scanned Letters from the Tax Office/statement-2024-03.txt");

TEST(TextElision, ALabelIsCutWhereItsKindSaysAndOfferedWhole) {
    struct Case {
        Qt::TextElideMode mode;
        bool keepsStart, keepsEnd;
    };
    for (const Case c : {Case{Qt::ElideRight, true, false}, Case{Qt::ElideMiddle, true, true}}) {
        VaelElidedLabel label(c.mode);
        label.setFullText(kPath);
        label.resize(label.sizeHint());
        label.show();
        EXPECT_FALSE(label.isElided());
        EXPECT_EQ(label.text(), kPath);
        EXPECT_EQ(vael::test::hoverToolTip(label), "");

        label.resize(160, label.height());
        ASSERT_TRUE(label.isElided());
        EXPECT_TRUE(label.text().contains(QChar(0x2026)));
        EXPECT_EQ(label.text().startsWith("/home/"), c.keepsStart);
        EXPECT_EQ(label.text().endsWith("03.txt"), c.keepsEnd);
        EXPECT_EQ(vael::test::hoverToolTip(label), kPath);
        // A tooltip of the label's own stays what the label offers.
        label.setToolTip("Source folder");
        EXPECT_EQ(vael::test::hoverToolTip(label), "Source folder");
        label.setToolTip(QString());

        // Wide again, the whole text is back.
        label.resize(label.sizeHint());
        EXPECT_FALSE(label.isElided());
        EXPECT_LT(label.minimumSizeHint().width(), 160);
    }
}

TEST(TextElision, APickerCutsItsChosenEntryAndOffersItWholeInPlaceOfItsOwnTooltip) {
    VaelElidingComboBox picker(Qt::ElideMiddle);
    const QString id = QStringLiteral("20261216-013349-702e76-family-photos-and-scanned-documents");
    picker.addItem(id);
    picker.setToolTip("Compare vs");
    picker.resize(picker.sizeHint().width(), picker.sizeHint().height());
    picker.show();
    // It asks for room for its entry whole, but may be given less.
    EXPECT_FALSE(picker.isCurrentTextElided());
    EXPECT_LT(picker.minimumSizeHint().width(), picker.fontMetrics().horizontalAdvance(id));

    picker.resize(600, picker.height());
    EXPECT_FALSE(picker.isCurrentTextElided());
    EXPECT_EQ(vael::test::hoverToolTip(picker), "Compare vs");
    picker.resize(140, picker.height());
    ASSERT_TRUE(picker.isCurrentTextElided());
    EXPECT_TRUE(picker.shownText().startsWith("2026"));
    EXPECT_TRUE(picker.shownText().endsWith("nts"));
    EXPECT_EQ(vael::test::hoverToolTip(picker), id);
}

TEST(TextElision, AButtonOffersItsCutLabelWholeAndTakesNoShortcutFromAnAmpersand) {
    VaelButton button("Unlock & Adopt Vault", VaelGlassButtonStyle{});
    button.resize(button.sizeHint());
    button.show();
    EXPECT_FALSE(button.isTextElided());
    EXPECT_EQ(vael::test::hoverToolTip(button), "");
    button.resize(button.minimumSizeHint().width() + 30, button.height());
    ASSERT_TRUE(button.isTextElided());
    EXPECT_EQ(vael::test::hoverToolTip(button), "Unlock & Adopt Vault");
}

TEST(TextElision, AnAmpersandInAButtonsLabelMarksNoShortcut) {
    // Qt marks the letter after "&" as the button's shortcut (here the space: Alt+Space); the
    // label is drawn as written, so that shortcut must not press it. A standard button's marked
    // letter shows the key does reach the window.
    QWidget window;
    auto* ampersand = new VaelButton("Unlock & Adopt Vault", VaelGlassButtonStyle{}, &window);
    auto* marked = new QPushButton("&Go", &window);
    marked->move(0, 40);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy ampersandClicks(ampersand, &QAbstractButton::clicked);
    QSignalSpy markedClicks(marked, &QAbstractButton::clicked);
    QTest::keyClick(&window, Qt::Key_G, Qt::AltModifier);
    ASSERT_TRUE(markedClicks.wait(1000));
    QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);
    EXPECT_FALSE(ampersandClicks.wait(300));
}

}  // namespace
}  // namespace vael
