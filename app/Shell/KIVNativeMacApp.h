#pragma once

#include "Shell/AppDelegate.h"
#include "Shell/KIVStatusArea.h"
#include "Platform/CallbackURLForwarder.h"
#include "Services/Environment/KIVServiceFactory.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>

#include <qcoro/qcorotask.h>

#include <memory>

// The application: the one helper model and the one state object for the life of the
// process, the main window with its content, the application's delegate, and the receiver of
// later launches' URLs and show requests. Main thread only.
class KIVNativeMacApp : public QObject {
    Q_OBJECT

public:
    // Builds everything and shows the window, whose content is made once its first frame is on
    // the screen; the window's start task runs after that. `receiver` already listens.
    // `statusArea`: the desktop's when not given.
    KIVNativeMacApp(KIVAppEnvironment environment, std::unique_ptr<CallbackURLReceiver> receiver,
                    std::unique_ptr<KIVStatusArea> statusArea = {}, QObject* parent = nullptr);
    ~KIVNativeMacApp() override;

    bool loaded() const { return delegate_.mainAppWindow() != nullptr; }
    // The window's content (menus, sections) is made: after the window's first frame.
    bool contentShown() const { return contentShown_; }
    // The window's start task has run to its end (the state object has started).
    bool started() const { return started_; }
    AppDelegate& delegate() { return delegate_; }
    KIVHelperModel& helper() { return *helper_; }
    KIVAppState& appState() { return *appState_; }
    QQmlApplicationEngine& engine() { return engine_; }

    // Runs the program: the single-instance check, the application, its event loop.
    static int main(int argc, char** argv);

signals:
    void startFinished();

private:
    // Makes the window's content, then lets the start task run.
    void showContent();
    void startTask();
    friend QCoro::Task<> runStartTask(QPointer<KIVNativeMacApp> app);

    KIVServiceFactory factory_;
    std::unique_ptr<CallbackURLReceiver> receiver_;
    std::unique_ptr<KIVHelperModel> helper_;
    std::unique_ptr<KIVAppState> appState_;
    AppDelegate delegate_;
    QQmlApplicationEngine engine_;
    KIVScheduledCall contentFallback_;
    bool contentShown_ = false;
    bool started_ = false;
};
