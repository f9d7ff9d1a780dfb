#include "Views/Home/KIVBreathingClock.h"

#include "ManualScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kSwing = 1900ms;
constexpr int kSteps = 32;
constexpr double kStep = 1.0 / kSteps;

class BreathingClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setSwingTime(kSwing);
        clock.setSteps(kSteps);
        QObject::connect(&clock, &KIVBreathingClock::swingChanged, [this] {
            changes.push_back({time->now(), clock.swing()});
        });
    }

    struct Change {
        std::chrono::milliseconds at;
        double swing;
    };
    std::shared_ptr<KIVManualScheduler> time = std::make_shared<KIVManualScheduler>();
    KIVBreathingClock clock{time};
    std::vector<Change> changes;
};

// Up with an ease in and out, the same way back, in steps of a 32nd (here).
TEST(BreathingClock, SwingAtEachPhase) {
    const struct {
        double phase;
        double swing;
    } cases[] = {
        {0, 0},     {0.25, 0.125}, {0.5, 0.5},    {0.75, 0.875}, {1, 1},
        {1.25, 0.875}, {1.5, 0.5}, {1.75, 0.125}, {2, 0},        {2.5, 0.5},
        // 0.1 eases to 0.02, nearer 1/32 than 0; 0.9 to 0.98, nearer 31/32 than 1.
        {0.1, kStep},  {0.9, 1 - kStep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        EXPECT_DOUBLE_EQ(KIVBreathingClock::swingAt(c.phase, kSteps), c.swing);
    }
}

// Before its first start it rests at 0 with nothing armed, however much time passes.
TEST_F(BreathingClockTest, RestsUntilItsFirstStart) {
    time->advance(10s);
    EXPECT_EQ(clock.swing(), 0);
    EXPECT_FALSE(clock.isTicking());
    EXPECT_EQ(time->pendingCount(), 0);
    EXPECT_TRUE(changes.empty());
}

// Running, it reaches 1 after one swing time and 0 after two, in whole steps, no more often
// than 30 times a second and never more than once a step.
TEST_F(BreathingClockTest, StepsAtMostThirtyTimesASecond) {
    clock.setRunning(true);
    EXPECT_TRUE(clock.isTicking());
    EXPECT_TRUE(time->hasCallDueIn(33ms));
    time->advance(kSwing);
    EXPECT_EQ(clock.swing(), 1);
    const std::size_t up = changes.size();
    time->advance(kSwing);
    EXPECT_EQ(clock.swing(), 0);

    // The slow ends of a swing take fewer updates than the ticks that pass.
    EXPECT_LE(up, std::size_t(kSteps));
    EXPECT_LT(up, std::size_t(kSwing / 33ms) * 2 / 3);
    EXPECT_LE(changes.size(), 2 * std::size_t(kSteps));
    for (std::size_t i = 1; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(changes[i].at - changes[i - 1].at, 33ms);
        const double steps = std::abs(changes[i].swing - changes[i - 1].swing) / kStep;
        EXPECT_NEAR(steps, std::round(steps), 1e-9);
        EXPECT_GE(std::round(steps), 1);
    }
}

// Stopped (the control cannot be seen) nothing is armed and nothing changes; started again it
// stands where the time since has carried it, as though it had never stopped.
TEST_F(BreathingClockTest, ResumesInPhaseWithNothingArmedWhileStopped) {
    clock.setRunning(true);
    time->advance(475ms);  // a quarter of the way up
    EXPECT_EQ(clock.swing(), 0.125);
    clock.setRunning(false);
    EXPECT_FALSE(clock.isTicking());
    EXPECT_EQ(time->pendingCount(), 0);
    const std::size_t before = changes.size();
    time->advance(kSwing + 950ms);  // half way back down by then
    EXPECT_EQ(changes.size(), before);
    EXPECT_EQ(clock.swing(), 0.125);

    clock.setRunning(true);
    EXPECT_EQ(clock.swing(), 0.125);
    EXPECT_NEAR(clock.phase(), 1.75, 1e-9);
    EXPECT_TRUE(clock.isTicking());
}

// Fewer steps to a swing: fewer updates, each a whole step.
TEST_F(BreathingClockTest, FewerStepsFewerUpdates) {
    clock.setSteps(10);
    clock.setRunning(true);
    time->advance(2 * kSwing);
    EXPECT_EQ(clock.swing(), 0);
    EXPECT_EQ(changes.size(), 20u);
    for (const Change& c : changes) EXPECT_NEAR(c.swing * 10, std::round(c.swing * 10), 1e-9);
}

// A new swing time changes the pace from then on: the time so far counts at the old pace.
TEST_F(BreathingClockTest, NewSwingTimeChangesThePaceFromThenOn) {
    clock.setRunning(true);
    time->advance(950ms);
    clock.setSwingTime(820ms);
    EXPECT_NEAR(clock.phase(), 0.5, 1e-9);
    EXPECT_EQ(clock.swing(), 0.5);
    time->advance(410ms);
    EXPECT_NEAR(clock.phase(), 1.0, 0.05);
    EXPECT_EQ(clock.swing(), 1);
}

}  // namespace
