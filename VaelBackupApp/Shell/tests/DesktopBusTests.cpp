// The desktop session's services as the program meets them, each played by python3-dbusmock on a
// private bus of the test's own: logind's sleep signal, hostnamed's names and the notification
// service.

#include "VaelBackupApp/Shell/DesktopServices.hpp"
#include "testsupport/TestSupport.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QHostInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace vael;

namespace {

// Both the probe and the mocks run this one interpreter, so a successful import in the probe
// speaks for the mocks too.
constexpr const char* kPython = "/usr/bin/python3";

// Runs the import in a separate interpreter. A missing interpreter, a run longer than 20 seconds,
// a crash and a failed import all give false; the exit code means something only after a normal
// exit, so that is checked first.
bool dbusmockInstalled() {
    QProcess probe;
    probe.start(kPython, {"-c", "import dbusmock"});
    return probe.waitForFinished(20'000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// A dbus-daemon on a private socket, standing in for the system bus and the session bus alike,
// with python3-dbusmock templates started on it.
class MockBus {
public:
    // Leaves early when the daemon does not start or prints no address, with `connection_` still
    // null. A test must therefore assert isUp() before it calls anything else here, since the
    // other methods dereference that pointer.
    MockBus() {
        // Qt keeps connections by name for the whole process, so every bus needs its own: the
        // first is "mockbus0", the next "mockbus1". A reused name could hand back a connection to
        // an earlier daemon.
        static std::atomic<int> serial{0};
        // `--print-address=1` writes the socket's address to standard output, the way the test
        // learns it, and `--nofork` keeps the daemon as this very child, so that killing `daemon_`
        // ends it.
        daemon_.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!daemon_.waitForStarted(10'000)) return;
        // Waits for a complete line, so the address is not read half-written.
        if (!QTest::qWaitFor([&] { return daemon_.canReadLine(); }, 10'000)) return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty()) return;
        name_ = QString("mockbus%1").arg(serial++);
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
    }
    // Ends the clients before the server: the mocks, then this connection, then the daemon. The
    // connection object is released before its name is removed, because Qt closes a connection
    // only once nothing refers to it.
    ~MockBus() {
        for (auto& mock : mocks_) {
            mock->kill();
            mock->waitForFinished(5'000);
        }
        connection_.reset();
        QDBusConnection::disconnectFromBus(name_);
        daemon_.kill();
        daemon_.waitForFinished(5'000);
    }

    // False both when the constructor gave up early and when the connection itself failed.
    bool isUp() const { return connection_ && connection_->isConnected(); }
    const QDBusConnection& connection() const { return *connection_; }

    // Starts the template and waits until it owns `busName`.
    bool serve(const QString& templateName, const QString& busName) {
        return start({"--template", templateName}, busName);
    }
    // A bare mock object of `interface` at `path` owning `busName`, to be filled through its Mock
    // interface.
    bool serveObject(const QString& busName, const QString& path, const QString& interface) {
        return start({busName, path, interface}, busName);
    }

    // Blocks for up to 10 seconds. A timeout or a refusal comes back as a reply of type
    // ErrorMessage, not as an exception, so callers check the type.
    QDBusMessage callMock(const QString& service, const QString& path, const QString& method,
                          const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", method);
        call.setArguments(args);
        return connection_->call(call, QDBus::Block, 10'000);
    }

private:
    bool start(const QStringList& mockArguments, const QString& busName) {
        auto mock = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables name the private daemon, so a mock lands there whichever of the two buses
        // its template asks for.
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        mock->setProcessEnvironment(environment);
        // The mock logs every call on its standard output, which nobody reads.
        mock->setStandardOutputFile(QProcess::nullDevice());
        // The mock's errors go to the test's own error output, where a template that fails to
        // start can be seen.
        mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock->start(kPython, QStringList{"-m", "dbusmock"} + mockArguments);
        // Handed over before the wait, so the destructor ends the process even when its name never
        // appears on the bus.
        mocks_.push_back(std::move(mock));
        // A query that fails reads as false and is simply asked again, until the name has an owner
        // or 20 seconds have passed.
        return QTest::qWaitFor([&] { return connection_->interface()->isServiceRegistered(busName).value(); }, 20'000);
    }

    QProcess daemon_;
    QString address_;
    QString name_;
    std::unique_ptr<QDBusConnection> connection_;
    std::vector<std::unique_ptr<QProcess>> mocks_;
};

// A macro because FAIL and GTEST_SKIP return from the function they stand in; inside a helper they
// would leave only the helper and the test would run on. Where the services are required, a
// missing dbusmock fails the test instead of skipping it.
#define REQUIRE_DBUSMOCK()                                                                   \
    if (!dbusmockInstalled()) {                                                              \
        if (::vael::test::servicesRequired()) FAIL() << "python3-dbusmock is not installed"; \
        GTEST_SKIP() << "python3-dbusmock is not installed";                                 \
    }

}  // namespace

TEST(DesktopBus, OnlyLogindsWakingSignalCountsAsAWake) {
    REQUIRE_DBUSMOCK();
    MockBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.serve("logind", "org.freedesktop.login1"));
    int wakes = 0;
    SleepWakeWatcher watcher(bus.connection(), [&] { ++wakes; });
    ASSERT_TRUE(watcher.isWatching());

    // The assertion inside returns from the lambda only: after a failed emit the test goes on,
    // already marked as failed.
    auto emitPrepareForSleep = [&](bool sleeping) {
        // EmitSignal takes the interface, the signal, its signature and a list of arguments. The
        // extra QVariant around the inner list keeps it one nested fourth argument.
        const QDBusMessage reply = bus.callMock(
            "org.freedesktop.login1", "/org/freedesktop/login1", "EmitSignal",
            {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", QVariant(QVariantList{QVariant(sleeping)})});
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    };
    // Going to sleep and waking: the signal of each reaches this connection before the mock's
    // answer, so once the wake has been seen the sleep has been too.
    emitPrepareForSleep(true);
    emitPrepareForSleep(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wakes >= 1; }, 10'000));
    // Lets anything still queued be delivered before the exact count is checked, so a sleep
    // counted by mistake would show as 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(wakes, 1);
    // A second waking signal with no sleep before it counts as well, taking the total from 1 to 2.
    emitPrepareForSleep(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wakes >= 2; }, 10'000));
    EXPECT_EQ(wakes, 2);
}

TEST(DesktopBus, WithoutLogindNothingIsWatched) {
    // Nothing listens at this path, so the connection is never established. No mock is involved,
    // which is why this test runs without dbusmock.
    const QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nobus");
    SleepWakeWatcher watcher(none, [] {});
    EXPECT_FALSE(watcher.isWatching());
    QDBusConnection::disconnectFromBus("nobus");
}

TEST(DesktopBus, TheComputerNameIsThePrettyNameElseTheHostName) {
    REQUIRE_DBUSMOCK();
    const std::string host = QHostInfo::localHostName().trimmed().toStdString();
    // An empty host name would make the two fallback cases compare against nothing useful.
    ASSERT_FALSE(host.empty());
    struct Case {
        const char* what;
        std::optional<QString> prettyName;  // none: no hostnamed at all
        std::string expected;
    };
    for (const Case& c : {Case{"pretty name", QString("Ada’s Workstation"), "Ada’s Workstation"},
                          Case{"blank pretty name", QString("  "), host}, Case{"no hostnamed", std::nullopt, host}}) {
        SCOPED_TRACE(c.what);
        // A fresh bus for each case, so the name service of the case before cannot answer in the
        // next.
        MockBus bus;
        ASSERT_TRUE(bus.isUp());
        if (c.prettyName) {
            ASSERT_TRUE(bus.serveObject("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                        "org.freedesktop.hostname1"));
            // The property's value has to travel as a D-Bus variant, hence the QDBusVariant; a
            // bare QString would go out as a plain string and not match the method's signature.
            const QDBusMessage added = bus.callMock(
                "org.freedesktop.hostname1", "/org/freedesktop/hostname1", "AddProperty",
                {"org.freedesktop.hostname1", "PrettyHostname", QVariant::fromValue(QDBusVariant(*c.prettyName))});
            ASSERT_NE(added.type(), QDBusMessage::ErrorMessage) << added.errorMessage().toStdString();
        }
        EXPECT_EQ(desktopComputerName(bus.connection()), c.expected);
    }
}

TEST(DesktopBus, NotificationsReachTheServiceAndAreDroppedWithoutOne) {
    REQUIRE_DBUSMOCK();
    MockBus bus;
    ASSERT_TRUE(bus.isUp());
    // No notification service yet: nothing is sent and nothing waits.
    postDesktopNotification(bus.connection(), "Lost", "Nobody listens.");
    ASSERT_TRUE(bus.serve("notification_daemon", "org.freedesktop.Notifications"));
    postDesktopNotification(bus.connection(), "Backup Complete", "Docs: 12 files stored.");
    // A failure nobody may be watching is critical and stays until it is closed.
    postDesktopNotification(bus.connection(), "Backup failed · Docs", "No space left on device.", true);

    QList<QVariantList> calls;
    // Nothing here tells when the posts have reached the mock, so its call log is polled until it
    // holds two entries or 10 seconds are over.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QDBusMessage reply = bus.callMock("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                    "GetMethodCalls", {"Notify"});
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
            // Every poll returns the whole log. Without the clear, a poll that saw one call
            // followed by one that saw two would leave three entries.
            calls.clear();
            // a(tav): each call's time and its arguments.
            const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
            // Reading goes level by level: each begin needs its matching end, and atEnd() speaks
            // of the innermost container that is open.
            list.beginArray();
            while (!list.atEnd()) {
                quint64 time = 0;
                QVariantList args;
                list.beginStructure();
                list >> time;
                list.beginArray();
                while (!list.atEnd()) {
                    // The elements of the inner array are variants themselves; unwrapping them
                    // here lets the checks below use toString() and toInt() directly.
                    QDBusVariant value;
                    list >> value;
                    args.push_back(value.variant());
                }
                list.endArray();
                list.endStructure();
                calls.push_back(args);
            }
            list.endArray();
            return calls.size() >= 2;
        },
        10'000));
    // Exactly two: had the message posted before the service existed been kept and delivered
    // later, it would show up here as a third.
    ASSERT_EQ(calls.size(), 2);
    struct Expected {
        QString title;
        QString body;
        int urgency;
        int expireTimeout;
    };
    // Urgency 1 is normal and a timeout of -1 leaves the duration to the service; urgency 2 is
    // critical and a timeout of 0 means the notification does not expire.
    const Expected expected[] = {{"Backup Complete", "Docs: 12 files stored.", 1, -1},
                                 {"Backup failed · Docs", "No space left on device.", 2, 0}};
    for (int i = 0; i < 2; ++i) {
        const QVariantList& notify = calls[i];
        // Notify has eight arguments; the checks use the application name (0), title (3), body
        // (4), hints (6) and timeout (7). Asserting the size first keeps those indexes in range.
        ASSERT_EQ(notify.size(), 8);
        EXPECT_EQ(notify[0].toString(), "VaelBackup");
        EXPECT_EQ(notify[3].toString(), expected[i].title);
        EXPECT_EQ(notify[4].toString(), expected[i].body);
        // The hints are a nested map that Qt leaves undecoded inside the variant, so they need a
        // cast of their own.
        const QVariantMap hints = qdbus_cast<QVariantMap>(notify[6].value<QDBusArgument>());
        EXPECT_EQ(hints.value("urgency").toInt(), expected[i].urgency) << i;
        EXPECT_EQ(notify[7].toInt(), expected[i].expireTimeout) << i;
    }
}
