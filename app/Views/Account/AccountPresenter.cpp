/*
 * Adapts the state object's published values for the account screen. Each getter computes its
 * value on read through the AccountScreen rules, and a missing state object reads as signed out,
 * with no entitlement, summary or payments. setAppState connects every relevant change signal of
 * the state object to republish, which refreshes the payment rows and emits the single
 * presentationChanged that all display properties share. The actions start the state object's
 * tasks without awaiting them; only the refresh started by screenShown keeps a Cancellation, which
 * screenHidden and the destructor call off.
 */
#include "Views/Account/AccountPresenter.h"

#include "Views/Account/AccountScreenRules.h"
#include "Views/Kit/KIVTheme.h"

namespace {

// Empty optionals for a missing state object; as namespace statics they outlive the call, so the
// helpers below can return references in both cases.
const std::optional<Entitlement> kNoEntitlement;
const std::optional<BillingSummary> kNoSummary;

const std::optional<Entitlement>& entitlementOf(const KIVAppState* state) {
    return state ? state->entitlement() : kNoEntitlement;
}

const std::optional<BillingSummary>& summaryOf(const KIVAppState* state) {
    return state ? state->billingSummary() : kNoSummary;
}

}  // namespace

AccountPresenter::AccountPresenter(QObject* parent) : QObject(parent) {}

// A refresh still running for the current showing is cancelled along with the presenter.
AccountPresenter::~AccountPresenter() { screenHidden(); }

void AccountPresenter::setAppState(KIVAppState* state) {
    // Setting the same state object again emits nothing and republishes nothing.
    if (state == appState_) return;
    // The previous state object's signals must stop reaching this presenter before it is replaced.
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    appState_ = state;
    if (state) {
        // Every published value the screen reads.
        for (auto signal : {&KIVAppState::sessionChanged, &KIVAppState::entitlementChanged,
                            &KIVAppState::billingSummaryChanged, &KIVAppState::billingPaymentsChanged,
                            &KIVAppState::isBillingBusyChanged, &KIVAppState::billingErrorChanged,
                            &KIVAppState::accountTitleChanged}) {
            connections_ << connect(state, signal, this, &AccountPresenter::republish);
        }
        // The guard makes a receipt opened after the state object is destroyed return false; it is
        // also false when the environment has no openURL.
        payments_.setURLOpener([guard = QPointer<KIVAppState>(state)](const QUrl& url) {
            return guard && guard->environment().openURL && guard->environment().openURL(url);
        });
    } else {
        // With no opener, every openReceipt call returns false.
        payments_.setURLOpener({});
    }
    emit appStateChanged();
    // Republished at once, so the rows and properties match the new state object even before any
    // of its signals fires.
    republish();
}

void AccountPresenter::republish() {
    // Only the first rows that visiblePayments keeps reach the model.
    payments_.setPayments(appState_ ? AccountScreen::visiblePayments(appState_->billingPayments())
                                    : QList<BillingPayment>());
    emit presentationChanged();
}

bool AccountPresenter::signedIn() const {
    return appState_ && appState_->session().has_value();
}

QString AccountPresenter::accountTitle() const {
    return appState_ ? appState_->accountTitle() : QString();
}

QString AccountPresenter::accessBadgeText() const {
    return AccountScreen::accessBadge(signedIn(), entitlementOf(appState_)).text;
}

QString AccountPresenter::accessBadgeTone() const {
    return EnumText<KIVStatusBadge::Tone>::raw(AccountScreen::accessBadge(signedIn(), entitlementOf(appState_)).tone);
}

QString AccountPresenter::accessTitle() const {
    return AccountScreen::accessTitle(signedIn(), entitlementOf(appState_));
}

std::optional<QString> AccountPresenter::accessSubtitle() const {
    return AccountScreen::accessSubtitle(signedIn(), entitlementOf(appState_));
}

QVariant AccountPresenter::accessSubtitleValue() const {
    const auto text = accessSubtitle();
    // QML gets null rather than an empty string, so the screen can tell no subtitle from an empty
    // one.
    return text ? QVariant(*text) : QVariant::fromValue(nullptr);
}

bool AccountPresenter::hasAccess() const {
    return AccountScreen::hasAccess(entitlementOf(appState_));
}

QString AccountPresenter::summaryIconName() const {
    return hasAccess() ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("person.crop.circle");
}

QColor AccountPresenter::summaryIconColor() const {
    return hasAccess() ? KIVTheme::kivCyan() : KIVTheme::kivMuted();
}

QString AccountPresenter::planName() const {
    return AccountScreen::planName(summaryOf(appState_), accessTitle());
}

QString AccountPresenter::subscriptionSubtitle() const {
    return AccountScreen::subscriptionSubtitle(summaryOf(appState_), accessSubtitle());
}

bool AccountPresenter::canRenew() const {
    return AccountScreen::showsRenew(summaryOf(appState_));
}

bool AccountPresenter::renewEnabled() const {
    return AccountScreen::renewEnabled(summaryOf(appState_));
}

bool AccountPresenter::canCancelSubscription() const {
    return AccountScreen::canCancelSubscription(summaryOf(appState_));
}

std::optional<QString> AccountPresenter::billingErrorText() const {
    return appState_ ? AccountScreen::visibleBillingError(appState_->billingError()) : std::nullopt;
}

QVariant AccountPresenter::billingErrorValue() const {
    const auto text = billingErrorText();
    return text ? QVariant(*text) : QVariant::fromValue(nullptr);
}

bool AccountPresenter::isBillingBusy() const {
    return appState_ && appState_->isBillingBusy();
}

bool AccountPresenter::hasPayments() const {
    return appState_ && !appState_->billingPayments().isEmpty();
}

void AccountPresenter::screenShown() {
    // A second showing cancels the refresh of the first one, so at most one shown refresh runs.
    screenHidden();
    if (!appState_) return;
    shownRefresh_ = std::make_shared<Cancellation>();
    auto task = appState_->refreshBilling(shownRefresh_);
    Q_UNUSED(task);
}

void AccountPresenter::screenHidden() {
    if (shownRefresh_) shownRefresh_->cancel();
    shownRefresh_.reset();
}

void AccountPresenter::signIn() {
    if (!appState_) return;
    auto task = appState_->beginWebAuth(WebAuthMode::login);
    Q_UNUSED(task);
}

void AccountPresenter::renew() {
    const auto& summary = summaryOf(appState_);
    // renewEnabled is false for a missing state object or plan, which guards both dereferences
    // below.
    if (!AccountScreen::renewEnabled(summary)) return;
    auto task = appState_->startCheckout(*summary->currentPlan);
    Q_UNUSED(task);
}

void AccountPresenter::refresh() {
    if (!appState_) return;
    // No Cancellation is passed, so this refresh keeps running after the screen is hidden.
    auto task = appState_->refreshBilling();
    Q_UNUSED(task);
}

void AccountPresenter::cancelSubscription() {
    if (!appState_) return;
    auto task = appState_->cancelSubscription();
    Q_UNUSED(task);
}
