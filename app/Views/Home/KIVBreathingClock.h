#pragma once

#include "Support/Scheduler.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

// The power control's breathing: a value that swings from 0 to 1 and back for as long as the
// control is shown, easing in and out, one way per swing time. It advances on the scheduler
// `updatesPerSecond` times a second: a swing lasts seconds, and 30 updates a second look the
// same as the display's rate at a fraction of the frames. The value moves in whole steps
// (`steps` to a swing, chosen by its user so that a step changes the picture by no more than
// can be seen as a step), and a tick that does not reach the next step changes nothing: no
// frame is drawn that would look like the last one.
//
// Nothing is armed while it is stopped. Started again, it goes on from where the time since
// has carried it, as though it had never stopped; before its first start it rests at 0. A new
// swing time changes the pace from now on: the value does not jump.
class KIVBreathingClock : public QObject {
    Q_OBJECT

public:
    static constexpr int updatesPerSecond = 30;

    explicit KIVBreathingClock(std::shared_ptr<KIVScheduler> scheduler, QObject* parent = nullptr);

    void setSwingTime(std::chrono::milliseconds swing);
    std::chrono::milliseconds swingTime() const { return swingTime_; }
    // Steps to a swing (at least 1).
    void setSteps(int steps);
    int steps() const { return steps_; }
    void setRunning(bool running);
    bool isRunning() const { return running_; }
    bool isTicking() const { return tick_.isActive(); }

    // Where the breathing stands: 0 ... 1 going up, 1 ... 2 coming back.
    double phase() const { return phase_; }
    // The eased value at that phase, 0 ... 1, to the nearest step.
    double swing() const { return swing_; }

    // The value of the breathing at a phase: ease in and out up to 1, the same way back, to
    // the nearest of `steps` steps.
    static double swingAt(double phase, int steps);

signals:
    void swingChanged();

private:
    // Carries the phase to now at the current pace.
    void advance();
    // Takes the value at the phase.
    void publish();
    void tick();

    std::shared_ptr<KIVScheduler> scheduler_;
    KIVTimer tick_;
    std::chrono::milliseconds swingTime_{0};
    // When the phase was last carried forward; none before the first start.
    std::optional<std::chrono::milliseconds> advancedAt_;
    int steps_ = 32;
    double phase_ = 0;
    double swing_ = 0;
    bool running_ = false;
};
