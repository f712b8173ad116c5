#include "VaelKitUI/demo/MenuSections.hpp"

#include "VaelKitUI/Versioning/VaelVersionBadgeView.hpp"

#include <gtest/gtest.h>
#include <QMenuBar>
#include <QWidget>

// The section stands on its own in any parent: the lead's demo window only calls it.
TEST(MenuDemoSection, BuildsItsMenuBarAndBadgesIntoTheParent) {
    QWidget window;
    vael::addMenuDemoSection(&window);
    window.resize(560, 200);
    EXPECT_FALSE(window.grab().isNull());

    auto* bar = window.findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QStringList titles;
    for (QAction* action : bar->actions()) titles << action->menu()->title();
    EXPECT_EQ(titles, (QStringList{"VaelBackup", "File", "Edit", "Vault", "Window"}));
    EXPECT_EQ(window.findChildren<vael::VaelVersionBadgeView*>().size(), 2);
}
