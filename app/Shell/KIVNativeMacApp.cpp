#include "Shell/KIVNativeMacApp.h"

#include "Platform/WebAuthBrowser.h"
#include "Views/KIVViews.h"

#include <QApplication>
#include <QQmlContext>
#include <QQuickWindow>
#include <QtDebug>

#include <qcoro/qcorotask.h>

#include <cstdio>

// The window's start task: the objects go to the delegate, then the helper model starts,
// then the state object.
QCoro::Task<> runStartTask(QPointer<KIVNativeMacApp> app) {
    app->delegate().configure(&app->helper(), &app->appState());
    co_await app->helper().start();
    if (!app) co_return;
    co_await app->appState().start();
    if (!app) co_return;
    app->started_ = true;
    emit app->startFinished();
}

KIVNativeMacApp::KIVNativeMacApp(KIVAppEnvironment environment, std::unique_ptr<CallbackURLReceiver> receiver,
                                 std::unique_ptr<KIVStatusArea> statusArea, QObject* parent)
    : QObject(parent),
      factory_(environment),
      receiver_(std::move(receiver)),
      helper_(factory_.helperModel(factory_.helperInstaller())),
      appState_(std::make_unique<KIVAppState>(factory_)),
      delegate_({environment.locations.applicationPath, environment.locations.xdgDataHome,
                 environment.locations.xdgConfigHome},
                environment.openURL,
                statusArea ? std::move(statusArea) : std::make_unique<KIVDesktopStatusArea>(environment.scheduler)) {
    // URLs of later launches finish a waiting browser sign-in; any other goes to the
    // application's link handling. A later launch without a URL shows the window.
    if (receiver_) {
        if (auto browser = std::dynamic_pointer_cast<WebAuthBrowser>(environment.webAuth)) {
            connect(receiver_.get(), &CallbackURLReceiver::urlReceived, browser.get(),
                    &WebAuthBrowser::handleIncomingURL);
            connect(browser.get(), &WebAuthBrowser::unclaimedURL, this,
                    [this](const QUrl& url) { delegate_.openURLs({url}); });
        } else {
            connect(receiver_.get(), &CallbackURLReceiver::urlReceived, this,
                    [this](const QUrl& url) { delegate_.openURLs({url}); });
        }
        connect(receiver_.get(), &CallbackURLReceiver::showRequested, this, [this] { delegate_.showMainWindow(); });
    }

    // The font and the icon theme wait for the content: the window's first frame has no text.
    KIVViews::installModules(engine_);
    engine_.rootContext()->setContextProperty(QStringLiteral("appState"), appState_.get());
    engine_.rootContext()->setContextProperty(QStringLiteral("helper"), helper_.get());
    engine_.rootContext()->setContextProperty(QStringLiteral("shell"), &delegate_);
    engine_.load(QUrl(QStringLiteral("qrc:/qt/qml/KIV/Shell/MainWindow.qml")));
    const QList<QObject*> roots = engine_.rootObjects();
    if (roots.isEmpty()) return;
    delegate_.setWindow(qobject_cast<QQuickWindow*>(roots.first()));

    delegate_.applicationDidFinishLaunching();
    // The window's first frame is its ground alone; the content follows it. A window that
    // draws no frame (never exposed) gets its content after a short while all the same.
    QQuickWindow* window = delegate_.mainAppWindow();
    connect(window, &QQuickWindow::frameSwapped, this, &KIVNativeMacApp::showContent, Qt::QueuedConnection);
    contentFallback_ = environment.scheduler->callAfter(std::chrono::seconds(1), this, [this] { showContent(); });
}

void KIVNativeMacApp::showContent() {
    if (contentShown_) return;
    contentShown_ = true;
    contentFallback_.cancel();
    KIVViews::installLook();
    if (QQuickWindow* window = delegate_.mainAppWindow()) {
        disconnect(window, &QQuickWindow::frameSwapped, this, &KIVNativeMacApp::showContent);
        window->setProperty("contentWanted", true);
    }
    // Once the event loop turns again, so the content is drawn before the start's work.
    QMetaObject::invokeMethod(this, &KIVNativeMacApp::startTask, Qt::QueuedConnection);
}

KIVNativeMacApp::~KIVNativeMacApp() = default;

void KIVNativeMacApp::startTask() {
    auto task = runStartTask(QPointer<KIVNativeMacApp>(this));
    Q_UNUSED(task);
}

int KIVNativeMacApp::main(int argc, char** argv) {
    // Widgets, not just a GUI application: the status item's menu is a widget. Closing the
    // window hides or minimises it; the application ends only when asked to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // The scene graph packs small images into one texture, by default 1024 × 1024 (4 MB) made
    // whole with the first image. The window draws a few small icons and its logo; an image too
    // large for a smaller one simply gets a texture of its own.
    for (const char* side : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(side)) qputenv(side, "256");
    }
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KIVNativeMac"));
    QApplication::setApplicationDisplayName(QStringLiteral("KIV"));

    // An unusable service address is reported before any window.
    KIVAppEnvironment environment;
    try {
        environment = KIVAppEnvironment::standard();
    } catch (const KIVAPIBaseURLError& error) {
        std::fprintf(stderr, "KIVNativeMac: %s\n", qPrintable(error.description()));
        return 2;
    }

    // One instance per user: a later launch hands its URL (or its wish to see the window) to
    // the running one and ends.
    const KIVServiceFactory factory(environment);
    auto receiver = factory.callbackReceiver();
    const auto url = CallbackURLForwarding::callbackURLArgument(QCoreApplication::arguments());
    switch (receiver->listen()) {
        case CallbackURLReceiver::ListenResult::anotherInstance: {
            const QString& folder = environment.locations.callbackSocketFolder;
            const auto wait = environment.intervals.callbackForward;
            const bool delivered = url ? CallbackURLForwarding::forward(*url, folder, wait)
                                       : CallbackURLForwarding::requestShow(folder, wait);
            return delivered ? 0 : 1;
        }
        case CallbackURLReceiver::ListenResult::unavailable:
            qWarning("KIVNativeMac: no private folder for the instance socket; later launches cannot reach this one");
            receiver.reset();
            break;
        case CallbackURLReceiver::ListenResult::listening:
            break;
    }
    // A URL given to this first launch arrives before the window's start task: dropped, as
    // every URL opened before the state object is handed over.

    KIVNativeMacApp app(std::move(environment), std::move(receiver));
    if (!app.loaded()) return 1;
    return QApplication::exec();
}
