/*
 * Builds the panels demo section in a bare widget, counts the components it creates, opens the
 * floating panel with a real click and checks that a language chosen in the picker reaches the
 * rest of the section.
 */
#include "VaelKitUI/demo/PanelsSections.hpp"

#include "VaelKitUI/Language/VaelLanguagePicker.hpp"
#include "VaelKitUI/Panels/VaelDraggablePanel.hpp"
#include "VaelKitUI/Panels/VaelFloatingPanel.hpp"
#include "VaelKitUI/Titlebar/VaelUnifiedTitlebar.hpp"
#include "testsupport/TestSupport.hpp"

#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace vael;

namespace {

// Needs the exact text and returns the first match, or nullptr if there is none.
QPushButton* buttonNamed(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(PanelsDemoSection, BuildsEveryComponentAndOpensThePanels) {
    // Created before the widgets, so it is in place while they are built and outlives them.
    test::TestHome home;
    QWidget host;
    addPanelsDemoSection(&host);
    host.resize(720, 420);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(host.findChildren<QGroupBox*>().size(), 1);
    EXPECT_EQ(host.findChildren<VaelLanguagePicker*>().size(), 1);
    EXPECT_EQ(host.findChildren<VaelLanguageMenuButton*>().size(), 1);
    EXPECT_EQ(host.findChildren<VaelTearOffDragRegion*>().size(), 1);
    ASSERT_EQ(host.findChildren<VaelUnifiedHeaderBar*>().size(), 1);
    EXPECT_GT(host.findChildren<VaelUnifiedHeaderBar*>().front()->contentsMargins().left(), 0);
    EXPECT_FALSE(host.grab().isNull());

    auto* controller = host.findChild<VaelFloatingPanelController*>();
    ASSERT_NE(controller, nullptr);
    QTest::mouseClick(buttonNamed(&host, "Floating panel"), Qt::LeftButton);
    EXPECT_TRUE(controller->isVisible());

    // Picking a right-to-left language mirrors the section.
    auto* picker = host.findChild<VaelLanguagePicker*>();
    // The choice is made in the picker alone; the group box and the menu button have to follow
    // through the section's own wiring.
    picker->chooseLanguage(VaelLanguage::he);
    EXPECT_EQ(host.findChild<QGroupBox*>()->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(host.findChild<VaelLanguageMenuButton*>()->language(), VaelLanguage::he);
}

}  // namespace
