#pragma once
// One running instance per application and user. The first launch listens on a local socket in
// the user's runtime folder; a later launch finds it there, hands it its arguments (or, with none,
// asks it to come forward) and is told to exit. Connections from another user are refused on both
// ends.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string_view>

class QLocalServer;

namespace vael {

class VaelSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary };

    // `appName` names the socket; a name that differs only in punctuation or case is the same.
    explicit VaelSingleInstance(std::string_view appName, QObject* parent = nullptr);
    ~VaelSingleInstance() override;

    // The socket path: $XDG_RUNTIME_DIR (else the temporary folder) + "vael-<slug>-<uid>.sock".
    static QString socketPath(std::string_view appName);

    // Primary: this process now listens (a socket left behind by a crashed instance is
    // replaced). Secondary: a running instance took the request to come forward. Blocks for at
    // most `timeout` on the local socket.
    // A secondary launch passes `arguments` (URLs, paths) to the running instance.
    Role start(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000), const QStringList& arguments = {});
    bool isListening() const;

signals:
    // Both are emitted from the event loop after the request is read, never from inside the
    // socket's handling, so a receiver may run a modal loop.
    // Another launch of the same application by the same user asked this one to come forward.
    void reopenRequested();
    // Another launch by the same user was given these arguments, in its order, none empty.
    void openRequested(const QStringList& arguments);

private:
    void acceptConnections();

    QString path_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace vael
