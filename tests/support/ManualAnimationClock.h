#pragma once

// The clock of the thread's animations (Qt Quick's transitions and behaviours included) in
// the test's hand while it lives: animations move only when the test advances it, so a
// transition can be looked at half-way, whatever the machine's speed.

#include <QAnimationDriver>

#include <chrono>

class ManualAnimationClock : public QAnimationDriver {
public:
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    ManualAnimationClock(const ManualAnimationClock&) = delete;
    ManualAnimationClock& operator=(const ManualAnimationClock&) = delete;

    // Moves every running animation on by `step`.
    void advance(std::chrono::milliseconds step) {
        now_ += step.count();
        QAnimationDriver::advance();
    }

    qint64 elapsed() const override { return now_; }

private:
    qint64 now_ = 0;
};
