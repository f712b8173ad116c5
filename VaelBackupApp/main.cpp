// VaelBackup, the desktop program: one instance per user, alive in the tray without windows.

#include "VaelBackupApp/Shell/BackupStudioApplication.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "VaelKitUI/Activation/VaelSingleInstance.hpp"
#include "VaelKitUI/Style/VaelApplicationLook.hpp"

#include <QApplication>

namespace {

// The program's own description, as the command-line program gives its own: the project's version,
// and the resources found from /proc/self/exe ("<bin>/../share/VaelBackup", the release log).
void describeProgram() {
    vael::VaelBundle bundle = vael::VaelBundle::main();
    bundle.identifier = "com.zantheron.vaelbackup";
    bundle.info["CFBundleShortVersionString"] = std::string(VAEL_APP_VERSION);
    if (const std::string build = VAEL_APP_BUILD; !build.empty()) bundle.info["CFBundleVersion"] = build;
    vael::VaelBundle::setMain(std::move(bundle));
}

}  // namespace

int main(int argc, char** argv) {
    describeProgram();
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
