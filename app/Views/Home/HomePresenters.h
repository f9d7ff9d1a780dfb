#pragma once

// The home screen's presenters as QML sees them (module KIV.Home). Each takes the state
// object and the helper model the screen was given and hands on what the rules decide; none
// keeps state of its own beyond what the screen passes in.

#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"
#include "Views/Home/KIVBreathingClock.h"
#include "Views/Home/KIVRecoveryLoop.h"
#include "Views/Home/PowerHeroLook.h"
#include "Views/Home/ServerPickerRowsModel.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

// Watches the two objects a presenter reads and says `changed` whenever one of the values it
// reads may have changed.
class KIVScreenSources : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(KIVAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(KIVHelperModel* helper READ helper WRITE setHelper NOTIFY helperChanged)

public:
    using QObject::QObject;

    KIVAppState* appState() const { return appState_; }
    KIVHelperModel* helper() const { return helper_; }
    void setAppState(KIVAppState* state);
    void setHelper(KIVHelperModel* helper);

signals:
    void appStateChanged();
    void helperChanged();
    // One of the presenter's derived values may differ now.
    void changed();

protected:
    // The state object's change signals this presenter reads.
    virtual QList<void (KIVAppState::*)()> stateSignals() const { return {}; }
    virtual bool readsHelper() const { return true; }

private:
    QPointer<KIVAppState> appState_;
    QPointer<KIVHelperModel> helper_;
    QList<QMetaObject::Connection> stateConnections_;
    QList<QMetaObject::Connection> helperConnections_;
};

// The server chip, the traffic panel, the footer line and what the power control is given.
class KIVHomePresenter : public KIVScreenSources {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomePresenter)
    Q_PROPERTY(QString serverTitle READ serverTitle NOTIFY changed)
    // The latency pill's text, null when there is no pill.
    Q_PROPERTY(QVariant latencyText READ latencyText NOTIFY changed)
    Q_PROPERTY(QString receivedText READ receivedText NOTIFY changed)
    Q_PROPERTY(QString sentText READ sentText NOTIFY changed)
    // The footer's one line, null when there is none.
    Q_PROPERTY(QVariant footerMessage READ footerMessage NOTIFY changed)
    // The helper's tunnel state ("connected", ...) and the power control's busy flag: the
    // helper model's or the state object's VPN operation.
    Q_PROPERTY(QString tunnelState READ tunnelState NOTIFY changed)
    Q_PROPERTY(bool powerBusy READ powerBusy NOTIFY changed)

public:
    using KIVScreenSources::KIVScreenSources;

    QString serverTitle() const;
    QVariant latencyText() const;
    QString receivedText() const;
    QString sentText() const;
    QVariant footerMessage() const;
    QString tunnelState() const;
    bool powerBusy() const;

    // The power control's press: the state object's power toggle, started and left to run
    // to its end whatever becomes of the screen.
    Q_INVOKABLE void togglePower();

protected:
    QList<void (KIVAppState::*)()> stateSignals() const override;

private:
    VpnStatus status() const;
};

// The power control's look for the state and busy flag the screen passes in.
class KIVPowerHeroPresenter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PowerHeroPresenter)
    Q_PROPERTY(QString state READ state WRITE setState NOTIFY changed)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(bool showsSpinner READ showsSpinner NOTIFY changed)
    Q_PROPERTY(QString labelIdentity READ labelIdentity NOTIFY changed)
    Q_PROPERTY(int swingMs READ swingMs NOTIFY changed)
    Q_PROPERTY(int breathingSteps READ breathingSteps NOTIFY changed)
    Q_PROPERTY(int orbitTurnMs READ orbitTurnMs NOTIFY changed)
    Q_PROPERTY(qreal discFillOpacity READ discFillOpacity NOTIFY changed)
    Q_PROPERTY(qreal discShadowOpacity READ discShadowOpacity NOTIFY changed)
    Q_PROPERTY(qreal discShadowRadius READ discShadowRadius NOTIFY changed)
    Q_PROPERTY(qreal pulseScaleAtRest READ pulseScaleAtRest NOTIFY changed)
    Q_PROPERTY(qreal pulseScaleSwung READ pulseScaleSwung NOTIFY changed)
    Q_PROPERTY(qreal haloScaleAtRest READ haloScaleAtRest NOTIFY changed)
    Q_PROPERTY(qreal haloScaleSwung READ haloScaleSwung NOTIFY changed)
    Q_PROPERTY(qreal haloOpacityAtRest READ haloOpacityAtRest NOTIFY changed)
    Q_PROPERTY(qreal haloOpacitySwung READ haloOpacitySwung NOTIFY changed)
    Q_PROPERTY(qreal orbitArcOpacity READ orbitArcOpacity NOTIFY changed)
    Q_PROPERTY(QColor ringColor READ ringColor NOTIFY changed)
    Q_PROPERTY(qreal ringWidth READ ringWidth NOTIFY changed)
    Q_PROPERTY(qreal buttonShadowOpacity READ buttonShadowOpacity NOTIFY changed)
    Q_PROPERTY(qreal buttonShadowRadius READ buttonShadowRadius NOTIFY changed)
    Q_PROPERTY(qreal buttonScale READ buttonScale NOTIFY changed)
    Q_PROPERTY(int springResponseMs READ springResponseMs NOTIFY changed)
    Q_PROPERTY(qreal springDampingFraction READ springDampingFraction NOTIFY changed)
    // The state's spring for Qt's SpringAnimation (spring and damping, unit mass).
    Q_PROPERTY(qreal springStrength READ springStrength NOTIFY changed)
    Q_PROPERTY(qreal springDamping READ springDamping NOTIFY changed)
    // The label a new state or busy flag replaced, which leaves while the new one enters.
    Q_PROPERTY(QString leavingTitle READ leavingTitle NOTIFY changed)
    Q_PROPERTY(QString leavingSubtitle READ leavingSubtitle NOTIFY changed)
    Q_PROPERTY(bool leavingShowsSpinner READ leavingShowsSpinner NOTIFY changed)
    Q_PROPERTY(QColor leavingAccent READ leavingAccent NOTIFY changed)

public:
    using QObject::QObject;

    QString state() const { return state_; }
    void setState(const QString& state);
    bool busy() const { return busy_; }
    void setBusy(bool busy);

    QString title() const { return look_.title; }
    QString subtitle() const { return look_.subtitle; }
    QString accessibilityLabel() const { return look_.accessibilityLabel; }
    QColor accent() const { return look_.accent; }
    bool showsSpinner() const { return look_.showsSpinner; }
    QString labelIdentity() const { return look_.labelIdentity; }
    int swingMs() const { return look_.swingMs; }
    int breathingSteps() const { return look_.breathingSteps; }
    int orbitTurnMs() const { return look_.orbitTurnMs; }
    qreal discFillOpacity() const { return look_.discFillOpacity; }
    qreal discShadowOpacity() const { return look_.discShadowOpacity; }
    qreal discShadowRadius() const { return look_.discShadowRadius; }
    qreal pulseScaleAtRest() const { return look_.pulseScaleAtRest; }
    qreal pulseScaleSwung() const { return look_.pulseScaleSwung; }
    qreal haloScaleAtRest() const { return look_.haloScaleAtRest; }
    qreal haloScaleSwung() const { return look_.haloScaleSwung; }
    qreal haloOpacityAtRest() const { return look_.haloOpacityAtRest; }
    qreal haloOpacitySwung() const { return look_.haloOpacitySwung; }
    qreal orbitArcOpacity() const { return look_.orbitArcOpacity; }
    QColor ringColor() const { return look_.ringColor; }
    qreal ringWidth() const { return look_.ringWidth; }
    qreal buttonShadowOpacity() const { return look_.buttonShadowOpacity; }
    qreal buttonShadowRadius() const { return look_.buttonShadowRadius; }
    qreal buttonScale() const { return look_.buttonScale; }
    int springResponseMs() const { return qRound(look_.springResponseSeconds * 1000); }
    qreal springDampingFraction() const { return look_.springDampingFraction; }
    qreal springStrength() const { return qtSpringSteps(look_.springResponseSeconds, look_.springDampingFraction).spring; }
    qreal springDamping() const { return qtSpringSteps(look_.springResponseSeconds, look_.springDampingFraction).damping; }
    QString leavingTitle() const { return leaving_.title; }
    QString leavingSubtitle() const { return leaving_.subtitle; }
    bool leavingShowsSpinner() const { return leaving_.showsSpinner; }
    QColor leavingAccent() const { return leaving_.accent; }

signals:
    void changed();
    // A new label replaced the one shown (see leavingTitle).
    void labelReplaced();

private:
    void update();

    QString state_ = QStringLiteral("disconnected");
    bool busy_ = false;
    PowerHeroLook look_ = PowerHeroLook::of(VpnConnectionState::disconnected, false);
    PowerHeroLook leaving_ = look_;
};

// The power control's breathing (KIVBreathingClock) on the clock of the state object's
// environment: `swing` goes from 0 to 1 and back over `swingMs` each way while `running`, in
// `steps` steps each way.
class KIVPowerHeroBreathing : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PowerHeroBreathing)
    Q_PROPERTY(KIVAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(int swingMs READ swingMs WRITE setSwingMs NOTIFY swingMsChanged)
    Q_PROPERTY(int steps READ steps WRITE setSteps NOTIFY stepsChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(qreal swing READ swing NOTIFY swingChanged)
    // Whether the scheduler holds a next update for it.
    Q_PROPERTY(bool ticking READ ticking NOTIFY swingChanged)

public:
    using QObject::QObject;

    KIVAppState* appState() const { return appState_; }
    void setAppState(KIVAppState* state);
    int swingMs() const { return swingMs_; }
    void setSwingMs(int ms);
    int steps() const { return steps_; }
    void setSteps(int steps);
    bool running() const { return running_; }
    void setRunning(bool running);
    qreal swing() const { return clock_ ? clock_->swing() : 0.0; }
    bool ticking() const { return clock_ && clock_->isTicking(); }

signals:
    void appStateChanged();
    void swingMsChanged();
    void stepsChanged();
    void runningChanged();
    void swingChanged();

private:
    QPointer<KIVAppState> appState_;
    int swingMs_ = 0;
    int steps_ = 32;
    bool running_ = false;
    std::unique_ptr<KIVBreathingClock> clock_;
};

// The server picker's rows.
class KIVServerPickerPresenter : public KIVScreenSources {
    Q_OBJECT
    QML_NAMED_ELEMENT(ServerPickerPresenter)
    // Each row: systemName, title, subtitle, trailing (null when none), selected.
    Q_PROPERTY(QVariantMap automaticRow READ automaticRow NOTIFY changed)
    // One row per listed location, those roles and its locationId; the view asks only for
    // the rows it shows.
    Q_PROPERTY(QAbstractItemModel* locationRows READ locationRows CONSTANT)
    // While the list is empty one row stands in for it: systemName, title, text,
    // showsProgress.
    Q_PROPERTY(bool showsEmptyRow READ showsEmptyRow NOTIFY changed)
    Q_PROPERTY(QVariantMap emptyRow READ emptyRow NOTIFY changed)

public:
    explicit KIVServerPickerPresenter(QObject* parent = nullptr);
    // The sheet goes, and its refresh with it.
    ~KIVServerPickerPresenter() override;

    QVariantMap automaticRow() const;
    QAbstractItemModel* locationRows() const { return rows_; }
    bool showsEmptyRow() const;
    QVariantMap emptyRow() const;

    // The sheet's data refresh, each time it opens. It lasts as long as the sheet: closing
    // the sheet calls it off.
    Q_INVOKABLE void refresh();
    // The automatic row's pick: automatic choice stored with its status line, then applied
    // to a running tunnel.
    Q_INVOKABLE void chooseAutomatic();
    // A location row's pick, by the location's id: the choice stored, then applied to a
    // running tunnel. An id no longer listed picks nothing. Either pick runs to its end
    // though the sheet closes at once.
    Q_INVOKABLE void pick(const QString& locationId);

protected:
    QList<void (KIVAppState::*)()> stateSignals() const override;
    bool readsHelper() const override { return false; }

private:
    // The rows follow the state object the picker is given.
    void followState();

    KIVServerPickerRowsModel* rows_;
    QList<QMetaObject::Connection> rowSources_;
    std::shared_ptr<Cancellation> refresh_;
};

// The home screen's tunnel recovery loop (KIVRecoveryLoop): it runs while `active` and
// stands still otherwise, on the interval of the state object's environment; going away
// ends it as leaving the screen does. Each check is the state object's recovery check.
class KIVHomeRecoveryLoop : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(RecoveryLoop)
    Q_PROPERTY(KIVAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(KIVHelperModel* helper READ helper WRITE setHelper NOTIFY helperChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    // The wait between checks in milliseconds, from the state object's environment.
    Q_PROPERTY(int interval READ interval NOTIFY appStateChanged)

public:
    using QObject::QObject;
    ~KIVHomeRecoveryLoop() override;

    KIVAppState* appState() const { return appState_; }
    void setAppState(KIVAppState* state);
    KIVHelperModel* helper() const { return helper_; }
    void setHelper(KIVHelperModel* helper);
    bool active() const { return active_; }
    void setActive(bool active);
    bool running() const { return loop_ && loop_->isRunning(); }
    int interval() const { return appState_ ? int(appState_->environment().intervals.recoveryCheck.count()) : 0; }

signals:
    void appStateChanged();
    void helperChanged();
    void activeChanged();
    void runningChanged();

private:
    void update();

    QPointer<KIVAppState> appState_;
    QPointer<KIVHelperModel> helper_;
    bool active_ = false;
    std::unique_ptr<KIVRecoveryLoop> loop_;
};
