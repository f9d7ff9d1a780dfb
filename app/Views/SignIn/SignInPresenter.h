#pragma once

#include "Stores/KIVAppState.h"
#include "Views/SignIn/SignInRules.h"

#include <QObject>
#include <QVariantList>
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
    // The card's content changes face with the platform's spring (response 0.18 s, damping
    // fraction 0.85): the waiting view and the sign-in button and register row come and go,
    // and the card's height follows. Its easing curve (the points of a Bézier spline, as
    // QML's easing.bezierCurve takes them) and length.
    Q_PROPERTY(QVariantList faceEasing READ faceEasing CONSTANT)
    Q_PROPERTY(int faceDuration READ faceDuration CONSTANT)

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
    QVariantList faceEasing() const;
    int faceDuration() const;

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
