#pragma once

// What one flow of the state object serves, and how it awaits its steps.

#include "Stores/VpnFlowErrors.h"
#include "Support/OperationGeneration.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// A flow that serves one signed-in account and, unless it serves only the account, the VPN
// wish of one generation (a connect, a switch, a recovery check or a warm-up: no wish may be
// recorded after it). The flow awaits its requests, helper commands and file writes through
// `step`, which ends the flow with VpnOperationCancelled at the first wait after which the
// account or the wish has moved on; a failure that arrives after that is the cancellation's
// too. Main thread only; the counters it watches belong to the state object, which outlives
// every flow.
class VpnFlow {
public:
    using Epoch = OperationGeneration::Ticket;

    // A flow of the wish of `generation`, for the account of `account`.
    static VpnFlow ofWish(const OperationGeneration& wishes, Epoch generation, const OperationGeneration& accounts,
                          QString accountId) {
        return VpnFlow(&wishes, generation, accounts, accounts.current(), std::move(accountId));
    }
    // A flow that stops only with the account of `account`: a disconnect runs to its end
    // whatever the user asks meanwhile.
    static VpnFlow ofAccount(const OperationGeneration& accounts, Epoch account, QString accountId) {
        return VpnFlow(nullptr, 0, accounts, account, std::move(accountId));
    }
    // The same flow, now watching its account alone: for a step the user's later wishes must
    // not stop.
    VpnFlow accountOnly() const { return VpnFlow(nullptr, 0, *accounts_, account_, accountId_); }

    Epoch generation() const { return generation_; }
    Epoch account() const { return account_; }
    // The account's user id; empty when nobody was signed in.
    const QString& accountId() const { return accountId_; }

    bool isCurrent() const { return !accountEnded() && wishStands(); }
    bool accountEnded() const { return !accounts_->isCurrent(account_); }
    // No wish was recorded after the flow's own.
    bool wishStands() const { return !wishes_ || wishes_->isCurrent(generation_); }

    // Ends the flow here once it is no longer current.
    void check() const {
        if (!isCurrent()) throw VpnOperationCancelled();
    }

    // Awaits `task`, then goes on only while the flow is current. The task has started by the
    // time it is handed over: its request or command is on its way and runs to its end.
    template <class T>
    QCoro::Task<T> step(QCoro::Task<T> task) const {
        return awaitStep<T>(*this, std::move(task));
    }

private:
    VpnFlow(const OperationGeneration* wishes, Epoch generation, const OperationGeneration& accounts, Epoch account,
            QString accountId)
        : wishes_(wishes),
          generation_(generation),
          accounts_(&accounts),
          account_(account),
          accountId_(std::move(accountId)) {}

    // A copy of the flow, so that the step never depends on the caller's frame.
    template <class T>
    static QCoro::Task<T> awaitStep(VpnFlow flow, QCoro::Task<T> task) {
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await std::move(task);
            } catch (...) {
                failure = std::current_exception();
            }
            flow.check();
            if (failure) std::rethrow_exception(failure);
        } else {
            std::optional<T> value;
            try {
                value = co_await std::move(task);
            } catch (...) {
                failure = std::current_exception();
            }
            flow.check();
            if (failure) std::rethrow_exception(failure);
            co_return std::move(*value);
        }
    }

    const OperationGeneration* wishes_;
    Epoch generation_;
    const OperationGeneration* accounts_;
    Epoch account_;
    QString accountId_;
};
