#pragma once

// The state object's VPN actions as the home screen and the server picker start them: each
// a task of its own, not tied to the view that started it, so it runs to its end though the
// view (a closed sheet, a left screen) is gone.
//
// The VPN flows and the screens are built side by side; each call below is made only when
// the state object has that action (checked at compile time), and does nothing otherwise.
// Once every build has the flows the checks can go.

#include "Models/VpnRecords.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace VpnActions {

// The power control's press.
template <class State = KIVAppState>
void togglePower(State& state, KIVHelperModel& helper) {
    if constexpr (requires { state.requestToggleVPNPower(&helper); }) {
        state.requestToggleVPNPower(&helper);
    }
}

// Moves a running tunnel to the stored choice (or only prepares it).
template <class State = KIVAppState>
QCoro::Task<> applySelection(QPointer<State> state, QPointer<KIVHelperModel> helper) {
    if constexpr (requires { state->applySelectedLocationIfConnected(*helper); }) {
        if (state && helper) co_await state->applySelectedLocationIfConnected(*helper);
    }
    co_return;
}

// A location row's pick: the choice stored, then applied.
template <class State = KIVAppState>
QCoro::Task<> pickLocation(QPointer<State> state, QPointer<KIVHelperModel> helper, VpnLocation location) {
    if constexpr (requires { state->selectLocation(location); }) {
        if (!state) co_return;
        state->selectLocation(location);
        auto apply = applySelection<State>(state, helper);
        co_await std::move(apply);
    }
    co_return;
}

// The home screen's periodic tunnel check.
template <class State = KIVAppState>
QCoro::Task<> recoverTunnel(QPointer<State> state, QPointer<KIVHelperModel> helper) {
    if constexpr (requires { state->recoverTunnelIfNeeded(*helper); }) {
        if (state && helper) co_await state->recoverTunnelIfNeeded(*helper);
    }
    co_return;
}

// Whether this build's state object has the VPN flows the screens start.
template <class State = KIVAppState>
constexpr bool available() {
    return requires(State& s, KIVHelperModel& h, const VpnLocation& l) {
        s.requestToggleVPNPower(&h);
        s.selectLocation(l);
        s.applySelectedLocationIfConnected(h);
        s.recoverTunnelIfNeeded(h);
    };
}

}  // namespace VpnActions
