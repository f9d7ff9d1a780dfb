#pragma once

// A scheduler whose time stands still until the test advances it. Advancing fires every call
// that falls due, in due order (calls due at the same moment in the order they were armed), on
// the test's thread; a call armed while advancing fires in the same advance when it falls due
// before its end. The wall clock, when one is attached, moves by the same amount.
//
// Only for objects that live on the test's thread.

#include "Support/Clock.h"
#include "Support/Scheduler.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class KIVManualScheduler final : public KIVScheduler {
public:
    explicit KIVManualScheduler(std::shared_ptr<KIVManualClock> clock = {}) : clock_(std::move(clock)) {}

    std::chrono::milliseconds now() const override { return now_; }

    KIVScheduledCall callAfter(std::chrono::milliseconds delay, QObject* context, Callback callback) override {
        auto entry = std::make_shared<Entry>();
        entry->due = now_ + std::max(delay, std::chrono::milliseconds(0));
        entry->order = nextOrder_++;
        entry->hasContext = context != nullptr;
        entry->context = context;
        entry->callback = std::move(callback);
        entries_.push_back(entry);
        return KIVScheduledCall(entry);
    }

    // Moves time forward by `step`, firing what falls due on the way.
    void advance(std::chrono::milliseconds step) {
        const std::chrono::milliseconds target = now_ + step;
        while (auto entry = nextDueBy(target)) {
            moveTo(entry->due);
            fire(*entry);
        }
        moveTo(target);
    }
    // Fires what is due now (zero-delay calls among them) without moving time.
    void runDue() { advance(std::chrono::milliseconds(0)); }
    // Moves to the next armed call and fires it (and whatever else falls due then); false
    // when nothing is armed.
    bool advanceToNext() {
        const auto entry = nextDueBy(std::chrono::milliseconds::max());
        if (!entry) return false;
        advance(entry->due - now_);
        return true;
    }

    // How many calls are armed, and when the next one falls due.
    int pendingCount() {
        prune();
        return int(entries_.size());
    }
    // Whether a call falls due exactly `delay` from now (a wait someone has just armed).
    bool hasCallDueIn(std::chrono::milliseconds delay) {
        prune();
        return std::any_of(entries_.cbegin(), entries_.cend(),
                           [this, delay](const std::shared_ptr<Entry>& e) { return e->due == now_ + delay; });
    }
    std::optional<std::chrono::milliseconds> nextDue() {
        const auto entry = nextDueBy(std::chrono::milliseconds::max());
        if (!entry) return std::nullopt;
        return entry->due - now_;
    }

private:
    struct Entry final : KIVScheduledCall::Slot {
        std::chrono::milliseconds due{0};
        std::uint64_t order = 0;
        bool hasContext = false;
        QPointer<QObject> context;
        Callback callback;

        void cancel() override { callback = nullptr; }
        bool isPending() const override { return callback && (!hasContext || context); }
    };

    void prune() {
        std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) { return !e->isPending(); });
    }

    std::shared_ptr<Entry> nextDueBy(std::chrono::milliseconds limit) {
        prune();
        std::shared_ptr<Entry> best;
        for (const auto& e : entries_) {
            if (e->due > limit) continue;
            if (!best || e->due < best->due || (e->due == best->due && e->order < best->order)) best = e;
        }
        return best;
    }

    void fire(Entry& entry) {
        // Moved out first: the call may drop the handle that keeps this entry.
        const Callback callback = std::move(entry.callback);
        entry.callback = nullptr;
        if (callback) callback();
    }

    void moveTo(std::chrono::milliseconds t) {
        if (t <= now_) return;
        if (clock_) clock_->advance((t - now_).count());
        now_ = t;
    }

    std::shared_ptr<KIVManualClock> clock_;
    std::chrono::milliseconds now_{0};
    std::uint64_t nextOrder_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};
