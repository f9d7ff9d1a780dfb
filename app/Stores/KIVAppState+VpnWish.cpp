// The VPN wish and generation rule every VPN flow follows, the owner of `isVpnBusy`, the
// trailing disconnect rule, and the QML entry points of the VPN actions.
#include "Stores/KIVAppState.h"
#include "Stores/StateFlowShared.h"

#include "Stores/VpnFlowErrors.h"
#include "Support/Background.h"
#include "Support/TextHelpers.h"

VpnFlow KIVAppState::vpnFlow(Epoch generation) const {
    const QString accountId = session_ ? session_->user.id : QString();
    return VpnFlow::ofWish(vpnOperationGeneration_, generation, accountEpoch_, accountId);
}

VpnFlow KIVAppState::accountFlow() const {
    return VpnFlow::ofAccount(accountEpoch_, accountEpoch_.current(), session_ ? session_->user.id : QString());
}

VpnFlow KIVAppState::wishAccountFlow() const {
    const QString accountId = session_ && wishAccountIsSignedIn() ? session_->user.id : QString();
    return VpnFlow::ofAccount(accountEpoch_, vpnWishAccount_, accountId);
}

KIVAppState::Epoch KIVAppState::recordVpnWish(DesiredVpnState wish) {
    desiredVpnState_ = wish;
    vpnWishAccount_ = accountEpoch_.current();
    vpnWishGeneration_ = vpnOperationGeneration_.next();
    return vpnWishGeneration_;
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
    // The user's cancel: it reaches the helper whatever happens meanwhile.
    auto interrupt = helper.interruptWithDisconnect(!antiLeakEnabled());
    co_await std::move(interrupt);
    if (held) vpnBusy_.release(generation);
}

QCoro::Task<> KIVAppState::carryOutLastWish(KIVHelperModel& helper, TrailingWish which) {
    // An operation that holds the flag now carries the wish itself.
    if (vpnBusy_.isBusy()) co_return;
    if (signedInAccountWantsConnection()) {
        if (which == TrailingWish::disconnectOnly) co_return;
        auto connect = carryOutConnectWish(helper);
        co_await std::move(connect);
        co_return;
    }
    // A disconnect is the user's to have whoever is signed in by now: the end of the account
    // it was asked under stops only what would act for that account.
    if (desiredVpnState_ == DesiredVpnState::disconnected && helper.status().state != VpnConnectionState::disconnected) {
        auto disconnect = performDisconnectVPN(helper, QStringLiteral("user"), vpnOperationGeneration_.current());
        co_await std::move(disconnect);
        co_return;
    }
    settleVpnStatusText(helper);
}

QCoro::Task<> KIVAppState::carryOutConnectWish(KIVHelperModel& helper) {
    // Only a wish of the account signed in now that no operation has taken up: a connect that
    // failed or succeeded as wished is not started again, nor one that a later operation runs
    // or ran.
    if (!signedInAccountWantsConnection() || latestWishIsTakenUp()) co_return;
    // Whoever still holds the flag or a helper command ends later and carries it out then.
    if (vpnBusy_.isBusy() || helper.isBusy()) co_return;
    // As the disconnect's reconnect: the wish is already "connected", only the generation moves.
    auto connect = performConnectVPN(helper, vpnOperationGeneration_.next());
    co_await std::move(connect);
}

QCoro::Task<> KIVAppState::endStoppedFlow(KIVHelperModel& helper, VpnFlow flow, QString text, bool interrupt) {
    // An operation started after this one, for the same account: nothing of this one is shown
    // or sent.
    if (!flow.accountEnded() && !isLatestVpnOperation(flow.generation())) co_return;
    // What the flow was bringing up goes down, whatever the user asks meanwhile. The interrupt
    // is this flow's own only while it still holds the flag: whoever cancelled it and took the
    // flag over has sent one already. Sign-out leaves the tunnel as the helper has it; a
    // disconnect the user asked for is the trailing rule's then.
    if (interrupt && !flow.accountEnded() && vpnBusy_.isOwnedBy(flow.generation())) {
        auto down = helper.interruptWithDisconnect(!antiLeakEnabled());
        co_await std::move(down);
        if (!flow.accountEnded() && !isLatestVpnOperation(flow.generation())) co_return;
    }
    // Sign-out shows its own text.
    if (!flow.accountEnded()) setStatusMessage(text);
    auto finish = finishVpnOperation(helper, flow);
    co_await std::move(finish);
}

QCoro::Task<> KIVAppState::finishVpnOperation(KIVHelperModel& helper, VpnFlow flow, TrailingWish which) {
    vpnBusy_.release(flow.generation());
    auto trailing = carryOutLastWish(helper, which);
    co_await std::move(trailing);
}

void KIVAppState::announceVpnWork(VpnWork work) {
    switch (work) {
        case VpnWork::disconnect:
            setStatusMessage(kDisconnectingText);
            break;
        case VpnWork::cancelConnect:
            setStatusMessage(kCancellingConnectText);
            break;
        case VpnWork::connectAfterDisconnect:
            setStatusMessage(QStringLiteral("Подключим VPN после отключения."));
            break;
        case VpnWork::connectAfterOperation:
            setStatusMessage(QStringLiteral("Подключим VPN после текущей операции."));
            break;
    }
    announcedVpnWork_ = work;
}

void KIVAppState::settleVpnStatusText(const KIVHelperModel& helper) {
    if (!announcedVpnWork_ || isVpnBusy() || helper.isBusy()) return;
    if (desiredVpnState_ != DesiredVpnState::disconnected) return;
    if (helper.status().state != VpnConnectionState::disconnected) return;
    if (*announcedVpnWork_ == VpnWork::disconnect) setStatusMessage(kDisconnectedText);
    if (*announcedVpnWork_ == VpnWork::cancelConnect) setStatusMessage(kConnectCancelledText);
}

void KIVAppState::withdrawVpnConnectPromise(const KIVHelperModel& helper, const QString& text) {
    if (!announcedVpnWork_ || isVpnBusy() || helper.isBusy()) return;
    if (*announcedVpnWork_ == VpnWork::connectAfterDisconnect || *announcedVpnWork_ == VpnWork::connectAfterOperation) {
        setStatusMessage(text);
    }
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
