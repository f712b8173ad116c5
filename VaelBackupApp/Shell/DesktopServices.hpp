#pragma once
// What the studio asks of the desktop session over D-Bus: the computer's name as its owner set it,
// notifications, and word of the computer waking from sleep.

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <string>

namespace vael {

// hostname1's PrettyHostname on `systemBus`, else the host name, else "This Computer".
std::string desktopComputerName(const QDBusConnection& systemBus);
std::string desktopComputerName();
// Posts a notification through org.freedesktop.Notifications on `sessionBus`; does nothing
// without that service. An urgent one is critical and never expires by itself.
void postDesktopNotification(const QDBusConnection& sessionBus, const std::string& title, const std::string& body,
                             bool urgent = false);
void postDesktopNotification(const std::string& title, const std::string& body, bool urgent = false);

// Calls `onWake` each time logind on `systemBus` says the computer has woken from sleep.
class SleepWakeWatcher : public QObject {
    Q_OBJECT
public:
    SleepWakeWatcher(QDBusConnection systemBus, std::function<void()> onWake, QObject* parent = nullptr);
    // Whether logind's signal is subscribed to (false without a system bus).
    bool isWatching() const { return watching_; }

private slots:
    void prepareForSleep(bool sleeping);

private:
    std::function<void()> onWake_;
    bool watching_ = false;
};

}  // namespace vael
