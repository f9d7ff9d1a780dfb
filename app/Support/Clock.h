#pragma once

#include <QDateTime>

#include <mutex>

// Where "now" comes from, for every rule that compares with the current time.
class KIVClock {
public:
    virtual ~KIVClock() = default;
    virtual QDateTime now() const = 0;

    // The real clock (UTC).
    static const KIVClock& system();
};

// A clock that stands still until told otherwise. Thread-safe.
class KIVManualClock : public KIVClock {
public:
    explicit KIVManualClock(QDateTime start) : now_(std::move(start)) {}

    QDateTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(QDateTime t) {
        std::lock_guard lock(mutex_);
        now_ = std::move(t);
    }
    void advance(qint64 milliseconds) {
        std::lock_guard lock(mutex_);
        now_ = now_.addMSecs(milliseconds);
    }

private:
    mutable std::mutex mutex_;
    QDateTime now_;
};
