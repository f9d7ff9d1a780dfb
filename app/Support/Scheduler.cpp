#include "Support/Scheduler.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

// One call on a Qt timer. The timer is a child of the context, so it goes with it.
class TimerSlot final : public KIVScheduledCall::Slot {
public:
    void cancel() override {
        callback_ = nullptr;
        // Deleted later: the call may be cancelled from inside the timer's own emission.
        if (timer_) timer_->deleteLater();
        timer_ = nullptr;
    }
    bool isPending() const override { return timer_ && timer_->isActive(); }

    void arm(std::chrono::milliseconds delay, QObject* context, KIVScheduler::Callback callback) {
        callback_ = std::move(callback);
        auto* timer = new QTimer(context);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timer_ = timer;
        // The slot is held weakly: a dropped handle leaves nothing for the timer to call.
        std::weak_ptr<TimerSlot> weak = self_;
        QObject::connect(timer, &QTimer::timeout, timer, [weak, timer] {
            timer->deleteLater();
            const auto slot = weak.lock();
            if (!slot || slot->timer_ != timer) return;
            slot->timer_ = nullptr;
            // Moved out first: what it calls may drop the handle, and with it this slot.
            const KIVScheduler::Callback callback = std::move(slot->callback_);
            slot->callback_ = nullptr;
            if (callback) callback();
        });
        timer->start(std::max(delay, std::chrono::milliseconds(0)));
    }

    std::weak_ptr<TimerSlot> self_;

private:
    QPointer<QTimer> timer_;
    KIVScheduler::Callback callback_;
};

class PreciseScheduler final : public KIVScheduler {
public:
    PreciseScheduler() { clock_.start(); }

    std::chrono::milliseconds now() const override { return std::chrono::milliseconds(clock_.elapsed()); }

    KIVScheduledCall callAfter(std::chrono::milliseconds delay, QObject* context, Callback callback) override {
        auto slot = std::make_shared<TimerSlot>();
        slot->self_ = slot;
        slot->arm(delay, context, std::move(callback));
        return KIVScheduledCall(std::move(slot));
    }

private:
    QElapsedTimer clock_;
};

// Keeps an owned call's handle as a child of its owner.
class OwnedCall final : public QObject {
public:
    using QObject::QObject;
    KIVScheduledCall call;
};

}  // namespace

// Not anonymous: the frame of sleep(), which has external linkage, holds the awaiter (see
// ASYNC.md).
namespace SchedulerDetail {

// Suspends a coroutine until the scheduler calls back. QCoro hands the promise a copy, so the
// call lives in a shared place; the frame that holds it cancels the call when it goes.
struct SleepAwaiter {
    KIVScheduler* scheduler;
    std::chrono::milliseconds delay;
    std::shared_ptr<KIVScheduledCall> call;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        *call = scheduler->callAfter(delay, nullptr, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace SchedulerDetail

void KIVScheduler::callAfterOwnedBy(std::chrono::milliseconds delay, QObject* owner, Callback callback) {
    auto* holder = new OwnedCall(owner);
    QPointer<OwnedCall> weak(holder);
    holder->call = callAfter(delay, holder, [weak, callback = std::move(callback)] {
        if (weak) weak->deleteLater();
        callback();
    });
}

QCoro::Task<> KIVScheduler::sleep(std::chrono::milliseconds delay) {
    // Named, never a temporary of the co_await expression (GCC 12, see ASYNC.md).
    SchedulerDetail::SleepAwaiter wait{this, delay, std::make_shared<KIVScheduledCall>()};
    co_await wait;
}

std::shared_ptr<KIVScheduler> KIVScheduler::precise() {
    static const std::shared_ptr<KIVScheduler> scheduler = std::make_shared<PreciseScheduler>();
    return scheduler;
}
