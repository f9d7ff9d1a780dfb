#pragma once

// Work that its starter may call off (a screen that goes away takes its refresh with it). The
// work looks at the flag after each of its waits and stops there: it sends nothing more, and
// whatever arrives for it later is dropped. A request already sent runs to its end. Main thread
// only.
class Cancellation {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};
