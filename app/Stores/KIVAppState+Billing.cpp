// The account screen's billing actions: reloading the subscription data, opening the payment
// page of a plan, cancelling the subscription's renewal.
#include "Stores/KIVAppState.h"

#include "Stores/KIVRecordVariants.h"
#include "Support/KIVError.h"
#include "Support/WebAddress.h"

#include <exception>

QCoro::Task<> KIVAppState::refreshBilling(std::shared_ptr<const Cancellation> cancellation) {
    if (!session_) co_return;
    auto load = loadBilling(session_->accessToken, loadScope(std::move(cancellation)));
    co_await std::move(load);
}

void KIVAppState::requestRefreshBilling() { refreshBilling(); }

QCoro::Task<> KIVAppState::startCheckout(BillingPlanOption plan) {
    if (!session_) {
        const QString text = QStringLiteral("Сначала войдите в аккаунт.");
        setBillingError(text);
        setStatusMessage(text);
        co_return;
    }
    // No text for a disabled plan or a second request.
    if (plan.disabled) co_return;
    if (isBillingBusy_) co_return;

    setIsBillingBusy(true);
    setBillingError(std::nullopt);
    const Epoch epoch = accountEpoch_.current();

    std::exception_ptr failure;
    try {
        // The session's token as it stands.
        auto request = api_.checkoutSession(session_->accessToken, plan);
        const CheckoutSession checkout = co_await std::move(request);
        // Signed out meanwhile: the page of the account that has gone is not opened.
        if (!isCurrentAccount(epoch)) {
            setIsBillingBusy(false);
            co_return;
        }
        // Only a web page is opened; any other address (a file, a script, another
        // application's link, a relative text) counts as no usable URL.
        const std::optional<QUrl> page = KIVWebAddress::openable(checkout.url);
        if (!page) throw BillingError(BillingError::Case::missingCheckoutURL);
        // Whether a browser took the page is not known here.
        factory_.environment().openURL(*page);
        setStatusMessage(QStringLiteral("Открыли оплату в браузере."));
        setIsBillingBusy(false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!isCurrentAccount(epoch)) {
        setIsBillingBusy(false);
        co_return;
    }
    const QString text = localizedDescription(failure);
    setBillingError(text);
    setStatusMessage(text);
    auto report = submitDiagnostics(epoch, QStringLiteral("billing_checkout_failed"), QStringLiteral("error"), std::nullopt,
                                    {{QStringLiteral("plan_id"), plan.id}, {QStringLiteral("error"), text}});
    co_await std::move(report);
    setIsBillingBusy(false);
}

void KIVAppState::requestStartCheckout(const QVariantMap& plan) {
    startCheckout(KIVRecordVariants::billingPlanOption(plan));
}

QCoro::Task<> KIVAppState::cancelSubscription() {
    // Signed in and not busy; otherwise nothing, not even a text.
    if (!session_ || isBillingBusy_) co_return;

    setIsBillingBusy(true);
    setBillingError(std::nullopt);
    const Epoch epoch = accountEpoch_.current();
    const QString token = session_->accessToken;

    std::exception_ptr failure;
    std::optional<Entitlement> entitlement;
    try {
        auto request = api_.cancelSubscription(token);
        entitlement = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrentAccount(epoch)) {
        setIsBillingBusy(false);
        co_return;
    }

    // The reply stands until the reload replaces it; the success text follows the reload.
    if (!failure) {
        setEntitlement(std::move(entitlement));
        auto reload = loadBilling(token, loadScope());
        co_await std::move(reload);
        if (isCurrentAccount(epoch)) {
            setStatusMessage(QStringLiteral("Подписка отменена. Доступ сохранится до конца оплаченного периода."));
        }
        setIsBillingBusy(false);
        co_return;
    }

    const QString text = localizedDescription(failure);
    setBillingError(text);
    setStatusMessage(text);
    auto report = submitDiagnostics(epoch, QStringLiteral("billing_cancel_failed"), QStringLiteral("error"), std::nullopt,
                                    {{QStringLiteral("error"), text}});
    co_await std::move(report);
    setIsBillingBusy(false);
}

void KIVAppState::requestCancelSubscription() { cancelSubscription(); }
