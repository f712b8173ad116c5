// Widget tests need one QApplication for the whole program; GoogleTest's own main cannot make it.
// The application wears the look the program gives it, so the pictures the tests keep show the
// standard widgets as a user sees them.
#include "VaelKitUI/Style/VaelApplicationLook.hpp"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vael::vaelApplyApplicationLook(app, vael::VaelProductPalette::deepEmerald);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
