// The account screen rendered offscreen over the real state object against the emulator:
// what it shows signed out and for the seed account, the payment rows and their receipts,
// the error line, the small buttons' hints, and the billing actions driven through its
// buttons.
#include "HoverHint.h"
#include "StateViewHarness.h"
#include "ViewQuery.h"

#include "Views/Account/PaymentHistoryRules.h"

#include <QQuickItem>

#include <nlohmann/json.hpp>

namespace {

using viewquery::descendant;
using viewquery::shown;

class AccountViewTest : public StateViewHarness {
protected:
    // A started state object of the seed account.
    void startSignedIn() {
        storeSession();
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_EQ(state->billingPayments().size(), 3);
    }

    void load() { loadView("KIV.Account", "AccountPanel", {}, QSize(430, 1100)); }

    QString text(const QString& name) const { return view->property(name, "text").toString(); }
    bool isShown(const QString& name) const { return shown(view->findItem(name)); }
    QQuickItem* row(const QString& paymentId) const { return view->findItem("paymentRow_" + paymentId); }
    QString rowText(const QString& paymentId, const QString& name) const {
        QQuickItem* item = descendant(row(paymentId), name);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    bool rowShows(const QString& paymentId, const QString& name) const {
        return shown(descendant(row(paymentId), name));
    }
};

TEST_F(AccountViewTest, SignedOutShowsTheSummaryAndTheSignInButtonOnly) {
    build();
    load();
    EXPECT_EQ(text("accessBadge"), "Нет");
    EXPECT_EQ(view->property("accessBadge", "tone").toString(), "neutral");
    EXPECT_EQ(text("pageSubtitle"), "Войдите в KIV");
    EXPECT_EQ(text("accessTitle"), "Требуется вход");
    EXPECT_FALSE(isShown("accessSubtitle"));
    EXPECT_EQ(view->property("summaryIcon", "name").toString(), "person.crop.circle");
    EXPECT_EQ(descendant(view->findItem("planFact"), "factValue")->property("text").toString(), "Требуется вход");
    EXPECT_EQ(descendant(view->findItem("statusFact"), "factValue")->property("text").toString(), "Нет");
    EXPECT_TRUE(isShown("signInButton"));
    EXPECT_FALSE(isShown("subscriptionPanel"));
    EXPECT_FALSE(isShown("paymentsPanel"));
    // Nothing to refresh without a session.
    EXPECT_EQ(count("/v1/billing/plans"), 0);

    // The button starts the browser sign-in.
    ASSERT_TRUE(view->click("signInButton"));
    ASSERT_TRUE(view->waitUntil([this] { return state->isWaitingForWebAuth(); }));
    ASSERT_EQ(test.webAuth->shown().size(), 1);
    EXPECT_EQ(test.webAuth->shown().front().url.path(), "/auth/app");
    state->cancelWebAuth();
    expectNoViewErrors();
}

TEST_F(AccountViewTest, ShowsTheSeedAccountPlanAndPayments) {
    startSignedIn();
    const qsizetype plansBefore = count("/v1/billing/plans");
    load();
    // Shown: the billing data is refreshed once.
    ASSERT_TRUE(view->waitUntil([&] { return count("/v1/billing/plans") == plansBefore + 1; }));

    EXPECT_EQ(text("pageSubtitle"), "demo@kiv.example");
    EXPECT_EQ(text("accessBadge"), "Активен");
    EXPECT_EQ(view->property("accessBadge", "tone").toString(), "good");
    EXPECT_EQ(text("accessTitle"), "KIV Pro");
    EXPECT_EQ(text("accessSubtitle"), "Действует до 14 января 2027");
    EXPECT_EQ(view->property("summaryIcon", "name").toString(), "checkmark.seal.fill");
    EXPECT_EQ(text("planBadge"), "KIV Pro");
    EXPECT_FALSE(isShown("signInButton"));
    EXPECT_TRUE(isShown("renewButton"));
    EXPECT_TRUE(isShown("refreshBillingButton"));
    EXPECT_TRUE(isShown("cancelRenewalButton"));
    EXPECT_FALSE(isShown("billingError"));
    EXPECT_FALSE(isShown("emptyPayments"));
    EXPECT_FALSE(isShown("billingProgress"));

    struct Row {
        const char* id;
        QString amount;
        QString status;
        QString tone;
        QString plan;
        QString date;
        bool receipt;
    } rows[] = {
        {"pay_0003", PaymentHistory::amountText(49900, "RUB"), "Оплачено", "good", "pro-monthly · yookassa",
         *PaymentHistory::shortDateTime("2026-12-14T09:30:00Z"), true},
        {"pay_0002", PaymentHistory::amountText(49900, "RUB"), "Возврат", "warning", "pro-monthly · yookassa",
         *PaymentHistory::shortDateTime("2026-11-14T09:29:40Z"), false},
        {"pay_0001", PaymentHistory::amountText(29900, "RUB"), "Ошибка", "warning", "basic-monthly · yookassa",
         *PaymentHistory::shortDateTime("2026-10-14T08:00:00Z"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        ASSERT_TRUE(shown(row(r.id)));
        EXPECT_EQ(rowText(r.id, "paymentAmount"), r.amount);
        EXPECT_EQ(rowText(r.id, "paymentStatus"), r.status);
        EXPECT_EQ(descendant(row(r.id), "paymentStatus")->property("tone").toString(), r.tone);
        EXPECT_EQ(rowText(r.id, "paymentPlan"), r.plan);
        EXPECT_EQ(rowText(r.id, "paymentDate"), r.date);
        EXPECT_EQ(rowShows(r.id, "receiptButton"), r.receipt);
    }
    // Rows in the published order, top to bottom.
    EXPECT_LT(row("pay_0003")->mapToScene({0, 0}).y(), row("pay_0002")->mapToScene({0, 0}).y());
    EXPECT_LT(row("pay_0002")->mapToScene({0, 0}).y(), row("pay_0001")->mapToScene({0, 0}).y());

    // The receipt goes to the environment's URL opener.
    QQuickItem* receipt = descendant(row("pay_0003"), "receiptButton");
    view->click(receipt->mapToScene({receipt->width() / 2, receipt->height() / 2}));
    ASSERT_TRUE(view->waitUntil([this] { return !test.openedPages->isEmpty(); }));
    EXPECT_EQ(*test.openedPages, QList<QUrl>{QUrl("https://pay.kiv.example/receipts/pay_0003")});
    expectNoViewErrors();
}

// The small buttons' hints, pointed at: cards of the kit's palette, under their buttons, so
// the subscription's subtitle above the refresh button stays in view.
TEST_F(AccountViewTest, HintsOfTheSmallButtonsAreDrawnInThePalette) {
    const hoverhint::Hovering hovering;
    startSignedIn();
    load();
    ASSERT_TRUE(waitForQuiet());  // the refresh of the shown screen
    QQuickItem* subtitle = view->findItem("subscriptionSubtitle");
    ASSERT_TRUE(shown(subtitle));
    ASSERT_FALSE(text("subscriptionSubtitle").isEmpty());
    struct Row {
        const char* name;
        QQuickItem* button;
        QString hint;
    } rows[] = {
        {"refresh", view->findItem("refreshBillingButton"), "Обновить подписку"},
        {"receipt", descendant(row("pay_0003"), "receiptButton"), "Открыть чек"},
    };
    const QRectF window(QPointF(0, 0), view->window()->size());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(shown(r.button));
        const QRectF button = hoverhint::sceneRect(r.button);
        QQuickItem* hint = hoverhint::hintAt(*view, button.center(), r.hint);
        ASSERT_NE(hint, nullptr);
        const QRectF box = hoverhint::sceneRect(hint);
        hoverhint::expectInThePalette(*view, hint);
        EXPECT_GE(box.top(), button.bottom()) << "the hint covers its button";
        EXPECT_FALSE(box.intersects(hoverhint::sceneRect(subtitle))) << "the hint covers the subtitle";
        EXPECT_TRUE(window.contains(box));
        // Pointed away, the hint goes.
        view->hover(QPointF(2, 2));
        ASSERT_TRUE(view->waitUntil([&] { return view->openPopups().isEmpty(); }));
    }
    expectNoViewErrors();
}

// The refresh of a showing lasts as long as the screen is shown: hidden or removed, the screen
// takes it along, and its late failure shows no error line, no status and no report.
class AccountLeaveTest : public AccountViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AccountLeaveTest, LeavingTheScreenCallsItsRefreshOff) {
    const bool removed = GetParam();
    startSignedIn();
    const std::optional<BillingSummary> summary = state->billingSummary();
    const std::optional<QString> status = state->statusMessage();
    emulator.addFault(fault("/v1/billing/plans", 500, true));
    load();
    ASSERT_TRUE(view->waitUntil([&] { return emulator.heldCount() == 1; }));

    if (removed) {
        view.reset();
    } else {
        qobject_cast<QQuickItem*>(view->root())->setVisible(false);
    }
    emulator.releaseHeld();
    ASSERT_TRUE(waitForQuiet());

    EXPECT_FALSE(state->billingError());
    EXPECT_EQ(state->billingSummary(), summary);
    EXPECT_EQ(state->statusMessage(), status);
    EXPECT_EQ(count("/v1/diagnostics/client"), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, AccountLeaveTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Removed" : "Hidden"); });

// The rows the service sends: at most six, and a receipt button only for a web address.
TEST_F(AccountViewTest, SixRowsAtMostAndReceiptsOnlyForWebAddresses) {
    const char* links[] = {nullptr, "", "/receipts/3", "file:///etc/passwd", "javascript:alert(1)",
                           "http://127.0.0.1:9/receipts/6", "https://pay.kiv.example/receipts/7"};
    nlohmann::json payments = nlohmann::json::array();
    for (int i = 1; i <= 7; ++i) {
        nlohmann::json p = {{"id", "pay_" + std::to_string(i)}, {"provider", "yookassa"}, {"amount_minor", 100 * i},
                            {"currency", "RUB"}, {"method", "card"}, {"status", "paid"},
                            {"created_at", "2026-12-14T09:29:12Z"}};
        if (links[i - 1]) p["receipt_url"] = links[i - 1];
        payments.push_back(p);
    }
    startSignedIn();
    kivemu::Fault reply;
    reply.path = "/v1/billing/payments";
    reply.status = 200;
    reply.body = QByteArray::fromStdString(payments.dump());
    emulator.addFault(reply);
    load();
    ASSERT_TRUE(view->waitUntil([this] { return state->billingPayments().size() == 7; }));
    ASSERT_TRUE(view->waitUntil([this] { return shown(row("pay_6")); }));
    EXPECT_EQ(row("pay_7"), nullptr);
    const std::pair<const char*, bool> receipts[] = {{"pay_1", false}, {"pay_2", false}, {"pay_3", false},
                                                     {"pay_4", false}, {"pay_5", false}, {"pay_6", true}};
    for (const auto& [id, hasButton] : receipts) EXPECT_EQ(rowShows(id, "receiptButton"), hasButton) << id;
    expectNoViewErrors();
}

TEST_F(AccountViewTest, CancellingRenewalHidesTheCancelButton) {
    startSignedIn();
    load();
    ASSERT_TRUE(isShown("cancelRenewalButton"));
    // The request waits in the emulator, so the busy state can be seen.
    emulator.addFault(fault("/v1/billing/subscription/cancel", std::nullopt, /*hold=*/true));
    ASSERT_TRUE(view->click("cancelRenewalButton"));
    ASSERT_TRUE(view->waitUntil([this] { return emulator.heldCount() == 1; }));
    EXPECT_TRUE(isShown("billingProgress"));
    EXPECT_FALSE(view->property("billingActions", "enabled").toBool());
    EXPECT_FALSE(view->property("cancelRenewalButton", "enabled").toBool());
    EXPECT_FALSE(view->property("refreshBillingButton", "enabled").toBool());

    emulator.releaseHeld();
    ASSERT_TRUE(view->waitUntil([this] { return !isShown("cancelRenewalButton") && !state->isBillingBusy(); }));
    EXPECT_EQ(text("accessSubtitle"), "Автопродление отключено, доступ до 14 января 2027");
    EXPECT_TRUE(view->property("billingActions", "enabled").toBool());
    EXPECT_TRUE(view->property("refreshBillingButton", "enabled").toBool());
    EXPECT_FALSE(isShown("billingProgress"));
    EXPECT_EQ(state->statusMessage(), "Подписка отменена. Доступ сохранится до конца оплаченного периода.");
    expectNoViewErrors();
}

// "Продлить" would hand the current plan to the checkout, but the summary marks the current
// plan as not to be chosen and the checkout ignores such a plan: the button shows, disabled,
// and neither a press nor the presenter's action sends anything.
TEST_F(AccountViewTest, RenewShowsDisabledForTheCurrentPlanTheCheckoutWouldIgnore) {
    startSignedIn();
    load();
    waitForQuiet();
    ASSERT_TRUE(state->billingSummary()->currentPlan);
    ASSERT_EQ(state->billingSummary()->currentPlan->id, "pro-monthly");
    ASSERT_TRUE(state->billingSummary()->currentPlan->disabled);
    ASSERT_TRUE(isShown("renewButton"));
    EXPECT_EQ(view->property("renewButton", "text").toString(), "Продлить");
    EXPECT_FALSE(view->property("renewButton", "enabled").toBool());
    EXPECT_TRUE(view->property("billingActions", "enabled").toBool());

    const auto status = state->statusMessage();
    ASSERT_TRUE(view->click("renewButton"));
    QObject* presenter = view->find("accountPresenter");
    ASSERT_NE(presenter, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(presenter, "renew"));
    waitForQuiet();
    EXPECT_EQ(count("/v1/billing/checkout-session"), 0);
    EXPECT_TRUE(test.openedPages->isEmpty());
    EXPECT_EQ(state->statusMessage(), status);
    EXPECT_FALSE(state->billingError().has_value());
    EXPECT_FALSE(state->isBillingBusy());
    expectNoViewErrors();
}

TEST_F(AccountViewTest, BillingErrorLine) {
    startSignedIn();
    struct Row {
        const char* name;
        QByteArray message;
        std::optional<QString> shown;
    } rows[] = {
        {"service error", "boom", QStringLiteral("HTTP 500: boom")},
        {"proxy page", "404 page not found", std::nullopt},
    };
    load();
    waitForQuiet();  // the refresh of the shown screen
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        emulator.addFault(fault("/v1/billing/plans", 500, false, 1, row.message));
        ASSERT_TRUE(view->click("refreshBillingButton"));
        ASSERT_TRUE(view->waitUntil([this] { return state->billingError().has_value(); }));
        // The presenter follows the state object at once.
        EXPECT_EQ(isShown("billingError"), row.shown.has_value());
        if (row.shown) {
            EXPECT_EQ(text("billingError"), *row.shown);
        }
        // A clean refresh clears the error again.
        ASSERT_TRUE(view->click("refreshBillingButton"));
        ASSERT_TRUE(view->waitUntil([this] { return !state->billingError().has_value(); }));
        EXPECT_FALSE(isShown("billingError"));
    }
    expectNoViewErrors();
}

}  // namespace
