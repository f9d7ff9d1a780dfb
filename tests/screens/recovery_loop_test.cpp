#include "Views/Home/KIVRecoveryLoop.h"

#include "ManualScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// When each check started and ended, on the manual scheduler's time.
struct Checks {
    std::vector<std::chrono::milliseconds> starts;
    std::vector<std::chrono::milliseconds> ends;
    int running = 0;
    int mostAtOnce = 0;
};

QCoro::Task<> recordedCheck(KIVManualScheduler* time, Checks* checks, std::chrono::milliseconds length) {
    checks->starts.push_back(time->now());
    checks->mostAtOnce = std::max(checks->mostAtOnce, ++checks->running);
    co_await time->sleep(length);
    --checks->running;
    checks->ends.push_back(time->now());
}

constexpr auto kInterval = 30s;

class RecoveryLoopTest : public ::testing::Test {
protected:
    void TearDown() override {
        loop.reset();
        // Checks the loop left behind end before the test's records go.
        while (checks.running > 0 && time->advanceToNext()) {
        }
    }
    std::unique_ptr<KIVRecoveryLoop> make(std::chrono::milliseconds checkLength) {
        return std::make_unique<KIVRecoveryLoop>(time, kInterval, [this, checkLength] {
            return recordedCheck(time.get(), &checks, checkLength);
        });
    }

    std::shared_ptr<KIVManualScheduler> time = std::make_shared<KIVManualScheduler>();
    Checks checks;
    std::unique_ptr<KIVRecoveryLoop> loop;
};

// The first check comes one interval after the start, each next one an interval after the
// previous one ended: one check per interval, never two at once.
TEST_F(RecoveryLoopTest, OneCheckPerIntervalNeverOverlapping) {
    loop = make(4s);
    loop->start();
    EXPECT_TRUE(loop->isWaiting());
    time->advance(kInterval - 1ms);
    EXPECT_TRUE(checks.starts.empty());
    time->advance(1ms);
    ASSERT_EQ(checks.starts.size(), 1u);
    EXPECT_TRUE(loop->isChecking());
    EXPECT_FALSE(loop->isWaiting());

    time->advance(3 * (kInterval + 4s) + 4s);
    ASSERT_EQ(checks.ends.size(), 4u);
    EXPECT_EQ(checks.starts[0], kInterval);
    for (size_t i = 1; i < checks.starts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(checks.ends[i - 1] - checks.starts[i - 1], 4s);
        EXPECT_EQ(checks.starts[i] - checks.ends[i - 1], kInterval);
    }
    EXPECT_EQ(checks.mostAtOnce, 1);
    // A second start while it runs changes nothing.
    const size_t before = checks.starts.size();
    loop->start();
    EXPECT_EQ(checks.starts.size(), before);
    EXPECT_EQ(time->pendingCount(), 1);  // the one wait
}

// Leaving during a wait ends the wait at once with one more check, then nothing; leaving
// during a check lets it finish and starts no other.
TEST_F(RecoveryLoopTest, StoppingRunsOneLastCheckOnlyDuringAWait) {
    struct Case {
        const char* name;
        bool duringCheck;
        bool destroy;
    };
    const Case cases[] = {
        {"stop during the wait", false, false},
        {"screen gone during the wait", false, true},
        {"stop during a check", true, false},
        {"screen gone during a check", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checks = {};
        loop = make(5s);
        loop->start();
        if (c.duringCheck) {
            time->advance(kInterval + 1s);
            ASSERT_EQ(checks.running, 1);
        } else {
            time->advance(kInterval - 1s);
            ASSERT_TRUE(loop->isWaiting());
            ASSERT_TRUE(checks.starts.empty());
        }
        const auto stoppedAt = time->now();
        if (c.destroy) {
            loop.reset();
        } else {
            loop->stop();
            EXPECT_FALSE(loop->isRunning());
            EXPECT_FALSE(loop->isWaiting());
        }
        // The last check starts at once, not after a wait.
        ASSERT_EQ(checks.starts.size(), 1u);
        if (!c.duringCheck) {
            EXPECT_EQ(checks.starts[0], stoppedAt);
        }
        time->advance(5 * kInterval);
        EXPECT_EQ(checks.starts.size(), 1u);
        EXPECT_EQ(checks.ends.size(), 1u);
        EXPECT_EQ(checks.running, 0);
        loop.reset();
        EXPECT_EQ(time->pendingCount(), 0);
    }
}

// Coming back starts a new loop whose first check is a whole interval away, even while the
// previous loop's check still runs; that check's end starts nothing of its own.
TEST_F(RecoveryLoopTest, ComingBackStartsAFreshWait) {
    loop = make(10s);
    loop->start();
    time->advance(kInterval + 2s);
    ASSERT_EQ(checks.running, 1);
    loop->stop();
    const auto restarted = time->now();
    loop->start();
    EXPECT_TRUE(loop->isWaiting());
    time->advance(3 * kInterval);
    ASSERT_GE(checks.starts.size(), 3u);
    EXPECT_EQ(checks.starts[1] - restarted, kInterval);
    EXPECT_EQ(checks.starts[2] - checks.ends[1], kInterval);
    EXPECT_EQ(checks.mostAtOnce, 1);
}

}  // namespace
