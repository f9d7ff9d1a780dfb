#pragma once

// The state object's VPN actions as the home screen and the server picker start them: each
// a task of its own, not tied to the view that started it, so it runs to its end though the
// view (a closed sheet, a left screen) is gone.

#include "Models/VpnRecords.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace VpnActions {

// The power control's press.
inline void togglePower(KIVAppState& state, KIVHelperModel& helper) { state.requestToggleVPNPower(&helper); }

// Moves a running tunnel to the stored choice (or only prepares it).
inline QCoro::Task<> applySelection(QPointer<KIVAppState> state, QPointer<KIVHelperModel> helper) {
    if (state && helper) co_await state->applySelectedLocationIfConnected(*helper);
}

// A location row's pick: the choice stored, then applied.
inline QCoro::Task<> pickLocation(QPointer<KIVAppState> state, QPointer<KIVHelperModel> helper,
                                  VpnLocation location) {
    if (!state) co_return;
    state->selectLocation(location);
    auto apply = applySelection(state, helper);
    co_await std::move(apply);
}

// The home screen's periodic tunnel check.
inline QCoro::Task<> recoverTunnel(QPointer<KIVAppState> state, QPointer<KIVHelperModel> helper) {
    if (state && helper) co_await state->recoverTunnelIfNeeded(*helper);
}

}  // namespace VpnActions
