#include "QtTestTeardown.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // A broken pipe must never end the program: keep the default action so a stray
    // signal fails the run instead of passing unnoticed.
    std::signal(SIGPIPE, SIG_DFL);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    windDownAfterTests(app);
    return result;
}
