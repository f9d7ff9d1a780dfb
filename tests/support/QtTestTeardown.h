#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QThreadPool>

// What a test program does after its tests, while the application still runs, so that the
// leak check at exit sees no work in flight:
// - the workers of the global pool finish and exit, which frees what libraries keep per
//   thread (OpenSSL's random generator, say);
// - the shared network session goes after the replies released with deleteLater, so Qt's
//   network thread winds down. By class name: not every test program links the network
//   module.
inline void windDownAfterTests(QCoreApplication& app) {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QObjectList children = app.children();
    for (QObject* child : children) {
        if (child->inherits("QNetworkAccessManager")) delete child;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
