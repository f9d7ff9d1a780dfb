// The VPN wish and generation rule every VPN flow follows, the owner of `isVpnBusy`, the
// trailing disconnect rule, and the QML entry points of the VPN actions.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Stores/VpnFlowErrors.h"
#include "Support/Background.h"
#include "Support/TextHelpers.h"

KIVAppState::VpnFlow KIVAppState::vpnFlow(Epoch generation) const {
    return VpnFlow{generation, accountEpoch_.current(), session_ ? session_->user.id : QString()};
}

KIVAppState::Epoch KIVAppState::recordVpnWish(DesiredVpnState wish) {
    desiredVpnState_ = wish;
    return vpnOperationGeneration_.next();
}

bool KIVAppState::isVpnOperationCurrent(Epoch generation) const {
    return desiredVpnState_ == DesiredVpnState::connected && vpnOperationGeneration_.isCurrent(generation);
}

bool KIVAppState::isVpnFlowCurrent(const VpnFlow& flow) const {
    return isVpnOperationCurrent(flow.generation) && isCurrentAccount(flow.account);
}

void KIVAppState::checkVpnFlow(const VpnFlow& flow) const {
    if (!isVpnFlowCurrent(flow)) throw VpnOperationCancelled();
}

void KIVAppState::beginVpnOperation(Epoch generation) {
    latestVpnOperation_ = generation;
    vpnBusy_.take(generation);
}

QCoro::Task<> KIVAppState::interruptVpnOperation(KIVHelperModel& helper, Epoch generation) {
    // The interrupted operation keeps the flag set but no longer owns it: it neither sends an
    // interrupt of its own nor clears a flag that a later operation may have taken meanwhile.
    const bool held = vpnBusy_.isBusy();
    if (held) vpnBusy_.take(generation);
    auto interrupt = helper.interruptWithDisconnect(!antiLeakEnabled());
    co_await std::move(interrupt);
    if (held) vpnBusy_.release(generation);
}

QCoro::Task<> KIVAppState::carryOutLastWish(KIVHelperModel& helper, Epoch generation) {
    // An operation that holds the flag now carries the wish itself.
    if (vpnBusy_.isBusy()) co_return;
    if (desiredVpnState_ == DesiredVpnState::connected) {
        auto connect = carryOutConnectWish(helper, generation);
        co_await std::move(connect);
        co_return;
    }
    if (helper.status().state == VpnConnectionState::disconnected) {
        // The pipeline that calls this is ending.
        settleVpnStatusText(helper, 1);
        co_return;
    }
    auto disconnect = performDisconnectVPN(helper, QStringLiteral("user"), vpnOperationGeneration_.current());
    co_await std::move(disconnect);
}

void KIVAppState::settleVpnStatusText(const KIVHelperModel& helper, int ending) {
    if (runningVpnFlows_ > ending || isVpnBusy() || helper.isBusy()) return;
    if (desiredVpnState_ != DesiredVpnState::disconnected) return;
    if (helper.status().state != VpnConnectionState::disconnected || !statusMessage_) return;
    if (*statusMessage_ == kDisconnectingText) {
        setStatusMessage(kDisconnectedText);
    } else if (*statusMessage_ == kCancellingConnectText) {
        setStatusMessage(kConnectCancelledText);
    }
}

QCoro::Task<> KIVAppState::carryOutConnectWish(KIVHelperModel& helper, Epoch generation) {
    // Only a wish recorded after the operation's own: a connect that failed or succeeded as
    // wished is not started again.
    if (desiredVpnState_ != DesiredVpnState::connected || vpnOperationGeneration_.isCurrent(generation)) co_return;
    // Whoever still holds the flag or a helper command ends later and carries it out then.
    if (vpnBusy_.isBusy() || helper.isBusy()) co_return;
    // As the disconnect's reconnect: the wish is already "connected", only the generation moves.
    auto connect = performConnectVPN(helper, vpnOperationGeneration_.next());
    co_await std::move(connect);
}

QCoro::Task<> KIVAppState::writeHelperConfiguration(QString config) const {
    // Name resolution and the file write block: both run on a worker.
    const VPNProfileService service = profileService_;
    auto write = Background::run([service, config] { service.cache().writeHelperConfig(service.helperConfig(config)); });
    co_await std::move(write);
}

QString KIVAppState::connectedLocationName(const QString& locationId) const {
    for (const VpnLocation& listed : locations_) {
        if (listed.id == locationId) return listed.displayName();
    }
    return KIVText::uppercased(locationId);
}

// ---------------------------------------------------------------- QML entry points

void KIVAppState::requestToggleVPNPower(KIVHelperModel* helper) {
    if (helper) toggleVPNPower(*helper);
}

void KIVAppState::requestConnectVPN(KIVHelperModel* helper) {
    if (helper) connectVPN(*helper);
}

void KIVAppState::requestDisconnectVPN(KIVHelperModel* helper) {
    if (helper) disconnectVPN(*helper);
}

void KIVAppState::requestSelectLocation(const QVariantMap& location) {
    const QString id = location.value(QStringLiteral("id")).toString();
    for (const VpnLocation& listed : locations_) {
        if (listed.id == id) {
            selectLocation(listed);
            return;
        }
    }
}

void KIVAppState::requestApplySelectedLocationIfConnected(KIVHelperModel* helper) {
    if (helper) applySelectedLocationIfConnected(*helper);
}

void KIVAppState::requestRecoverTunnelIfNeeded(KIVHelperModel* helper) {
    if (helper) recoverTunnelIfNeeded(*helper);
}
