/*
 * Main of non-GUI test programs: a core application, all tests, then the shared wind-down.
 */
#include "QtTestTeardown.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    windDownAfterTests(app);
    return result;
}
