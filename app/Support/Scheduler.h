#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

class KIVScheduler;

// A call waiting in a scheduler. Dropping the handle cancels the call, so a timer never
// outlives whoever armed it. Move-only; used on the thread that armed it.
class KIVScheduledCall {
public:
    // What a scheduler keeps for one call.
    class Slot {
    public:
        virtual ~Slot() = default;
        virtual void cancel() = 0;
        virtual bool isPending() const = 0;
    };

    KIVScheduledCall() = default;
    explicit KIVScheduledCall(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    KIVScheduledCall(KIVScheduledCall&&) noexcept = default;
    KIVScheduledCall& operator=(KIVScheduledCall&& other) noexcept {
        if (this != &other) {
            cancel();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    KIVScheduledCall(const KIVScheduledCall&) = delete;
    KIVScheduledCall& operator=(const KIVScheduledCall&) = delete;
    ~KIVScheduledCall() { cancel(); }

    // The call will not run; nothing when it ran or was cancelled already.
    void cancel() {
        if (slot_) slot_->cancel();
        slot_.reset();
    }
    // Armed and not yet run.
    bool isPending() const { return slot_ && slot_->isPending(); }

private:
    std::shared_ptr<Slot> slot_;
};

// The application's one source of time for timers, delays and time-outs. The product runs on
// Qt's precise timers; tests hand in a manual scheduler whose time moves only when they
// advance it, so a 30 s loop is tested in no wall time and cannot race the machine.
//
// Calls run on the thread that armed them (the main thread in the application).
class KIVScheduler {
public:
    using Callback = std::function<void()>;

    virtual ~KIVScheduler() = default;

    // Monotonic time since an arbitrary start.
    virtual std::chrono::milliseconds now() const = 0;

    // Runs `callback` once, `delay` from now (at once for zero or less on the next turn of
    // the event loop), unless the handle is dropped or cancelled first, or `context` (when
    // given) is destroyed first.
    [[nodiscard]] virtual KIVScheduledCall callAfter(std::chrono::milliseconds delay, QObject* context,
                                                     Callback callback) = 0;

    // A call without a handle: it belongs to `owner` and is dropped with it.
    void callAfterOwnedBy(std::chrono::milliseconds delay, QObject* owner, Callback callback);

    // A pause inside a coroutine.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);

    // The real scheduler: Qt's precise timers (a coarse one may fire up to 5 % early, and
    // the application's limits are promises).
    static std::shared_ptr<KIVScheduler> precise();
};

// A restartable timer on a scheduler, for objects that arm the same wait again and again
// (a poll, a reconnect, an idle time-out). Not thread-safe; lives with its owner.
class KIVTimer {
public:
    KIVTimer(std::shared_ptr<KIVScheduler> scheduler, QObject* context, KIVScheduler::Callback onTimeout)
        : scheduler_(std::move(scheduler)), context_(context), onTimeout_(std::move(onTimeout)) {}

    // (Re)arms the timer; a running wait is replaced. A running wait that would end at the same
    // moment stays as it is, so that waits due together still end in the order they were armed.
    void start(std::chrono::milliseconds delay) {
        const std::chrono::milliseconds due = scheduler_->now() + delay;
        if (call_.isPending() && due == due_) return;
        due_ = due;
        call_ = scheduler_->callAfter(delay, context_, onTimeout_);
    }
    void stop() { call_.cancel(); }
    bool isActive() const { return call_.isPending(); }

private:
    std::shared_ptr<KIVScheduler> scheduler_;
    QObject* context_;
    KIVScheduler::Callback onTimeout_;
    KIVScheduledCall call_;
    std::chrono::milliseconds due_{0};
};
