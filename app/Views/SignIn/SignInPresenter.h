#pragma once

#include "Stores/KIVAppState.h"
#include "Views/SignIn/SignInRules.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The sign-in screen's presenter (module KIV.SignIn): its face for the state object's
// sign-in flags and error text.
class KIVSignInPresenter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SignInPresenter)
    Q_PROPERTY(KIVAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
    Q_PROPERTY(bool buttonsEnabled READ buttonsEnabled NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    using QObject::QObject;

    KIVAppState* appState() const { return appState_; }
    void setAppState(KIVAppState* state);

    QString title() const { return face().title; }
    QString subtitle() const { return face().subtitle; }
    bool waiting() const { return face().waiting; }
    bool buttonsEnabled() const { return face().buttonsEnabled; }
    bool hasError() const { return face().error.has_value(); }
    QString errorText() const { return face().error.value_or(QString()); }

    // The buttons: the browser sign-in (to sign in or to register) and its cancel. Each starts
    // the state object's action and returns at once.
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void registerAccount();
    Q_INVOKABLE void cancel();

signals:
    void appStateChanged();
    void changed();

private:
    SignInRules::Face face() const;

    QPointer<KIVAppState> appState_;
    QList<QMetaObject::Connection> connections_;
};
