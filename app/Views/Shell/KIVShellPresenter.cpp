/*
 * Turns every change on the presenter's two watched objects into one changed signal. Each setter
 * drops the old object's connections, stores the new object and reconnects through observe. The
 * setter then emits its own signal, which the constructor also routes into changed.
 */
#include "Views/Shell/KIVShellPresenter.h"

#include <QMetaMethod>
#include <QMetaProperty>

KIVShellPresenter::KIVShellPresenter(QObject* parent) : QObject(parent) {
    // Swapping an object changes every derived value, so the swap itself counts as a change.
    connect(this, &KIVShellPresenter::appStateChanged, this, &KIVShellPresenter::changed);
    connect(this, &KIVShellPresenter::helperChanged, this, &KIVShellPresenter::changed);
}

void KIVShellPresenter::setAppState(KIVAppState* appState) {
    if (appState_ == appState) return;
    forget(appStateConnections_);
    appState_ = appState;
    if (appState) {
        appStateConnections_ = observe(appState);
        // The updater is a separate object with its own notifying properties. Its connections join
        // the state object's list, so they are dropped together on the next swap.
        if (QObject* updater = appState->nativeUpdater()) appStateConnections_ += observe(updater);
    }
    emit appStateChanged();
}

void KIVShellPresenter::setHelper(KIVHelperModel* helper) {
    if (helper_ == helper) return;
    forget(helperConnections_);
    helper_ = helper;
    if (helper) helperConnections_ = observe(helper);
    emit helperChanged();
}

QList<QMetaObject::Connection> KIVShellPresenter::observe(QObject* source) {
    QList<QMetaObject::Connection> connections;
    const QMetaMethod changedSignal = QMetaMethod::fromSignal(&KIVShellPresenter::changed);
    const QMetaObject* meta = source->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal()) continue;
        // Connects by meta-method because the signals are known only at run time. A property
        // without a notify signal never triggers changed.
        connections << connect(source, property.notifySignal(), this, changedSignal);
    }
    // The object going away leaves nothing to show; the pointer is null by then.
    connections << connect(source, &QObject::destroyed, this, &KIVShellPresenter::changed);
    return connections;
}

void KIVShellPresenter::forget(QList<QMetaObject::Connection>& connections) {
    // Disconnects by handle, so only these connections go and the constructor's own connections
    // stay.
    for (const QMetaObject::Connection& connection : connections) disconnect(connection);
    connections.clear();
}
