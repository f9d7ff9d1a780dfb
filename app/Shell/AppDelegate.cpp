/*
 * Carries out the shell's commands against the window, the helper model and the state object,
 * which arrive at different times: the window through setWindow, the other two through configure.
 * Each is held by QPointer, so once one is destroyed the commands that need it do nothing.
 * applicationDidFinishLaunching registers the URL handlers and leaves the window's placing to a
 * later turn of the event loop. configure makes the status item controller with callbacks into
 * this delegate. Link handling runs as coroutines that bring the window forward again when they
 * end.
 */
#include "Shell/AppDelegate.h"

#include "Shell/KIVStatusArea.h"
#include "Shell/KIVStatusItemController.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Services/Startup/KIVUpdateController.h"
#include "Stores/KIVAppState.h"
#include "Support/KIVSettingsWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QtDebug>

#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<> refreshHelperStatus(QPointer<KIVHelperModel> helper) {
    // A helper destroyed before this runs is skipped rather than dereferenced.
    if (helper) co_await helper->refreshStatus(false);
}

}  // namespace

// One URL's task: the state object handles the link, then the window comes forward again.
QCoro::Task<> handleLinkThenComeForward(QPointer<AppDelegate> self, QPointer<KIVAppState> appState, QUrl url) {
    // No state object, no handling; the window is not raised either.
    if (!appState) co_return;
    auto handling = appState->handleDeepLink(std::move(url));
    co_await std::move(handling);
    // Checked again after the await: the delegate may have been destroyed while the link was
    // handled.
    if (self) self->bringWindowToFront();
}

AppDelegate::AppDelegate(DeepLinkRegistrationService::Locations deepLinks, std::function<bool(const QUrl&)> openURL,
                         std::unique_ptr<KIVStatusArea> statusArea, QObject* parent)
    : QObject(parent),
      deepLinks_(std::move(deepLinks)),
      openURL_(std::move(openURL)),
      statusArea_(std::move(statusArea)) {
    // Passes the status area's change on as this object's own signal, the NOTIFY of trayAvailable,
    // so views bound to the property update.
    connect(statusArea_.get(), &KIVStatusArea::availableChanged, this, &AppDelegate::trayAvailableChanged);
}

AppDelegate::~AppDelegate() = default;

// Dereferences statusArea_ with no check: the delegate needs a status area from construction on.
bool AppDelegate::trayAvailable() const { return statusArea_->available(); }

void AppDelegate::setWindow(QQuickWindow* window) { window_ = window; }

void AppDelegate::applicationDidFinishLaunching() {
    DeepLinkRegistrationService::registerPreferredHandlers(
        deepLinks_, [](const QString& line) { qWarning().noquote() << line; });
    // Queued, so the placing runs once the event loop turns, after the caller has returned.
    QMetaObject::invokeMethod(this, &AppDelegate::configureMainWindow, Qt::QueuedConnection);
}

void AppDelegate::configureMainWindow() {
    if (!window_) return;
    // Centred on its screen, then in front. Title, sizes and colour are the window's own.
    if (QScreen* screen = window_->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect::center rounds down: an available area of 1920×1080 at the origin has centre (959,
        // 539), so an 800×600 window is put at (559, 239).
        window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    bringWindowToFront();
}

void AppDelegate::configure(KIVHelperModel* helper, KIVAppState* appState) {
    helper_ = helper;
    appState_ = appState;
    // The controller is made once, on the first call with both objects present. Later calls change
    // helper_ and appState_ here, but the controller keeps the objects it was given first.
    if (!statusController_ && helper && appState) {
        KIVStatusItemController::Actions actions;
        // The lambdas capture this; the controller is owned by this delegate, so it cannot call
        // them after the delegate is gone.
        actions.showWindow = [this] { showMainWindow(); };
        actions.showSettings = [this] { showSettings(); };
        actions.connectVPN = [this] { connectVPN(); };
        actions.disconnectVPN = [this] { disconnectVPN(); };
        actions.quit = [this] { quit(); };
        statusController_ =
            std::make_unique<KIVStatusItemController>(*helper, *appState, *statusArea_, std::move(actions));
    }
    if (statusController_) statusController_->refresh();
}

void AppDelegate::bringWindowToFront() {
    if (!window_) return;
    // show first, so a window hidden by windowShouldClose comes back before it is raised and
    // activated.
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void AppDelegate::showMainWindow(std::optional<AppSection> section) {
    bringWindowToFront();
    // The main window comes forward first; the settings window then opens at the given section.
    if (section) KIVSettingsWindow::open(*section);
}

void AppDelegate::showSettings() { showMainWindow(AppSection::settings); }

// Unlike showSettings, the main window is not brought forward.
void AppDelegate::openSettings() { KIVSettingsWindow::open(AppSection::settings); }

void AppDelegate::checkForUpdates() {
    if (appState_) appState_->requestUpdateCheck();
}

void AppDelegate::refreshStatus() {
    // The caller returns without waiting for the status to arrive.
    auto task = refreshHelperStatus(helper_);
    Q_UNUSED(task);
}

void AppDelegate::connectVPN() {
    if (appState_ && helper_) {
        // With either object missing, the command does nothing.
        appState_->requestConnectVPN(helper_.data());
    }
}

void AppDelegate::disconnectVPN() {
    if (appState_ && helper_) {
        appState_->requestDisconnectVPN(helper_.data());
    }
}

void AppDelegate::quit() {
    // Nothing is disconnected or saved: a running tunnel is the helper's to tear down once it
    // sees this process gone.
    QCoreApplication::quit();
}

void AppDelegate::openPage(const QString& url) {
    // Only the download address the update controller offered (http or https with a host).
    const QUrl page(url, QUrl::StrictMode);
    // The check is made on the string as given, not on the parsed page; the opener's bool result
    // is ignored.
    if (!openURL_ || !UpdateCheckOutcome::offeredDownloadURL(url)) return;
    openURL_(page);
}

void AppDelegate::windowShouldClose() {
    if (!window_) return;
    // Decided at the time of each close request, so a status area that came or went since launch
    // is taken into account.
    if (trayAvailable()) {
        window_->hide();
    } else {
        window_->showMinimized();
    }
}

void AppDelegate::openURLs(const QList<QUrl>& urls) {
    if (!appState_) return;
    // The window comes forward once before any URL, even for an empty list.
    bringWindowToFront();
    for (const QUrl& url : urls) {
        // Each URL starts its own task at once; the loop does not wait for one handling to end
        // before starting the next.
        auto task = handleLinkThenComeForward(QPointer<AppDelegate>(this), appState_, url);
        Q_UNUSED(task);
    }
}
