#include "VaelKitUI/Activation/VaelSingleInstance.hpp"

#include "VaelKit/System/VaelSingleInstanceSocket.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/socket.h>
#include <unistd.h>

namespace vael {
namespace {

const QByteArray kReopenRequest(VaelSingleInstanceSocket::reopenRequest.data(),
                                qsizetype(VaelSingleInstanceSocket::reopenRequest.size()));
// "open <argument as base64 of its UTF-8>\n", one line per argument, so any bytes of a path pass.
constexpr QByteArrayView kOpenPrefix = "open ";

bool peerIsSameUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == getuid();
}

}  // namespace

VaelSingleInstance::VaelSingleInstance(std::string_view appName, QObject* parent)
    : QObject(parent), path_(socketPath(appName)) {}

VaelSingleInstance::~VaelSingleInstance() = default;

QString VaelSingleInstance::socketPath(std::string_view appName) {
    return QString::fromStdString(VaelSingleInstanceSocket::path(appName).string());
}

bool VaelSingleInstance::isListening() const { return server_ && server_->isListening(); }

VaelSingleInstance::Role VaelSingleInstance::start(std::chrono::milliseconds timeout, const QStringList& arguments) {
    if (isListening()) return Role::primary;
    // Two launches at the same moment must not both remove the socket and listen.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    lock.tryLock(static_cast<int>(timeout.count()));

    QLocalSocket probe;
    probe.connectToServer(path_);
    if (probe.waitForConnected(static_cast<int>(timeout.count())) && peerIsSameUser(probe.socketDescriptor())) {
        QByteArray request;
        for (const QString& argument : arguments)
            if (!argument.isEmpty()) request += kOpenPrefix.toByteArray() + argument.toUtf8().toBase64() + '\n';
        if (request.isEmpty()) request = kReopenRequest;
        probe.write(request);
        probe.waitForBytesWritten(static_cast<int>(timeout.count()));
        probe.disconnectFromServer();
        return Role::secondary;
    }
    probe.abort();

    QLocalServer::removeServer(path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &VaelSingleInstance::acceptConnections);
    // Without the socket this instance still runs; it only cannot be found by the next launch.
    server_->listen(path_);
    return Role::primary;
}

void VaelSingleInstance::acceptConnections() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        if (!peerIsSameUser(client->socketDescriptor())) {
            client->abort();
            client->deleteLater();
            continue;
        }
        auto readRequest = [this, client] {
            bool reopen = false;
            QStringList opened;
            while (client->canReadLine()) {
                const QByteArray line = client->readLine();
                if (line == kReopenRequest) reopen = true;
                if (line.startsWith(kOpenPrefix) && line.endsWith('\n')) {
                    const auto decoded = QByteArray::fromBase64Encoding(
                        line.mid(kOpenPrefix.size(), line.size() - kOpenPrefix.size() - 1),
                        QByteArray::AbortOnBase64DecodingErrors);
                    if (decoded && !decoded.decoded.isEmpty()) opened << QString::fromUtf8(decoded.decoded);
                }
            }
            // Acted on from the event loop once the socket's own handling has returned: a receiver
            // may ask the user in a modal loop, during which the launch that asked hangs up and its
            // socket is deleted under the read that is still on the stack.
            if (reopen) QMetaObject::invokeMethod(this, [this] { emit reopenRequested(); }, Qt::QueuedConnection);
            if (!opened.isEmpty())
                QMetaObject::invokeMethod(this, [this, opened] { emit openRequested(opened); }, Qt::QueuedConnection);
        };
        connect(client, &QLocalSocket::readyRead, this, readRequest);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        readRequest();
    }
}

}  // namespace vael
