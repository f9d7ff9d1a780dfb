#pragma once

#include "Models/AppSection.h"
#include "Services/DeepLinks/DeepLinkRegistrationService.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class KIVAppState;
class KIVHelperModel;
class KIVStatusArea;
class KIVStatusItemController;


// The application's link to the desktop: registers the URL schemes, shows and hides the main
// window, opens the URLs of later launches, owns the status item, and carries out the menu
// commands. Views reach it as "shell". Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
    // Whether the desktop has a status area now (it may come later, or go).
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailableChanged)

public:
    AppDelegate(DeepLinkRegistrationService::Locations deepLinks, std::function<bool(const QUrl&)> openURL,
                std::unique_ptr<KIVStatusArea> statusArea, QObject* parent = nullptr);
    ~AppDelegate() override;

    bool trayAvailable() const;

    void setWindow(QQuickWindow* window);
    QQuickWindow* mainAppWindow() const { return window_; }

    // When launching has finished: the URL schemes, then the window's look and place.
    void applicationDidFinishLaunching();
    // The window's start task hands over both objects; the status item comes with them.
    void configure(KIVHelperModel* helper, KIVAppState* appState);
    KIVStatusItemController* statusController() const { return statusController_.get(); }

    // URLs handed to the application. Dropped while the state object is not handed over yet;
    // otherwise the window comes to the front and each goes to the state object's link
    // handling in turn, the window coming to the front again when its handling has ended.
    void openURLs(const QList<QUrl>& urls);

    // Menu and status item commands.
    Q_INVOKABLE void showMainWindow(std::optional<AppSection> section = std::nullopt);
    Q_INVOKABLE void showSettings();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void refreshStatus();
    Q_INVOKABLE void connectVPN();
    Q_INVOKABLE void disconnectVPN();
    Q_INVOKABLE void quit();
    // A page the application offers (an update's download page) goes to the browser.
    Q_INVOKABLE void openPage(const QString& url);
    // The window's close request: never closed, the application keeps running. With a status
    // area the window is hidden (the status item brings it back); without one it is
    // minimised, so it stays within reach of the desktop's task list, and the tunnel stays
    // up as it would behind a status item.
    Q_INVOKABLE void windowShouldClose();

signals:
    void trayAvailableChanged();

private:
    friend QCoro::Task<> handleLinkThenComeForward(QPointer<AppDelegate> self, QPointer<KIVAppState> appState,
                                                   QUrl url);
    void bringWindowToFront();
    void configureMainWindow();

    DeepLinkRegistrationService::Locations deepLinks_;
    std::function<bool(const QUrl&)> openURL_;
    std::unique_ptr<KIVStatusArea> statusArea_;
    QPointer<QQuickWindow> window_;
    QPointer<KIVHelperModel> helper_;
    QPointer<KIVAppState> appState_;
    std::unique_ptr<KIVStatusItemController> statusController_;
};
