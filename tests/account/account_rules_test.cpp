// The account screen's derived values as tables: access badge, title and subtitle, the
// cancel condition, the error line, the plan name and subtitle, and how many payments show.
#include "AccountFixtures.h"

#include "Views/Account/AccountScreenRules.h"

#include <gtest/gtest.h>

namespace {

using Tone = KIVStatusBadge::Tone;
using namespace accounttest;

// Sets only active and vpnAccess; other fields keep their defaults, so each case below adds only
// what it tests.
Entitlement access(bool active, bool vpnAccess) {
    Entitlement e;
    e.active = active;
    e.vpnAccess = vpnAccess;
    return e;
}

// Signed out, the badge and title are fixed, but the subtitle still comes from any entitlement;
// signed in without one, the screen shows a checking state. Access means active or vpnAccess. The
// title takes the first of: display name, subscription title, capitalized tier, then 'Активна'.
// The subtitle takes the first of: remaining text, 'Оплачен до' with the raw period end, then the
// access or no-access line.
TEST(AccountScreenRules, AccessBadgeTitleAndSubtitle) {
    Entitlement vpnOnly = access(false, true);
    vpnOnly.displayName = "KIV Pro";
    vpnOnly.remainingText = "Действует до 14 января 2027";

    Entitlement tierOnly = access(true, false);
    tierOnly.tier = "pro";

    Entitlement twoWordTier = access(true, false);
    // The doubled blank survives and each word is recapitalized, giving 'Pro  Max'.
    twoWordTier.tier = "PRO  max";

    Entitlement titleOnly = access(true, false);
    titleOnly.subscriptionTitle = "Годовая";
    titleOnly.tier = "pro";

    Entitlement emptyName = access(true, false);
    // A display name that is present but empty is taken as the title, not skipped.
    emptyName.displayName = "";
    emptyName.subscriptionTitle = "Годовая";

    Entitlement paidUntil = access(true, false);
    paidUntil.remainingText = "";
    // With empty remaining text, the period end is shown raw and unformatted after 'Оплачен до'.
    paidUntil.currentPeriodEnd = "2027-01-14T00:00:00Z";

    Entitlement remainingWins = access(true, false);
    remainingWins.remainingText = "Еще 30 дней";
    remainingWins.currentPeriodEnd = "2027-01-14T00:00:00Z";

    Entitlement emptyTexts = access(true, false);
    emptyTexts.remainingText = "";
    emptyTexts.currentPeriodEnd = "";

    Entitlement none = access(false, false);
    none.displayName = "KIV Pro";

    Entitlement lapsedWithDate = access(false, false);
    // Without access, a period end still replaces the subscribe prompt.
    lapsedWithDate.currentPeriodEnd = "2026-01-01T00:00:00Z";

    struct Row {
        const char* name;
        bool signedIn;
        std::optional<Entitlement> entitlement;
        QString badge;
        Tone tone;
        QString title;
        std::optional<QString> subtitle;
        bool hasAccess;
    } rows[] = {
        {"signed out", false, std::nullopt, "Нет", Tone::neutral, "Требуется вход", std::nullopt, false},
        // The subtitle looks at the entitlement first, whatever the session.
        {"signed out with an entitlement", false, vpnOnly, "Нет", Tone::neutral, "Требуется вход",
         "Действует до 14 января 2027", true},
        {"before the entitlement", true, std::nullopt, "Проверка", Tone::neutral, "Проверяем",
         "Данные обновятся автоматически", false},
        {"VPN access without active", true, vpnOnly, "Активен", Tone::good, "KIV Pro", "Действует до 14 января 2027",
         true},
        {"tier only", true, tierOnly, "Активен", Tone::good, "Pro", "VPN-доступ активен", true},
        {"tier of two words", true, twoWordTier, "Активен", Tone::good, "Pro  Max", "VPN-доступ активен", true},
        {"title before tier", true, titleOnly, "Активен", Tone::good, "Годовая", "VPN-доступ активен", true},
        {"empty display name", true, emptyName, "Активен", Tone::good, "", "VPN-доступ активен", true},
        {"nothing named", true, access(true, false), "Активен", Tone::good, "Активна", "VPN-доступ активен", true},
        {"paid until, as received", true, paidUntil, "Активен", Tone::good, "Активна",
         "Оплачен до 2027-01-14T00:00:00Z", true},
        {"remaining text wins", true, remainingWins, "Активен", Tone::good, "Активна", "Еще 30 дней", true},
        {"empty texts", true, emptyTexts, "Активен", Tone::good, "Активна", "VPN-доступ активен", true},
        {"no access", true, none, "Нет", Tone::warning, "Нет активной подписки", "Оформите подписку для VPN-доступа",
         false},
        {"no access, a period end", true, lapsedWithDate, "Нет", Tone::warning, "Нет активной подписки",
         "Оплачен до 2026-01-01T00:00:00Z", false},
    };
    // SCOPED_TRACE tags each failure with the row's name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto badge = AccountScreen::accessBadge(row.signedIn, row.entitlement);
        EXPECT_EQ(badge.text, row.badge);
        EXPECT_EQ(badge.tone, row.tone);
        EXPECT_EQ(AccountScreen::accessTitle(row.signedIn, row.entitlement), row.title);
        EXPECT_EQ(AccountScreen::accessSubtitle(row.signedIn, row.entitlement), row.subtitle);
        // hasAccess ignores the session, as the second row shows.
        EXPECT_EQ(AccountScreen::hasAccess(row.entitlement), row.hasAccess);
    }
}

// Each word gets an upper-case first letter and a lower-case rest, for accented Latin and Cyrillic
// too. Spaces and tabs, leading ones included, are kept as they are, and an empty text stays
// empty.
TEST(AccountScreenRules, CapitalizedWords) {
    const std::pair<QString, QString> rows[] = {
        {"pro", "Pro"},
        {"PRO", "Pro"},
        {"pro plus", "Pro Plus"},
        {" team\tyearly", " Team\tYearly"},
        {"élite", "Élite"},
        {"пРО", "Про"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(AccountScreen::capitalizedWords(in), out) << in;
}

// The renew button shows with a current plan and is enabled only when the checkout would
// take that plan; the summary marks every current plan as not to be chosen.
TEST(AccountScreenRules, RenewShowsWithACurrentPlanAndIsEnabledOnlyForOneTheCheckoutTakes) {
    // No argument builds a summary without a current plan; a bool builds a current plan with that
    // disabled flag. Renew shows whenever a current plan exists and is enabled only when that plan
    // is not disabled.
    const auto summary = [](std::optional<bool> disabled) {
        BillingSummary s;
        s.entitlementStatus = BillingEntitlementStatus::active;
        if (disabled) {
            BillingPlanOption plan;
            plan.id = QStringLiteral("pro-monthly");
            plan.current = true;
            plan.disabled = *disabled;
            s.currentPlan = plan;
        }
        // Entitlement status is active in every case, so only the current plan varies.
        return std::optional<BillingSummary>(s);
    };
    struct Row {
        const char* name;
        std::optional<BillingSummary> summary;
        bool shows, enabled;
    } rows[] = {
        {"no summary", std::nullopt, false, false},
        {"no current plan", summary(std::nullopt), false, false},
        {"current plan, as the summary marks it", summary(true), true, false},
        {"current plan the checkout takes", summary(false), true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AccountScreen::showsRenew(row.summary), row.shows);
        EXPECT_EQ(AccountScreen::renewEnabled(row.summary), row.enabled);
    }
}

// Cancel needs a summary with active entitlement status and a status that is absent or is not
// 'canceled' in any letter case. Apart from letter case the match is exact, so 'cancelled' and
// 'canceled ' still allow cancelling.
TEST(AccountScreenRules, CancelOnlyForAnActiveSubscriptionNotCanceled) {
    const auto summary = [](BillingEntitlementStatus status, std::optional<QString> state) {
        BillingSummary s;
        s.entitlementStatus = status;
        s.status = std::move(state);
        return std::optional<BillingSummary>(s);
    };
    using S = BillingEntitlementStatus;
    struct Row {
        const char* name;
        std::optional<BillingSummary> summary;
        bool canCancel;
    } rows[] = {
        {"no summary", std::nullopt, false},
        {"active, no status", summary(S::active, std::nullopt), true},
        {"active", summary(S::active, "active"), true},
        {"canceled", summary(S::active, "canceled"), false},
        {"Canceled", summary(S::active, "Canceled"), false},
        {"CANCELED", summary(S::active, "CANCELED"), false},
        {"cancelled is another word", summary(S::active, "cancelled"), true},
        {"canceled with a blank", summary(S::active, "canceled "), true},
        {"inactive", summary(S::inactive, std::nullopt), false},
        {"unknown", summary(S::unknown, "active"), false},
    };
    for (const Row& row : rows) EXPECT_EQ(AccountScreen::canCancelSubscription(row.summary), row.canCancel) << row.name;
}

// The text is trimmed first, so '  HTTP 500: boom \n' shows as 'HTTP 500: boom'. Blank text is
// hidden, and so is the lower-case '404 page not found', with or without its 'HTTP 404: ' prefix.
// The capitalized form shows, so that match is case-sensitive.
TEST(AccountScreenRules, VisibleBillingError) {
    struct Row {
        std::optional<QString> error;
        std::optional<QString> shown;
    } rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"  HTTP 500: boom \n", "HTTP 500: boom"},
        {"HTTP 404: 404 page not found", std::nullopt},
        {"404 page not found\n", std::nullopt},
        {"HTTP 404: 404 Page Not Found", "HTTP 404: 404 Page Not Found"},
        {"Платежная ссылка недоступна.", "Платежная ссылка недоступна."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AccountScreen::visibleBillingError(row.error), row.shown) << row.error.value_or("<none>");
    }
}

// The plan name is the current plan's name or the given fallback. The subscription subtitle is the
// summary's own subtitle whenever a summary exists, even when empty. Without a summary it is the
// access subtitle, and with neither it is a fixed management line.
TEST(AccountScreenRules, PlanNameAndSubscriptionSubtitle) {
    BillingPlanOption pro;
    pro.id = "pro-monthly";
    pro.name = "KIV Pro";
    BillingSummary withPlan;
    withPlan.subtitle = "Ежемесячная подписка";
    withPlan.currentPlan = pro;
    BillingSummary withoutPlan;
    withoutPlan.subtitle = "";

    struct Row {
        const char* name;
        std::optional<BillingSummary> summary;
        std::optional<QString> accessSubtitle;
        QString plan;
        QString subtitle;
    } rows[] = {
        {"current plan", withPlan, "VPN-доступ активен", "KIV Pro", "Ежемесячная подписка"},
        {"summary without plan", withoutPlan, "VPN-доступ активен", "Нет активной подписки", ""},
        {"no summary", std::nullopt, "Данные обновятся автоматически", "Нет активной подписки",
         "Данные обновятся автоматически"},
        {"nothing at all", std::nullopt, std::nullopt, "Нет активной подписки", "Управление тарифом и платежами."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fallback is passed in, so the test fixes it to the no-subscription text.
        EXPECT_EQ(AccountScreen::planName(row.summary, "Нет активной подписки"), row.plan);
        EXPECT_EQ(AccountScreen::subscriptionSubtitle(row.summary, row.accessSubtitle), row.subtitle);
    }
}

// The counts cover empty, below, exactly at, one over and well over the limit of six.
TEST(AccountScreenRules, AtMostSixPaymentsInPublishedOrder) {
    for (int count : {0, 1, 6, 7, 24}) {
        QList<BillingPayment> payments;
        // Distinct ids pay_0, pay_1 and so on make the order check meaningful.
        for (int i = 0; i < count; ++i) payments << payment(QStringLiteral("pay_%1").arg(i));
        const auto shown = AccountScreen::visiblePayments(payments);
        // ASSERT stops the case before the loop below could index past a short result.
        ASSERT_EQ(shown.size(), std::min(count, 6)) << count;
        for (qsizetype i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].id, payments[i].id);
    }
}

}  // namespace
