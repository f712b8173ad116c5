// VaelBackup, the desktop program: one instance per user, alive in the tray without windows.

#include "VaelBackupApp/Shell/BackupStudioApplication.hpp"
#include "VaelKitUI/Activation/VaelSingleInstance.hpp"
#include "VaelKitUI/Style/VaelApplicationLook.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("VaelBackup");
    QApplication::setDesktopFileName("com.zantheron.vaelbackup");
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments().mid(1);
    vael::VaelSingleInstance instance("VaelBackup");
    if (instance.start(std::chrono::milliseconds(2000), arguments) == vael::VaelSingleInstance::Role::secondary) return 0;

    vael::vaelApplyApplicationLook(application, vael::VaelProductPalette::deepEmerald);
    vael::BackupStudioApplication studio;
    QObject::connect(&instance, &vael::VaelSingleInstance::reopenRequested, &studio,
                     [&studio] { studio.openStudio(); });
    QObject::connect(&instance, &vael::VaelSingleInstance::openRequested, &studio,
                     [&studio](const QStringList& opened) { studio.openArguments(opened); });
    studio.start();
    studio.openArguments(arguments);
    return application.exec();
}
