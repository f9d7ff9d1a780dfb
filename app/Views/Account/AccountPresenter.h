#pragma once

#include "Stores/KIVAppState.h"
#include "Views/Account/PaymentHistoryModel.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// Everything the account screen shows and does, from the state object it is given: texts,
// tones, which blocks and buttons exist and whether they are enabled, the payment rows. The
// screen lays these out and calls the actions; it decides nothing itself.
class AccountPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(KIVAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)

    Q_PROPERTY(bool signedIn READ signedIn NOTIFY presentationChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY presentationChanged)
    Q_PROPERTY(QString accessBadgeText READ accessBadgeText NOTIFY presentationChanged)
    Q_PROPERTY(QString accessBadgeTone READ accessBadgeTone NOTIFY presentationChanged)
    Q_PROPERTY(QString accessTitle READ accessTitle NOTIFY presentationChanged)
    // A text, or null when there is none.
    Q_PROPERTY(QVariant accessSubtitle READ accessSubtitleValue NOTIFY presentationChanged)
    Q_PROPERTY(bool hasAccess READ hasAccess NOTIFY presentationChanged)
    Q_PROPERTY(QString summaryIconName READ summaryIconName NOTIFY presentationChanged)
    Q_PROPERTY(QColor summaryIconColor READ summaryIconColor NOTIFY presentationChanged)
    Q_PROPERTY(QString planName READ planName NOTIFY presentationChanged)
    Q_PROPERTY(QString subscriptionSubtitle READ subscriptionSubtitle NOTIFY presentationChanged)
    Q_PROPERTY(bool canRenew READ canRenew NOTIFY presentationChanged)
    // Whether "Продлить" may be pressed (besides the busy flag, which disables the whole row).
    Q_PROPERTY(bool renewEnabled READ renewEnabled NOTIFY presentationChanged)
    Q_PROPERTY(bool canCancelSubscription READ canCancelSubscription NOTIFY presentationChanged)
    // A text, or null when no error line shows.
    Q_PROPERTY(QVariant billingErrorText READ billingErrorValue NOTIFY presentationChanged)
    Q_PROPERTY(bool isBillingBusy READ isBillingBusy NOTIFY presentationChanged)
    Q_PROPERTY(bool hasPayments READ hasPayments NOTIFY presentationChanged)
    Q_PROPERTY(PaymentHistoryModel* payments READ payments CONSTANT)

public:
    explicit AccountPresenter(QObject* parent = nullptr);
    // The screen goes, and the refresh it started when shown with it.
    ~AccountPresenter() override;

    KIVAppState* appState() const { return appState_; }
    void setAppState(KIVAppState* state);

    bool signedIn() const;
    QString accountTitle() const;
    QString accessBadgeText() const;
    QString accessBadgeTone() const;
    QString accessTitle() const;
    std::optional<QString> accessSubtitle() const;
    QVariant accessSubtitleValue() const;
    bool hasAccess() const;
    QString summaryIconName() const;
    QColor summaryIconColor() const;
    QString planName() const;
    QString subscriptionSubtitle() const;
    bool canRenew() const;
    bool renewEnabled() const;
    bool canCancelSubscription() const;
    std::optional<QString> billingErrorText() const;
    QVariant billingErrorValue() const;
    bool isBillingBusy() const;
    bool hasPayments() const;
    PaymentHistoryModel* payments() { return &payments_; }

    // The screen's actions. Each starts the state object's action and returns; the action
    // runs to its end also when the screen goes away, and reports through the state object,
    // except the refresh of a showing, which lasts as long as the screen is shown.
    // The screen was shown: its billing data is refreshed.
    Q_INVOKABLE void screenShown();
    // The screen was hidden: the refresh of its showing is called off.
    Q_INVOKABLE void screenHidden();
    // "Войти через сайт".
    Q_INVOKABLE void signIn();
    // "Продлить": checkout of the current plan as it is published now (nothing for a plan the
    // checkout would ignore).
    Q_INVOKABLE void renew();
    // The refresh button.
    Q_INVOKABLE void refresh();
    // "Отменить автопродление".
    Q_INVOKABLE void cancelSubscription();

signals:
    void appStateChanged();
    void presentationChanged();

private:
    void republish();

    QPointer<KIVAppState> appState_;
    QList<QMetaObject::Connection> connections_;
    PaymentHistoryModel payments_;
    std::shared_ptr<Cancellation> shownRefresh_;
};
