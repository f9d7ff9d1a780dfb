/*
 * QML presenters for the home screen and the server picker. KIVScreenSources watches the state
 * object and the helper and folds their change signals into one `changed`. Subclasses choose which
 * state signals count through stateSignals() and whether the helper counts through readsHelper().
 * Getters recompute from the rules on every read, so `changed` is the only notification QML needs.
 * The power presenter keeps the current look and the one it replaced. The breathing object and the
 * recovery loop each own a clock or loop that they rebuild, or start and stop, as their inputs
 * change.
 */
#include "Views/Home/HomePresenters.h"

#include "Views/Home/HomePanelRules.h"
#include "Views/Home/ServerPickerRules.h"
#include "Views/Home/VpnActions.h"

#include <algorithm>

// ---------------------------------------------------------------- sources

void KIVScreenSources::setAppState(KIVAppState* state) {
    // Setting the same object again emits nothing. The old connections are dropped before the
    // swap, so a replaced object no longer triggers `changed`.
    if (appState_ == state) return;
    for (const auto& c : stateConnections_) disconnect(c);
    stateConnections_.clear();
    appState_ = state;
    if (state) {
        // stateSignals is virtual and is read here, after construction, so each subclass's own
        // list is the one connected.
        for (auto signal : stateSignals()) {
            stateConnections_.append(connect(state, signal, this, &KIVScreenSources::changed));
        }
    }
    emit appStateChanged();
    emit changed();
}

void KIVScreenSources::setHelper(KIVHelperModel* helper) {
    if (helper_ == helper) return;
    for (const auto& c : helperConnections_) disconnect(c);
    helperConnections_.clear();
    helper_ = helper;
    // When readsHelper is false, the pointer is still stored and readable, but helper signals
    // never emit `changed`.
    if (helper && readsHelper()) {
        helperConnections_ = {
            connect(helper, &KIVHelperModel::statusChanged, this, &KIVScreenSources::changed),
            connect(helper, &KIVHelperModel::isBusyChanged, this, &KIVScreenSources::changed),
            connect(helper, &KIVHelperModel::messageChanged, this, &KIVScreenSources::changed),
        };
    }
    emit helperChanged();
    emit changed();
}

// ---------------------------------------------------------------- home

QList<void (KIVAppState::*)()> KIVHomePresenter::stateSignals() const {
    return {&KIVAppState::storedSelectedLocationIdChanged, &KIVAppState::serverSelectionModeChanged,
            &KIVAppState::locationsChanged, &KIVAppState::statusMessageChanged, &KIVAppState::isVpnBusyChanged};
}

VpnStatus KIVHomePresenter::status() const {
    // With no helper, traffic and tunnel state come from VpnStatus::disconnected.
    return helper() ? helper()->status() : VpnStatus::disconnected;
}

QString KIVHomePresenter::serverTitle() const {
    if (!appState()) return {};
    return HomePanelRules::serverTitle(appState()->serverSelectionMode(), appState()->storedSelectedLocationId(),
                                       appState()->locations(), status().endpoint);
}

QVariant KIVHomePresenter::latencyText() const {
    if (!appState()) return {};
    const auto text = HomePanelRules::latencyPill(appState()->storedSelectedLocationId(), appState()->locations());
    return text ? QVariant(*text) : QVariant();
}

QString KIVHomePresenter::receivedText() const {
    return HomePanelRules::trafficText(status().rxBytes);
}

QString KIVHomePresenter::sentText() const {
    return HomePanelRules::trafficText(status().txBytes);
}

QVariant KIVHomePresenter::footerMessage() const {
    if (!appState()) return {};
    // The helper's message is passed only when a helper exists; otherwise the footer rests on the
    // status message alone.
    const std::optional<QString> helperMessage = helper() ? helper()->message() : std::nullopt;
    const auto text = HomePanelRules::footerMessage(appState()->statusMessage(), status().state, helperMessage);
    return text ? QVariant(*text) : QVariant();
}

QString KIVHomePresenter::tunnelState() const {
    return rawValue(status().state);
}

bool KIVHomePresenter::powerBusy() const {
    // Busy when either side reports an operation; a missing object counts as not busy.
    return (helper() && helper()->isBusy()) || (appState() && appState()->isVpnBusy());
}

void KIVHomePresenter::togglePower() {
    // The press does nothing unless both the state object and the helper are set.
    if (appState() && helper()) VpnActions::togglePower(*appState(), *helper());
}

// ---------------------------------------------------------------- power control

void KIVPowerHeroPresenter::setState(const QString& state) {
    if (state_ == state) return;
    state_ = state;
    update();
}

void KIVPowerHeroPresenter::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    update();
}

void KIVPowerHeroPresenter::update() {
    // Empty or unknown state text reads as disconnected.
    const VpnConnectionState state = fromRawValue<VpnConnectionState>(state_).value_or(VpnConnectionState::disconnected);
    PowerHeroLook next = PowerHeroLook::of(state, busy_);
    // labelReplaced fires only when the label identity differs. leaving_ then holds the previous
    // look for the exit animation, while a busy change with the same identity only updates the
    // current look.
    const bool replaced = next.labelIdentity != look_.labelIdentity;
    if (replaced) leaving_ = look_;
    look_ = std::move(next);
    emit changed();
    if (replaced) emit labelReplaced();
}

// ---------------------------------------------------------------- server picker

KIVServerPickerPresenter::KIVServerPickerPresenter(QObject* parent)
    : KIVScreenSources(parent), rows_(new KIVServerPickerRowsModel(this)) {
    // setAppState emits appStateChanged after storing the pointer, so followState sees the new
    // object.
    connect(this, &KIVScreenSources::appStateChanged, this, &KIVServerPickerPresenter::followState);
}

void KIVServerPickerPresenter::followState() {
    for (const auto& c : rowSources_) disconnect(c);
    rowSources_.clear();
    KIVAppState* state = appState();
    // With no state object, the rows are cleared and no connections are made.
    rows_->setLocations(state ? state->locations() : QList<VpnLocation>{});
    if (!state) return;
    const auto selection = [this, state] {
        rows_->setSelection(state->serverSelectionMode(), state->storedSelectedLocationId());
    };
    // Run once now so the rows show the current choice before any signal arrives.
    selection();
    // rows_ is the context object, so these connections end with the rows model. followState also
    // drops them when the state object changes.
    rowSources_ = {
        connect(state, &KIVAppState::locationsChanged, rows_, [this, state] { rows_->setLocations(state->locations()); }),
        connect(state, &KIVAppState::serverSelectionModeChanged, rows_, selection),
        connect(state, &KIVAppState::storedSelectedLocationIdChanged, rows_, selection),
    };
}

QList<void (KIVAppState::*)()> KIVServerPickerPresenter::stateSignals() const {
    // isLoadingChanged is listed because emptyRow reads isLoading. The picker reads no helper
    // signals.
    return {&KIVAppState::storedSelectedLocationIdChanged, &KIVAppState::serverSelectionModeChanged,
            &KIVAppState::locationsChanged, &KIVAppState::isLoadingChanged};
}

QVariantMap KIVServerPickerPresenter::automaticRow() const {
    const QString mode = appState() ? appState()->serverSelectionMode() : QString();
    return ServerPickerRules::automaticRow(mode).toVariant();
}

bool KIVServerPickerPresenter::showsEmptyRow() const {
    // Having no state object counts as an empty list.
    return !appState() || appState()->locations().isEmpty();
}

QVariantMap KIVServerPickerPresenter::emptyRow() const {
    return ServerPickerRules::emptyRow(appState() && appState()->isLoading()).toVariant();
}

KIVServerPickerPresenter::~KIVServerPickerPresenter() {
    if (refresh_) refresh_->cancel();
}

void KIVServerPickerPresenter::refresh() {
    if (!appState()) return;
    // One refresh per showing: an earlier one of this sheet is called off.
    if (refresh_) refresh_->cancel();
    refresh_ = std::make_shared<Cancellation>();
    // The task's end is not awaited here; the shared token in refresh_ is the only way to stop it.
    auto task = appState()->refreshAll(refresh_);
    Q_UNUSED(task);
}

void KIVServerPickerPresenter::chooseAutomatic() {
    if (!appState()) return;
    appState()->chooseAutomaticServer();
    // QPointers let the action notice if either object is destroyed while it runs. The helper may
    // be null here.
    QCoro::Task<> apply = VpnActions::applySelection(QPointer<KIVAppState>(appState()), QPointer<KIVHelperModel>(helper()));
    Q_UNUSED(apply);
}

void KIVServerPickerPresenter::pick(const QString& locationId) {
    if (!appState()) return;
    const QList<VpnLocation> listed = appState()->locations();
    const auto found = std::find_if(listed.cbegin(), listed.cend(),
                                    [&locationId](const VpnLocation& l) { return l.id == locationId; });
    // An id that is no longer listed returns before any action starts.
    if (found == listed.cend()) return;
    QCoro::Task<> picking =
        VpnActions::pickLocation(QPointer<KIVAppState>(appState()), QPointer<KIVHelperModel>(helper()), *found);
    Q_UNUSED(picking);
}

// ---------------------------------------------------------------- breathing

void KIVPowerHeroBreathing::setAppState(KIVAppState* state) {
    if (appState_ == state) return;
    appState_ = state;
    // The old clock is destroyed first. With no state object there is no clock, and swing reads 0.
    clock_.reset();
    if (appState_) {
        // The new clock is given the swing time, steps and running flag already set, so values
        // assigned before the state object still apply.
        clock_ = std::make_unique<KIVBreathingClock>(appState_->environment().scheduler);
        connect(clock_.get(), &KIVBreathingClock::swingChanged, this, &KIVPowerHeroBreathing::swingChanged);
        clock_->setSwingTime(std::chrono::milliseconds(swingMs_));
        clock_->setSteps(steps_);
        clock_->setRunning(running_);
    }
    emit appStateChanged();
    emit swingChanged();
}

void KIVPowerHeroBreathing::setSwingMs(int ms) {
    if (swingMs_ == ms) return;
    swingMs_ = ms;
    if (clock_) clock_->setSwingTime(std::chrono::milliseconds(ms));
    emit swingMsChanged();
}

void KIVPowerHeroBreathing::setSteps(int steps) {
    if (steps_ == steps) return;
    steps_ = steps;
    if (clock_) clock_->setSteps(steps);
    emit stepsChanged();
}

void KIVPowerHeroBreathing::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    if (clock_) clock_->setRunning(running);
    emit runningChanged();
    // swingChanged is emitted too because ticking is notified through it and depends on running.
    emit swingChanged();
}

// ---------------------------------------------------------------- recovery loop

namespace {

// The loop's factory calls this once per check, with the objects current at that moment.
QCoro::Task<> recoveryCheck(QPointer<KIVAppState> state, QPointer<KIVHelperModel> helper) {
    auto check = VpnActions::recoverTunnel(std::move(state), std::move(helper));
    co_await std::move(check);
}

}  // namespace

KIVHomeRecoveryLoop::~KIVHomeRecoveryLoop() {
    // Ends the loop while the objects its last check needs are still known.
    loop_.reset();
}

void KIVHomeRecoveryLoop::setAppState(KIVAppState* state) {
    if (appState_ == state) return;
    appState_ = state;
    emit appStateChanged();
    update();
}

void KIVHomeRecoveryLoop::setHelper(KIVHelperModel* helper) {
    if (helper_ == helper) return;
    helper_ = helper;
    emit helperChanged();
    update();
}

void KIVHomeRecoveryLoop::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    emit activeChanged();
    update();
}

void KIVHomeRecoveryLoop::update() {
    const bool wasRunning = running();
    const bool wanted = active_ && appState_ && helper_;
    // The loop is built only once, on the first time it is wanted. Later state objects reach each
    // check through the lambda, but the scheduler and interval stay those of the first one.
    if (wanted && !loop_) {
        loop_ = std::make_unique<KIVRecoveryLoop>(appState_->environment().scheduler,
                                                  appState_->environment().intervals.recoveryCheck,
                                                  [this] { return recoveryCheck(appState_, helper_); });
    }
    if (loop_) {
        if (wanted) {
            loop_->start();
        } else {
            loop_->stop();
        }
    }
    // runningChanged fires only when the running flag actually differs before and after.
    if (running() != wasRunning) emit runningChanged();
}
