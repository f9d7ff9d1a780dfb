#pragma once

#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

// What the shell's presenters share: the two observable objects a view is given (the state
// object and the helper model) and one signal, `changed`, whenever anything either of them
// publishes changes (the update-check wrapper's flag included). A presenter derives every
// value on reading, so one signal is all its bindings need.
//
// QML hands the objects over as plain objects (the types are not registered with QML); an
// object of another type counts as none.
class KIVShellPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    Q_PROPERTY(QObject* helper READ helperObject WRITE setHelperObject NOTIFY helperChanged)

public:
    explicit KIVShellPresenter(QObject* parent = nullptr);

    KIVAppState* appState() const { return appState_; }
    KIVHelperModel* helper() const { return helper_; }
    void setAppState(KIVAppState* appState);
    void setHelper(KIVHelperModel* helper);

    QObject* appStateObject() const { return appState_; }
    QObject* helperObject() const { return helper_; }
    void setAppStateObject(QObject* object) { setAppState(qobject_cast<KIVAppState*>(object)); }
    void setHelperObject(QObject* object) { setHelper(qobject_cast<KIVHelperModel*>(object)); }

signals:
    void appStateChanged();
    void helperChanged();
    void changed();

private:
    // Every property of `source` that has a change signal.
    QList<QMetaObject::Connection> observe(QObject* source);
    static void forget(QList<QMetaObject::Connection>& connections);

    QPointer<KIVAppState> appState_;
    QPointer<KIVHelperModel> helper_;
    QList<QMetaObject::Connection> appStateConnections_;
    QList<QMetaObject::Connection> helperConnections_;
};
