#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>
#include <utility>

// Operations that may be overtaken by a newer one (a newer wish, a newer connection, a new
// session) take a ticket when they start; after every suspension they go on only while
// their ticket is still the current one. Main thread only.
class OperationGeneration {
public:
    using Ticket = quint64;

    // Starts a new operation: every ticket handed out before goes stale.
    Ticket next() { return ++current_; }
    Ticket current() const { return current_; }
    bool isCurrent(Ticket ticket) const { return ticket == current_; }

private:
    Ticket current_ = 0;
};

// A busy flag that one operation owns at a time. An operation that was overtaken releases
// nothing: only the owner clears the flag, so a stale flow can never end a newer one's busy
// state. `onChange` hears every change of the flag (a published property's setter, say).
class BusyOwner {
public:
    using Ticket = OperationGeneration::Ticket;

    explicit BusyOwner(std::function<void(bool busy)> onChange = {}) : onChange_(std::move(onChange)) {}

    bool isBusy() const { return owner_.has_value(); }
    bool isOwnedBy(Ticket ticket) const { return owner_ == ticket; }
    std::optional<Ticket> owner() const { return owner_; }

    // The flag is set and belongs to `ticket` from now on, whoever held it before.
    void take(Ticket ticket) {
        const bool was = isBusy();
        owner_ = ticket;
        if (!was && onChange_) onChange_(true);
    }
    // Clears the flag when `ticket` still owns it; false (and nothing changes) otherwise.
    bool release(Ticket ticket) {
        if (owner_ != ticket) return false;
        owner_.reset();
        if (onChange_) onChange_(false);
        return true;
    }

private:
    std::optional<Ticket> owner_;
    std::function<void(bool)> onChange_;
};
