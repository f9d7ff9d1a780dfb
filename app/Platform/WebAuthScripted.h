#pragma once

#include "Platform/WebAuthSession.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

// A web-authentication layer driven by the test: it records every page it was asked to
// show and finishes the waiting session when told to. Main thread only.
class ScriptedWebAuth : public WebAuthSessionFactory {
public:
    struct Shown {
        QUrl url;
        QString callbackScheme;
    };

    ScriptedWebAuth();
    ~ScriptedWebAuth() override;

    std::unique_ptr<WebAuthSession> makeSession(QUrl url, QString callbackScheme,
                                                WebAuthCompletion completion) override;

    // From now on sessions refuse to start.
    void setRefuseStart(bool refuse) { refuseStart_ = refuse; }
    // Called with each page once its session has started (to answer it at once, say).
    void setOnShown(std::function<void(const QUrl&)> onShown) { onShown_ = std::move(onShown); }

    const QList<Shown>& shown() const { return shown_; }
    bool isWaiting() const;
    int cancelCount() const;

    // Finish the waiting session; false when none waits.
    bool finishWithURL(const QUrl& url);
    bool finishWithError(std::exception_ptr error);
    // Neither a URL nor an error (the platform never should, but the service must cope).
    bool finishWithNothing();

private:
    class Session;
    struct State;

    std::shared_ptr<State> state_;
    QList<Shown> shown_;
    bool refuseStart_ = false;
    std::function<void(const QUrl&)> onShown_;
};
