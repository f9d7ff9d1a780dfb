#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The shared network session goes while the application still runs, after the replies
    // released with deleteLater, so that Qt's network thread winds down before the leak
    // check. By class name: not every test program links the network module.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QObjectList children = app.children();
    for (QObject* child : children) {
        if (child->inherits("QNetworkAccessManager")) delete child;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
