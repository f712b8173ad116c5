/*
 * Talks to D-Bus services for the computer's name, desktop notifications and wake-ups. The name
 * and notification functions each come as a pair: one works on the bus it is given, the other
 * hands it the process-wide system or session bus. An absent service raises no error: the name
 * falls back, the notification is skipped, and the watcher reports that it isn't watching.
 */
#include "VaelBackupApp/Shell/DesktopServices.hpp"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QHostInfo>
#include <QVariantMap>

namespace vael {

std::string desktopComputerName(const QDBusConnection& systemBus) {
    QDBusInterface properties("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                              "org.freedesktop.DBus.Properties", systemBus);
    if (properties.isValid()) {
        const QDBusReply<QDBusVariant> reply = properties.call("Get", "org.freedesktop.hostname1", "PrettyHostname");
        // A failed call, or a name that is blank once trimmed, falls through to the host name, so
        // the result is never empty.
        if (reply.isValid()) {
            const QString pretty = reply.value().variant().toString().trimmed();
            if (!pretty.isEmpty()) return pretty.toStdString();
        }
    }
    const QString host = QHostInfo::localHostName().trimmed();
    if (!host.isEmpty()) return host.toStdString();
    return "This Computer";
}

std::string desktopComputerName() { return desktopComputerName(QDBusConnection::systemBus()); }

void postDesktopNotification(const QDBusConnection& sessionBus, const std::string& title, const std::string& body,
                             bool urgent) {
    // The order matters: interface() is null on an unconnected bus. A failed lookup reads as false
    // and skips the notification too.
    if (!sessionBus.isConnected() || !sessionBus.interface() ||
        !sessionBus.interface()->isServiceRegistered("org.freedesktop.Notifications").value())
        return;
    QDBusInterface notifications("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", sessionBus);
    QVariantMap hints;
    // The notification service's urgency levels: 1 normal, 2 critical (kept until closed by most servers).
    hints.insert("urgency", QVariant::fromValue(uchar(urgent ? 2 : 1)));
    // Sent without waiting for the reply, which is dropped. The 0 after the program name replaces
    // no earlier notification; a final -1 leaves the timeout to the server.
    notifications.asyncCall("Notify", QString("VaelBackup"), uint(0), QString("com.zantheron.vaelbackup"),
                            QString::fromStdString(title), QString::fromStdString(body), QStringList(), hints,
                            int(urgent ? 0 : -1));
}

void postDesktopNotification(const std::string& title, const std::string& body, bool urgent) {
    postDesktopNotification(QDBusConnection::sessionBus(), title, body, urgent);
}

SleepWakeWatcher::SleepWakeWatcher(QDBusConnection systemBus, std::function<void()> onWake, QObject* parent)
    : QObject(parent), onWake_(std::move(onWake)) {
    // SLOT matches by text: renaming prepareForSleep or changing its argument still compiles, but
    // the subscription then fails.
    watching_ = systemBus.isConnected() &&
                systemBus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

void SleepWakeWatcher::prepareForSleep(bool sleeping) {
    // Sent with true before the computer sleeps and with false once it has woken.
    if (!sleeping && onWake_) onWake_();
}

}  // namespace vael
