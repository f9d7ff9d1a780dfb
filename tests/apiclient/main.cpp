#include "Services/APIClient/HttpTransport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Release the network session while the application still runs, so that Qt's network
    // thread winds down before the leak check at exit rather than during teardown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete &HttpTransport::sharedSession();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
