// The account screen's billing actions on the state object: the checkout page, the busy
// flag, cancelling the renewal and the reload, against the emulator.
#include "AccountActionsHarness.h"

namespace {

// The emulator paths these tests count requests to and put faults on; count() counts any method on
// a path.
const QByteArray kCheckout = "/v1/billing/checkout-session";
const QByteArray kCancel = "/v1/billing/subscription/cancel";
const QByteArray kEntitlement = "/v1/billing/entitlement";
const QByteArray kPlans = "/v1/billing/plans";
// The texts are compared exactly with what the state object writes, so a change of wording there
// must be made here too.
const QString checkoutOpened = QStringLiteral("Открыли оплату в браузере.");
const QString noCheckoutURL = QStringLiteral("Платежная ссылка недоступна.");
const QString renewalCancelled = QStringLiteral("Подписка отменена. Доступ сохранится до конца оплаченного периода.");

// Billing tests over the signed-in start of AccountActionsHarness; each test takes its plan from
// the summary that start loaded.
class BillingActionsTest : public AccountActionsHarness {
protected:
    // A plan the summary offers (the current one is disabled).
    BillingPlanOption offeredPlan() const {
        // Without a loaded summary an empty option comes back, whose empty id the callers'
        // assertions reject before any checkout runs.
        if (!state->billingSummary()) return {};
        for (const BillingPlanOption& plan : state->billingSummary()->plans) {
            // The first enabled plan in the summary's order; against the emulator's seed account
            // that is "basic-monthly", as the first test asserts.
            if (!plan.disabled) return plan;
        }
        return {};
    }
    // A checkout-session body in which only the url changes between rows; its plan_id differs from
    // the requested plan, and the failure reports below still carry the requested one.
    Json checkoutReply(const char* url) const {
        return {{"id", "chk_1"}, {"plan_id", "pro-monthly"}, {"provider", "card"}, {"url", url}, {"status", "open"}};
    }
};

// Only an absolute http or https link with a host is opened; every other link, and a refused
// request, gives the same error path with one diagnostics report.
TEST_F(BillingActionsTest, OnlyAWebPageIsOpenedForTheCheckout) {
    startSignedIn();
    const BillingPlanOption plan = offeredPlan();
    ASSERT_EQ(plan.id, "basic-monthly");

    struct Row {
        const char* name;
        std::optional<int> status;  // none: the emulator's own reply
        const char* url;
        const char* opened;  // nullptr: nothing is opened; "": the emulator's own page
        QString error;
    };
    // The first row adds no fault, so the emulator's own loopback page answers; the refused row's
    // text is "HTTP 422: " followed by the fault's message "boom".
    const Row rows[] = {
        {"the emulator's page, plain http on loopback", std::nullopt, nullptr, "", {}},
        {"https", 200, "https://pay.kiv.example/checkout/chk_1", "https://pay.kiv.example/checkout/chk_1", {}},
        {"http", 200, "http://pay.kiv.example/checkout/chk_1", "http://pay.kiv.example/checkout/chk_1", {}},
        {"empty", 200, "", nullptr, noCheckoutURL},
        {"relative", 200, "/checkout/chk_1", nullptr, noCheckoutURL},
        {"no host", 200, "https:///checkout/chk_1", nullptr, noCheckoutURL},
        {"a file", 200, "file:///etc/passwd", nullptr, noCheckoutURL},
        {"a script", 200, "javascript:alert(1)", nullptr, noCheckoutURL},
        {"another application's link", 200, "tarnholm://auth/callback?code=x", nullptr, noCheckoutURL},
        {"the request is refused", 422, nullptr, nullptr, QStringLiteral("HTTP 422: boom")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fault serves one request by default, so each row's reply is used by that row's
        // checkout only.
        if (row.status == 200) emulator.addFault(reply(kCheckout, 200, checkoutReply(row.url)));
        if (row.status == 422) emulator.addFault(fault(kCheckout, 422));
        // Opened pages and reports pile up over the rows, so each row checks only the growth from
        // these counts.
        const qsizetype pages = test.openedPages->size();
        const auto reportsBefore = reports().size();

        // The task's ok() only says it ended; the outcome is read from the state object and the
        // test environment afterwards.
        ASSERT_TRUE(runTask(state->startCheckout(plan)).ok());
        EXPECT_FALSE(state->isBillingBusy());
        if (row.opened) {
            ASSERT_EQ(test.openedPages->size(), pages + 1);
            const QUrl page = test.openedPages->back();
            // An empty expected link stands for the emulator's own page, whose checkout id is not
            // known here, so only scheme, host and path prefix are checked.
            if (*row.opened) {
                EXPECT_EQ(page, QUrl(row.opened));
            } else {
                EXPECT_EQ(page.scheme(), "http");
                EXPECT_EQ(page.host(), "127.0.0.1");
                EXPECT_TRUE(page.path().startsWith("/checkout/")) << page.toString().toStdString();
            }
            EXPECT_EQ(state->statusMessage(), checkoutOpened);
            EXPECT_FALSE(state->billingError());
            // A checkout that opened a page sends no diagnostics report.
            EXPECT_EQ(reports().size(), reportsBefore);
        } else {
            EXPECT_EQ(test.openedPages->size(), pages);
            EXPECT_EQ(state->billingError(), row.error);
            EXPECT_EQ(state->statusMessage(), row.error);
            const auto sent = reports();
            EXPECT_EQ(sent.size(), reportsBefore + 1);
            // With no new report an empty Json takes its place, so the checks below fail instead
            // of reading an element that is not there.
            Json last = sent.size() > reportsBefore ? sent.back() : Json();
            EXPECT_EQ(last["reason"], "billing_checkout_failed");
            EXPECT_EQ(last["status"], "error");
            // The plan id comes from the plan the checkout was asked for, not from the reply's
            // plan_id.
            EXPECT_EQ(last["samples"]["plan_id"], "basic-monthly");
            EXPECT_EQ(last["samples"]["error"], row.error.toStdString());
        }
    }
}

// While one billing request is in flight, further checkouts and cancels return at once without a
// request or a text.
TEST_F(BillingActionsTest, TheBusyFlagLetsOneCheckoutOrCancelRunAtATime) {
    startSignedIn();
    const BillingPlanOption plan = offeredPlan();
    ASSERT_FALSE(plan.id.isEmpty());

    // The held fault keeps the checkout request unanswered until releaseHeld(), which keeps the
    // first checkout running.
    emulator.addFault(fault(kCheckout, std::nullopt, true));
    auto checkout = state->startCheckout(plan);
    // Only once the request has reached the emulator is the busy flag known to be up.
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    EXPECT_TRUE(state->isBillingBusy());

    // While it runs, another checkout and a cancel change nothing, not even a text.
    const QStringList texts = statusTexts;
    ASSERT_TRUE(runTask(state->startCheckout(plan)).ok());
    ASSERT_TRUE(runTask(state->cancelSubscription()).ok());
    ASSERT_TRUE(waitForQuiet(1));
    EXPECT_EQ(statusTexts, texts);
    // The second checkout sent nothing and the cancel never went out.
    EXPECT_EQ(count(kCheckout), 1);
    EXPECT_EQ(count(kCancel), 0);
    EXPECT_TRUE(state->isBillingBusy());

    emulator.releaseHeld();
    // The released reply finishes the first task, which opens the one page of this test.
    ASSERT_TRUE(runTask(std::move(checkout)).ok());
    EXPECT_FALSE(state->isBillingBusy());
    EXPECT_EQ(test.openedPages->size(), 1);

    // A disabled plan (the current one): no request, no text.
    ASSERT_TRUE(state->billingSummary()->currentPlan);
    const BillingPlanOption current = *state->billingSummary()->currentPlan;
    // The current plan is marked disabled, and a checkout of it returns before sending anything.
    ASSERT_TRUE(current.disabled);
    const QStringList before = statusTexts;
    ASSERT_TRUE(runTask(state->startCheckout(current)).ok());
    EXPECT_EQ(statusTexts, before);
    EXPECT_EQ(count(kCheckout), 1);

    // Signed out: the checkout asks to sign in, the cancel and the reload do nothing.
    state->signOut();
    ASSERT_TRUE(runTask(state->startCheckout(plan)).ok());
    EXPECT_EQ(state->billingError(), QStringLiteral("Сначала войдите в аккаунт."));
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Сначала войдите в аккаунт."));
    const QStringList signedOutTexts = statusTexts;
    // The total over every path, so any request of the cancel or the reload would show.
    const qsizetype requests = emulator.requests().size();
    ASSERT_TRUE(runTask(state->cancelSubscription()).ok());
    ASSERT_TRUE(runTask(state->refreshBilling()).ok());
    EXPECT_EQ(statusTexts, signedOutTexts);
    EXPECT_EQ(emulator.requests().size(), requests);
    EXPECT_FALSE(state->isBillingBusy());
}

// A refused cancel leaves the entitlement; an accepted one shows the reply's entitlement at once,
// reloads the summary, and writes its text only after the reload.
TEST_F(BillingActionsTest, CancellingTheRenewalShowsTheReplyThenReloads) {
    startSignedIn();
    // The ternary gives an optional status, so a missing entitlement fails the comparison instead
    // of being dereferenced.
    ASSERT_EQ(state->entitlement() ? state->entitlement()->status : std::nullopt, QStringLiteral("active"));

    // A refused cancel: its text and report, the entitlement as it was.
    emulator.addFault(fault(kCancel, 500));
    // Kept to show the refused cancel changed nothing.
    const std::optional<Entitlement> before = state->entitlement();
    ASSERT_TRUE(runTask(state->cancelSubscription()).ok());
    EXPECT_EQ(state->billingError(), QStringLiteral("HTTP 500: boom"));
    EXPECT_EQ(state->statusMessage(), QStringLiteral("HTTP 500: boom"));
    EXPECT_EQ(state->entitlement(), before);
    EXPECT_FALSE(state->isBillingBusy());
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports().back()["reason"], "billing_cancel_failed");
    EXPECT_EQ(reports().back()["samples"]["error"], "HTTP 500: boom");

    // The reply stands until the reload replaces it; the text comes after the reload.
    emulator.addFault(fault(kEntitlement, std::nullopt, true));
    const qsizetype plans = count(kPlans);
    auto cancel = state->cancelSubscription();
    // One held request means the cancel has been answered and the reload is waiting on the
    // entitlement.
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    ASSERT_TRUE(state->entitlement());
    EXPECT_EQ(state->entitlement()->status, QStringLiteral("canceled"));
    EXPECT_FALSE(state->billingError()) << "cleared when the cancel started";
    EXPECT_TRUE(state->isBillingBusy());
    // The success text is not written yet while the reload is pending.
    EXPECT_NE(state->statusMessage(), renewalCancelled);

    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(cancel)).ok());
    // The last text written, after the reload ended, is the success text.
    EXPECT_EQ(statusTexts.last(), renewalCancelled);
    EXPECT_FALSE(state->isBillingBusy());
    // The reload after the cancel asked for the plans once.
    EXPECT_EQ(count(kPlans), plans + 1);
    ASSERT_TRUE(state->billingSummary());
    EXPECT_EQ(state->billingSummary()->status, QStringLiteral("canceled"));

    // The account screen's reload runs whatever the flag.
    ASSERT_TRUE(runTask(state->refreshBilling()).ok());
    // A second reload, with the flag down, asks for the plans again.
    EXPECT_EQ(count(kPlans), plans + 2);
}

}  // namespace
