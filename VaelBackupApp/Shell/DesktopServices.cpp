#include "VaelBackupApp/Shell/DesktopServices.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QHostInfo>
#include <QVariantMap>

namespace vael {

std::string desktopComputerName() {
    QDBusInterface properties("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                              "org.freedesktop.DBus.Properties", QDBusConnection::systemBus());
    if (properties.isValid()) {
        const QDBusReply<QDBusVariant> reply = properties.call("Get", "org.freedesktop.hostname1", "PrettyHostname");
        if (reply.isValid()) {
            const QString pretty = reply.value().variant().toString().trimmed();
            if (!pretty.isEmpty()) return pretty.toStdString();
        }
    }
    const QString host = QHostInfo::localHostName().trimmed();
    if (!host.isEmpty()) return host.toStdString();
    return "This Computer";
}

void postDesktopNotification(const std::string& title, const std::string& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered("org.freedesktop.Notifications").value())
        return;
    QDBusInterface notifications("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", bus);
    notifications.asyncCall("Notify", QString("VaelBackup"), uint(0), QString("com.zantheron.vaelbackup"),
                            QString::fromStdString(title), QString::fromStdString(body), QStringList(), QVariantMap(),
                            int(-1));
}

}  // namespace vael
