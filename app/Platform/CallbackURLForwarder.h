#pragma once

#include "Support/Scheduler.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The running instance listens for URLs handed to a later launch on a socket in a folder that
// only the user can enter (the environment's callback socket folder).
namespace CallbackURLForwarding {

inline QString socketPath(const QString& folder) { return folder + QStringLiteral("/url-callback.sock"); }

// A URL travels as its encoded text and one "\n"; anything longer is refused.
inline constexpr qsizetype maxMessageBytes = 8192;

// Creates the folder 0700, or accepts an existing one only when it is a real folder of this
// user (its mode is then tightened to 0700). False when the folder cannot be trusted.
bool preparePrivateFolder(const QString& folder);

// The callback URL among a launch's arguments (after the program name): the first one
// with the scheme "kiv" or "tarnholm".
std::optional<QUrl> callbackURLArgument(const QStringList& arguments);

// A later launch hands its URL to the running instance. True once that instance confirmed
// receipt. Runs before the launch has an event loop and exits right after, so it blocks,
// at most about `timeout` for each step.
bool forward(const QUrl& url, const QString& folder, std::chrono::milliseconds timeout = std::chrono::seconds(2));
// A later launch without a URL asks the running instance to show its window: an empty line.
// True once that instance confirmed receipt.
bool requestShow(const QString& folder, std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace CallbackURLForwarding

// The running instance's end: receives the URLs of later launches on the private socket.
// URLs are never logged.
class CallbackURLReceiver : public QObject {
    Q_OBJECT
public:
    enum class ListenResult {
        listening,        // this instance receives the URLs
        anotherInstance,  // an instance already answers on the socket: forward to it
        unavailable,      // no private folder or socket could be made
    };

    // A connection that sends no complete message within `idleTimeout` (on `scheduler`) is
    // dropped.
    explicit CallbackURLReceiver(QString folder, std::chrono::milliseconds idleTimeout = std::chrono::seconds(5),
                                 std::shared_ptr<KIVScheduler> scheduler = KIVScheduler::precise(),
                                 QObject* parent = nullptr);
    ~CallbackURLReceiver() override;

    ListenResult listen();
    bool isListening() const;
    const QString& folder() const { return folder_; }

signals:
    void urlReceived(const QUrl& url);
    void showRequested();

private:
    void onNewConnection();
    void onReadable(QLocalSocket* socket);

    QString folder_;
    QLocalServer* server_ = nullptr;
    QHash<QLocalSocket*, QByteArray> buffers_;
    std::chrono::milliseconds idleTimeout_;
    std::shared_ptr<KIVScheduler> scheduler_;
};
