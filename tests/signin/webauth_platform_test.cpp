/*
 * Tests the browser sign-in sessions and the local-socket handoff that lets a later launch pass
 * its callback URL to the instance already running. A WebAuthBrowser is built with an opener
 * callback, and each session it makes opens its page once through that callback. The session
 * finishes when handleIncomingURL gets a URL in its callback scheme; any other URL is emitted as
 * unclaimedURL. The forwarder tests run a CallbackURLReceiver on this thread's event loop while a
 * worker thread calls the blocking CallbackURLForwarding functions. They cover stale sockets,
 * oversized or broken messages, folder ownership and permissions, and picking the callback
 * argument from a command line.
 */
#include "HangLimit.h"
#include "SignInTestSupport.h"

#include "Platform/CallbackURLForwarder.h"
#include "Platform/WebAuthBrowser.h"

#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// Reads the permission bits with lstat, so a link is checked rather than its target; returns -1
// when the path does not exist.
int modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

// Runs the blocking forwarder on a thread while this thread's loop serves the receiver.
bool forwardServed(const QUrl& url, const QString& folder) {
    // Written by the worker thread and read only after join, so no lock is needed.
    bool result = false;
    QEventLoop loop;
    // The forwarder waits for the receiver's confirmation, and the receiver is served by this
    // thread's loop, so calling forward on this thread would stall until the forwarder gave up.
    std::thread worker([&] {
        result = CallbackURLForwarding::forward(url, folder);
        // The worker posts the quit to the loop's thread instead of calling it directly, because
        // the loop belongs to this thread.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // If the worker never finishes, this time-out still ends the loop, so the test fails instead
    // of hanging.
    QTimer::singleShot(kivtest::hangLimit, &loop, &QEventLoop::quit);
    loop.exec();
    // join makes result final before it is read.
    worker.join();
    return result;
}

class BrowserTest : public ::testing::Test {
protected:
    // opened and openerAnswer are declared before browser, so they are already constructed when
    // its opener lambda can first run.
    QList<QUrl> opened;
    bool openerAnswer = true;
    WebAuthBrowser browser{[this](const QUrl& url) {
        opened.append(url);
        return openerAnswer;
    }};

    struct Result {
        // Counts completion calls, so a session that finishes twice shows up as 2.
        int calls = 0;
        std::optional<QUrl> url;
        std::exception_ptr error;
    };
    // The completion captures r by reference, so r must outlive every session made with it.
    WebAuthCompletion record(Result& r) {
        return [&r](std::optional<QUrl> url, std::exception_ptr error) {
            ++r.calls;
            r.url = std::move(url);
            r.error = error;
        };
    }
};

TEST_F(BrowserTest, CallbackSchemeURLFinishesTheWaitingSessionOthersGoToTheApp) {
    Result r;
    const QUrl page(QStringLiteral("https://api.example.test/auth/app?state=s"));
    auto session = browser.makeSession(page, QStringLiteral("tarnholm"), record(r));
    ASSERT_TRUE(session->start());
    EXPECT_EQ(opened, QList<QUrl>{page});
    EXPECT_FALSE(session->start());  // once only

    QSignalSpy unclaimed(&browser, &WebAuthBrowser::unclaimedURL);
    // This URL has the kiv scheme, not the session's tarnholm scheme, so the session ignores it
    // and the browser reports it as unclaimed.
    browser.handleIncomingURL(QUrl(QStringLiteral("kiv://auth/callback?state=s&code=c")));
    EXPECT_EQ(r.calls, 0);
    ASSERT_EQ(unclaimed.size(), 1);

    const QUrl callback(QStringLiteral("tarnholm://auth/callback?state=s&code=c"));
    browser.handleIncomingURL(callback);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.url, callback);
    EXPECT_FALSE(r.error);
    // Finished: later URLs and a cancel no longer reach it.
    browser.handleIncomingURL(callback);
    session->cancel();
    EXPECT_EQ(r.calls, 1);
    // The count is 2 because the repeated callback, arriving after the session finished, is
    // reported as unclaimed.
    EXPECT_EQ(unclaimed.size(), 2);
    EXPECT_EQ(browser.waitingSessionCount(), 0);
}

TEST_F(BrowserTest, RefusedCancelledAndDiscardedSessions) {
    Result refused;
    // The opener now reports failure, so start returns false and the session is never registered
    // as waiting.
    openerAnswer = false;
    auto s1 = browser.makeSession(QUrl(QStringLiteral("https://a.test/")), QStringLiteral("tarnholm"), record(refused));
    EXPECT_FALSE(s1->start());
    EXPECT_EQ(browser.waitingSessionCount(), 0);
    s1.reset();
    EXPECT_EQ(refused.calls, 0);  // a session that never started never finishes

    openerAnswer = true;
    Result cancelled;
    auto s2 = browser.makeSession(QUrl(QStringLiteral("https://a.test/")), QStringLiteral("tarnholm"), record(cancelled));
    ASSERT_TRUE(s2->start());
    s2->cancel();
    ASSERT_EQ(cancelled.calls, 1);
    EXPECT_FALSE(cancelled.url);
    // Cancelling finishes the session with no URL and a WebAuthSessionError.
    EXPECT_THROW(std::rethrow_exception(cancelled.error), WebAuthSessionError);

    Result discarded;
    auto s3 = browser.makeSession(QUrl(QStringLiteral("https://a.test/")), QStringLiteral("tarnholm"), record(discarded));
    ASSERT_TRUE(s3->start());
    // Destroying a started session finishes it with an error, just as cancel does.
    s3.reset();
    EXPECT_EQ(discarded.calls, 1);
    EXPECT_TRUE(discarded.error);
    EXPECT_EQ(browser.waitingSessionCount(), 0);
}

class ForwarderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A subfolder that does not exist yet, so listen must create it.
    QString folder{dir.path() + QStringLiteral("/run")};
    QString socketPath() const { return CallbackURLForwarding::socketPath(folder); }
};

TEST_F(ForwarderTest, LaterLaunchHandsItsURLToTheRunningInstance) {
    CallbackURLReceiver receiver(folder);
    ASSERT_EQ(receiver.listen(), CallbackURLReceiver::ListenResult::listening);
    // listen creates the folder readable only by its owner.
    EXPECT_EQ(modeOf(folder), 0700);

    QSignalSpy received(&receiver, &CallbackURLReceiver::urlReceived);
    // The encoded %2B must arrive unchanged, so the URL is compared exactly after the round trip.
    const QUrl url(QStringLiteral("tarnholm://auth/callback?state=a%2Bb&code=xyz"));
    EXPECT_TRUE(forwardServed(url, folder));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.front().front().toUrl(), url);

    // A second instance finds the first and forwards instead of listening.
    CallbackURLReceiver second(folder);
    // The first receiver still holds the socket, so the second one reports anotherInstance and
    // does not listen.
    EXPECT_EQ(second.listen(), CallbackURLReceiver::ListenResult::anotherInstance);
}

TEST_F(ForwarderTest, LaterLaunchWithoutURLAsksTheRunningInstanceToShowItsWindow) {
    EXPECT_FALSE(CallbackURLForwarding::requestShow(folder));  // nobody listens yet
    CallbackURLReceiver receiver(folder);
    ASSERT_EQ(receiver.listen(), CallbackURLReceiver::ListenResult::listening);
    QSignalSpy shown(&receiver, &CallbackURLReceiver::showRequested);
    QSignalSpy received(&receiver, &CallbackURLReceiver::urlReceived);

    bool confirmed = false;
    QEventLoop loop;
    // Same thread split as forwardServed: the worker blocks in requestShow while this loop serves
    // the receiver.
    std::thread worker([&] {
        confirmed = CallbackURLForwarding::requestShow(folder);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(kivtest::hangLimit, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(shown.size(), 1);
    // A show request does not emit urlReceived.
    EXPECT_EQ(received.size(), 0);
}

TEST_F(ForwarderTest, NoRunningInstanceAndStaleSocket) {
    const QUrl url(QStringLiteral("kiv://auth/callback?state=s&code=c"));
    EXPECT_FALSE(CallbackURLForwarding::forward(url, folder));  // no folder, no socket
    {
        // The receiver is destroyed at the end of this block, and forwarding afterwards must still
        // fail.
        CallbackURLReceiver gone(folder);
        ASSERT_EQ(gone.listen(), CallbackURLReceiver::ListenResult::listening);
    }
    EXPECT_FALSE(CallbackURLForwarding::forward(url, folder));

    // A socket file left behind by an instance that crashed is replaced.
    {
        // A socket that is bound but never listened on leaves a socket file that no one serves.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(socketPath());
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(socketPath()).constData(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    CallbackURLReceiver receiver(folder);
    // listen replaces the leftover file instead of reporting anotherInstance.
    EXPECT_EQ(receiver.listen(), CallbackURLReceiver::ListenResult::listening);
    QSignalSpy received(&receiver, &CallbackURLReceiver::urlReceived);
    EXPECT_TRUE(forwardServed(url, folder));
    EXPECT_EQ(received.size(), 1);
}

TEST_F(ForwarderTest, OversizedOrBrokenMessagesAreDropped) {
    // A short idle time-out, so the receiver drops the message with no newline after 300 ms
    // instead of after its normal wait.
    CallbackURLReceiver receiver(folder, std::chrono::milliseconds(300));
    ASSERT_EQ(receiver.listen(), CallbackURLReceiver::ListenResult::listening);
    QSignalSpy received(&receiver, &CallbackURLReceiver::urlReceived);

    // One byte over the cap is enough: the query alone holds maxMessageBytes bytes before the
    // prefix and newline are added.
    const QByteArray tooLong = "kiv://auth/callback?code=" + QByteArray(CallbackURLForwarding::maxMessageBytes, 'a') + "\n";
    for (const QByteArray& message : {tooLong, QByteArray("not a url at all\n"), QByteArray("\xff\xfe://x\n"),
                                      QByteArray("kiv://auth/callback?code=never-finished")}) {
        QLocalSocket client;
        client.connectToServer(socketPath());
        ASSERT_TRUE(client.waitForConnected(kivtest::hangLimitMsecs));
        client.write(message);
        client.flush();
        // The receiver drops the connection: for a partial message after the idle time-out.
        QSignalSpy closed(&client, &QLocalSocket::disconnected);
        // The message prefix is streamed into the failure output so the failing case can be
        // identified.
        EXPECT_TRUE(closed.wait(kivtest::hangLimitMsecs)) << message.left(40).toStdString();
        EXPECT_TRUE(client.readAll().isEmpty());  // no confirmation
    }
    EXPECT_EQ(received.size(), 0);

    // The forwarder refuses a URL that exceeds the cap before sending anything.
    EXPECT_FALSE(CallbackURLForwarding::forward(QUrl(QString::fromLatin1(tooLong.trimmed())), folder));
}

TEST_F(ForwarderTest, FolderMustBeTheUsersOwn) {
    // A folder that someone else owns, or a link, is never used.
    const QString foreign = dir.path() + QStringLiteral("/foreign");
    ASSERT_EQ(::mkdir(QFile::encodeName(foreign).constData(), 0700), 0);
    // Hands the folder to another owner, so it is no longer the test user's own.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_FALSE(CallbackURLForwarding::preparePrivateFolder(foreign));
    CallbackURLReceiver receiver(foreign);
    EXPECT_EQ(receiver.listen(), CallbackURLReceiver::ListenResult::unavailable);

    const QString link = dir.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(dir.path(), link));
    EXPECT_FALSE(CallbackURLForwarding::preparePrivateFolder(link));

    // An own folder that is too open is tightened.
    const QString open = dir.path() + QStringLiteral("/open");
    ASSERT_EQ(::mkdir(QFile::encodeName(open).constData(), 0755), 0);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    EXPECT_TRUE(CallbackURLForwarding::preparePrivateFolder(open));
    EXPECT_EQ(modeOf(open), 0700);
}

TEST(CallbackArgument, FirstCallbackSchemeArgument) {
    EXPECT_EQ(CallbackURLForwarding::callbackURLArgument({"app", "--flag", "kiv://auth/callback?code=1", "tarnholm://x"}),
              QUrl(QStringLiteral("kiv://auth/callback?code=1")));
    // The first argument is the program name and is skipped even when it has a callback scheme.
    EXPECT_EQ(CallbackURLForwarding::callbackURLArgument({"tarnholm://auth/callback"}), std::nullopt);  // program name
    EXPECT_EQ(CallbackURLForwarding::callbackURLArgument({"app", "https://example.test/", "file"}), std::nullopt);
}

}  // namespace
