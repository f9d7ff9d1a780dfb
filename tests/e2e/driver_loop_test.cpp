// The drivers' own wait: a condition that throws ends the wait with its exception, outside
// the event loop; a condition that waits itself is not entered again by the outer wait.
#include "DriverLoop.h"

#include <QTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Qt's complaints while a test runs.
QStringList g_warnings;

void recordWarning(QtMsgType, const QMessageLogContext&, const QString& message) { g_warnings << message; }

class DriverLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_warnings.clear();
        previous_ = qInstallMessageHandler(recordWarning);
    }
    void TearDown() override { qInstallMessageHandler(previous_); }

private:
    QtMessageHandler previous_ = nullptr;
};

TEST_F(DriverLoopTest, ConditionThatThrowsEndsTheWaitWithItsException) {
    int calls = 0;
    const auto failsLater = [&] {
        // The first look is taken before the loop runs; the third is inside it.
        if (++calls == 3) throw std::runtime_error("no screenshot");
        return false;
    };
    EXPECT_THROW(e2e::runUntil(failsLater, 20s), std::runtime_error);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(u'\n').toStdString();
}

TEST_F(DriverLoopTest, ConditionThatWaitsIsNotEnteredAgain) {
    int depth = 0;
    int deepest = 0;
    int looks = 0;
    const auto waitsInside = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        // A wait of its own that outlasts several of the outer wait's looks.
        bool ready = false;
        QTimer::singleShot(300ms, [&] { ready = true; });
        const bool met = e2e::runUntil([&] { return ready; });
        --depth;
        return met && ++looks == 3;
    };
    EXPECT_TRUE(e2e::runUntil(waitsInside));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(looks, 3);
}

TEST_F(DriverLoopTest, MetConditionIsNotAskedAgain) {
    int calls = 0;
    EXPECT_TRUE(e2e::runUntil([&] { return ++calls == 2; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
