#include "Views/Home/KIVRecoveryLoop.h"

#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// When each check started and ended, in milliseconds since the test's clock started.
struct Checks {
    QElapsedTimer clock;
    std::vector<qint64> starts;
    std::vector<qint64> ends;
    int running = 0;
    int mostAtOnce = 0;
};

QCoro::Task<> recordedCheck(Checks* checks, std::chrono::milliseconds length) {
    checks->starts.push_back(checks->clock.elapsed());
    checks->mostAtOnce = std::max(checks->mostAtOnce, ++checks->running);
    co_await QCoro::sleepFor(length);
    --checks->running;
    checks->ends.push_back(checks->clock.elapsed());
}

constexpr auto kInterval = 100ms;
// Coarse timers may fire up to 5 % early.
constexpr qint64 kAtLeast = 90;

class RecoveryLoopTest : public ::testing::Test {
protected:
    void SetUp() override { checks.clock.start(); }
    void TearDown() override {
        loop.reset();
        // Checks the loop left behind end before the test's records go.
        waitUntil([this] { return checks.running == 0; }, 10s);
    }
    std::unique_ptr<KIVRecoveryLoop> make(std::chrono::milliseconds checkLength) {
        return std::make_unique<KIVRecoveryLoop>(kInterval, [this, checkLength] {
            return recordedCheck(&checks, checkLength);
        });
    }

    Checks checks;
    std::unique_ptr<KIVRecoveryLoop> loop;
};

}  // namespace

// The first check comes one interval after the start, each next one an interval after the
// previous one ended: one check per interval, never two at once.
TEST_F(RecoveryLoopTest, OneCheckPerIntervalNeverOverlapping) {
    loop = make(30ms);
    const qint64 started = checks.clock.elapsed();
    loop->start();
    EXPECT_TRUE(loop->isWaiting());
    ASSERT_TRUE(waitUntil([this] { return checks.ends.size() >= 4; }, 10s));

    EXPECT_GE(checks.starts[0] - started, kAtLeast);
    for (size_t i = 1; i < checks.starts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(checks.starts[i] - checks.ends[i - 1], kAtLeast);
    }
    EXPECT_EQ(checks.mostAtOnce, 1);
    // A second start while it runs changes nothing.
    const size_t before = checks.starts.size();
    loop->start();
    EXPECT_EQ(checks.starts.size(), before);
}

// Leaving during a wait ends the wait at once with one more check, then nothing; leaving
// during a check lets it finish and starts no other.
TEST_F(RecoveryLoopTest, StoppingRunsOneLastCheckOnlyDuringAWait) {
    struct Case {
        const char* name;
        bool duringCheck;
        bool destroy;
        size_t checksAfterStop;
    };
    const Case cases[] = {
        {"stop during the wait", false, false, 1},
        {"screen gone during the wait", false, true, 1},
        {"stop during a check", true, false, 1},
        {"screen gone during a check", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checks.starts.clear();
        checks.ends.clear();
        loop = make(c.duringCheck ? 150ms : 10ms);
        loop->start();
        if (c.duringCheck) {
            ASSERT_TRUE(waitUntil([this] { return checks.running == 1; }, 10s));
        } else {
            settle(20ms);
            ASSERT_TRUE(loop->isWaiting());
            ASSERT_TRUE(checks.starts.empty());
        }
        if (c.destroy) {
            loop.reset();
        } else {
            loop->stop();
            EXPECT_FALSE(loop->isRunning());
            EXPECT_FALSE(loop->isWaiting());
        }
        // The last check starts at once, not after a wait.
        EXPECT_EQ(checks.starts.size(), c.checksAfterStop);
        ASSERT_TRUE(waitUntil([this] { return checks.running == 0; }, 10s));
        settle(3 * kInterval);
        EXPECT_EQ(checks.starts.size(), c.checksAfterStop);
        EXPECT_EQ(checks.ends.size(), c.checksAfterStop);
        loop.reset();
        waitUntil([this] { return checks.running == 0; }, 10s);
    }
}

// Coming back starts a new loop whose first check is a whole interval away, even while the
// previous loop's check still runs; that check's end starts nothing of its own.
TEST_F(RecoveryLoopTest, ComingBackStartsAFreshWait) {
    loop = make(60ms);
    loop->start();
    ASSERT_TRUE(waitUntil([this] { return checks.running == 1; }, 10s));
    loop->stop();
    const qint64 restarted = checks.clock.elapsed();
    loop->start();
    EXPECT_TRUE(loop->isWaiting());
    ASSERT_TRUE(waitUntil([this] { return checks.starts.size() >= 3; }, 10s));
    EXPECT_GE(checks.starts[1] - restarted, kAtLeast);
    EXPECT_GE(checks.starts[2] - checks.ends[1], kAtLeast);
    EXPECT_EQ(checks.mostAtOnce, 1);
}
