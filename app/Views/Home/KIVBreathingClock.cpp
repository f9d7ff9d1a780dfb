/*
 * Turns elapsed scheduler time into a stepped, eased swing value. advance() adds the time since
 * advancedAt_, divided by the swing time, to phase_ (kept in 0..2), then publish() rounds the
 * eased value to a step and emits swingChanged only when that rounded value changes. tick() rearms
 * the timer on each interval while running with a positive swing time. setRunning, setSwingTime
 * and setSteps each call advance() before changing state, so time already passed is credited at
 * the pace that was in force.
 */
#include "Views/Home/KIVBreathingClock.h"

#include <QEasingCurve>

#include <cmath>

using namespace std::chrono;

namespace {

// Integer division: 1000 / 30 gives 33 ms, so a tick comes slightly more often than 30 a second.
constexpr milliseconds kTickInterval{1000 / KIVBreathingClock::updatesPerSecond};

}  // namespace

KIVBreathingClock::KIVBreathingClock(std::shared_ptr<KIVScheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler), tick_(std::move(scheduler), this, [this] { tick(); }) {}

double KIVBreathingClock::swingAt(double phase, int steps) {
    static const QEasingCurve easeInOut(QEasingCurve::InOutQuad);
    // A negative phase counts as 0; a phase past 2 wraps, e.g. 2.3 becomes 0.3. The second half is
    // mirrored, so phase 1.5 eases like 0.5 (InOutQuad gives 0.5), and with 32 steps round(16) /
    // 32 = 0.5.
    const double way = std::fmod(std::max(phase, 0.0), 2.0);
    const double eased = easeInOut.valueForProgress(way <= 1.0 ? way : 2.0 - way);
    // Steps below 1 count as 1, so the value snaps to 0 or 1 only.
    const int n = std::max(steps, 1);
    return std::round(eased * n) / n;
}

void KIVBreathingClock::setSwingTime(milliseconds swing) {
    // An unchanged swing time neither advances the phase nor emits.
    if (swing == swingTime_) return;
    // The time so far at the old pace, the rest at the new one.
    if (running_) advance();
    swingTime_ = swing;
    // The timer is armed only if a zero swing time left it idle; a new zero leaves it armed, but
    // tick() then returns without rearming, so it lapses.
    if (running_ && swingTime_ > 0ms && !tick_.isActive()) tick_.start(kTickInterval);
}

void KIVBreathingClock::setSteps(int steps) {
    // There is no early return here, so the same count still advances or republishes; publish()
    // emits only if the rounding changes the value.
    steps_ = std::max(steps, 1);
    if (running_) {
        advance();
    } else {
        publish();
    }
}

void KIVBreathingClock::setRunning(bool running) {
    if (running == running_) return;
    if (running) {
        running_ = true;
        // The first start begins the breathing; a later one catches up with the time.
        if (advancedAt_) {
            advance();
        } else {
            advancedAt_ = scheduler_->now();
        }
        if (swingTime_ > 0ms) tick_.start(kTickInterval);
    } else {
        // Advance before clearing running_ so time up to the stop is counted; advancedAt_ is now
        // the stop time, and the next start credits the stopped time too.
        advance();
        running_ = false;
        tick_.stop();
    }
}

void KIVBreathingClock::advance() {
    const milliseconds now = scheduler_->now();
    if (advancedAt_ && swingTime_ > 0ms) {
        // Example: phase 1.8, 950 ms elapsed, swing time 1900 ms gives 1.8 + 0.5 = 2.3, wrapped to
        // 0.3.
        phase_ = std::fmod(phase_ + double((now - *advancedAt_).count()) / double(swingTime_.count()), 2.0);
    }
    advancedAt_ = now;
    publish();
}

void KIVBreathingClock::publish() {
    const double value = swingAt(phase_, steps_);
    if (value != swing_) {
        swing_ = value;
        emit swingChanged();
    }
}

void KIVBreathingClock::tick() {
    if (!running_ || swingTime_ <= 0ms) return;
    // Rearm first, so the next tick is scheduled one interval after this one, whatever advance()
    // then emits.
    tick_.start(kTickInterval);
    advance();
}
