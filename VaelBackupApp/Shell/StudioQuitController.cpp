#include "VaelBackupApp/Shell/StudioQuitController.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vael {

namespace {

// The self-pipe: the handler only writes the signal's number, the event loop does the rest.
std::array<int, 2> signalPipe{-1, -1};

void onSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

QDBusMessage logindCall(const char* method) {
    return QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", method);
}

}  // namespace

StudioQuitController::StudioQuitController(BackupStudioViewModel& viewModel, std::function<void()> hideWindow,
                                           std::function<void()> tearDown, QObject* parent)
    : QObject(parent), viewModel_(viewModel), hideWindow_(std::move(hideWindow)), tearDown_(std::move(tearDown)) {
    qApp->installEventFilter(this);

    if (signalPipe[0] < 0 && ::pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) signalPipe = {-1, -1};
    if (signalPipe[0] >= 0) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        signals_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(signals_, &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            bool received = false;
            while (::read(signalPipe[0], &byte, 1) == 1) received = true;
            if (received) requestQuit(BackupStudioViewModel::TerminationRequest::system);
        });
    }

    QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForShutdown", this,
                                         SLOT(prepareForShutdown(bool)));
    // Logging out through the session manager: nobody can be asked, the running operation stops.
    if (auto* gui = qobject_cast<QGuiApplication*>(qApp)) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            requestQuit(BackupStudioViewModel::TerminationRequest::system);
        });
    }
    observation_ = viewModel_.liveProgress().observe([this] { followOperation(); });
    followOperation();
}

StudioQuitController::~StudioQuitController() {
    qApp->removeEventFilter(this);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    releaseInhibitor();
}

bool StudioQuitController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit && !quitting_) {
        // A menu's action asks from inside its own handler: the answer, a question or the end of
        // the program, comes once the menu is done with the click.
        QMetaObject::invokeMethod(
            this, [this] { requestQuit(BackupStudioViewModel::TerminationRequest::user); }, Qt::QueuedConnection);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void StudioQuitController::requestQuit(BackupStudioViewModel::TerminationRequest request) {
    if (quitting_) return;
    if (pending_) {
        // A pending quit waits for the operation already stopping; a system request adds nothing.
        return;
    }
    // While the user is being asked, a second request of theirs adds nothing; the system's cannot
    // wait for the answer.
    using Request = BackupStudioViewModel::TerminationRequest;
    if (asking_ && request == Request::user) return;
    using Reply = BackupStudioViewModel::TerminateReply;
    QPointer<StudioQuitController> self(this);
    if (request == Request::user) asking_ = true;
    const Reply reply = viewModel_.applicationShouldTerminate(request, hideWindow_, [self] {
        if (self) self->quitNow();
    });
    if (!self) return;
    if (request == Request::user) asking_ = false;
    if (reply == Reply::now) return quitNow();
    if (reply == Reply::later && !quitting_) pending_ = true;
}

void StudioQuitController::quitNow() {
    if (quitting_) return;
    quitting_ = true;
    pending_ = false;
    if (tearDown_) tearDown_();
    releaseInhibitor();
    // exit(), not quit(): the windows hide on close and would turn a quit down.
    QCoreApplication::exit(0);
}

void StudioQuitController::prepareForShutdown(bool starting) {
    if (starting) requestQuit(BackupStudioViewModel::TerminationRequest::system);
}

void StudioQuitController::followOperation() {
    const bool active = viewModel_.liveProgress().isActive();
    if (!active) return releaseInhibitor();
    if (inhibitor_ >= 0 || quitting_) return;
    QDBusMessage call = logindCall("Inhibit");
    call << QStringLiteral("shutdown:sleep") << QStringLiteral("VaelBackup")
         << QStringLiteral("Stopping the running backup safely") << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = QDBusConnection::systemBus().call(call, QDBus::Block, 2000);
    if (reply.isValid() && reply.value().isValid()) inhibitor_ = ::dup(reply.value().fileDescriptor());
}

void StudioQuitController::releaseInhibitor() {
    if (inhibitor_ < 0) return;
    ::close(inhibitor_);
    inhibitor_ = -1;
}

}  // namespace vael
