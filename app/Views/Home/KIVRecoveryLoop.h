#pragma once

#include "Support/OperationGeneration.h"
#include "Support/Scheduler.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The home screen's rhythm of tunnel recovery checks while the screen is shown: wait one
// interval, run the check and wait for its end, wait again. Checks of one loop never
// overlap. When the loop ends during a wait, one more check runs at once; when it ends
// during a check, that check runs to its end and no other follows.
//
// A check is a task the loop starts and does not own: it runs to its end even when the loop
// (and the screen with it) is gone, so it must not refer to the loop.
class KIVRecoveryLoop : public QObject {
    Q_OBJECT

public:
    using Check = std::function<QCoro::Task<>()>;

    KIVRecoveryLoop(std::shared_ptr<KIVScheduler> scheduler, std::chrono::milliseconds interval, Check check,
                    QObject* parent = nullptr);
    // Ends the loop as stop() does.
    ~KIVRecoveryLoop() override;

    // Starts a loop with a fresh wait; nothing while one runs.
    void start();
    // Ends the loop (see above); nothing while none runs.
    void stop();

    bool isRunning() const { return running_; }
    bool isWaiting() const { return wait_.isActive(); }
    bool isChecking() const { return checking_.has_value(); }

private:
    using Ticket = OperationGeneration::Ticket;

    void waitEnded();
    void checkEnded(Ticket loop);
    // Awaits one check of `loop`, then tells the loop if it is still there.
    static QCoro::Task<> follow(QCoro::Task<> check, QPointer<KIVRecoveryLoop> self, Ticket loop);

    Check check_;
    std::chrono::milliseconds interval_;
    KIVTimer wait_;
    bool running_ = false;
    OperationGeneration loops_;
    // The loop whose check runs now.
    std::optional<Ticket> checking_;
};
