#pragma once

#include <memory>
#include <utility>

// Work that its starter may call off (a screen that goes away takes its refresh with it). The
// work looks at the flag after each of its waits and stops there: it sends nothing more, and
// whatever arrives for it later is dropped. A request already sent runs to its end. Main thread
// only.
class Cancellation {
public:
    Cancellation() = default;

    // Called off as soon as either `first` or `second` is (either may be null), or by its own
    // cancel(): for work that two starters may each call off.
    static std::shared_ptr<const Cancellation> either(std::shared_ptr<const Cancellation> first,
                                                      std::shared_ptr<const Cancellation> second) {
        auto both = std::make_shared<Cancellation>();
        both->first_ = std::move(first);
        both->second_ = std::move(second);
        return both;
    }

    void cancel() { cancelled_ = true; }
    bool isCancelled() const {
        return cancelled_ || (first_ && first_->isCancelled()) || (second_ && second_->isCancelled());
    }

private:
    bool cancelled_ = false;
    std::shared_ptr<const Cancellation> first_;
    std::shared_ptr<const Cancellation> second_;
};
