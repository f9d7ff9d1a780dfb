// The billing summary builder's tables.
#include "Services/Storage/BillingService.h"
#include "StoreTestSupport.h"

namespace {

// The separator expected between digit groups and before the currency sign in formatted prices.
const QString kNbsp = QStringLiteral("\u00a0");

// Fills BillingPlan in its member order with a fixed currency and count; the tier and status
// passed in drive matching and filtering.
BillingPlan plan(const char* id, qint64 cents, const char* tier, std::optional<QString> name = std::nullopt,
                 const char* status = "active", const char* interval = "monthly") {
    return BillingPlan{QString::fromUtf8(id), std::move(name), std::nullopt, cents, QStringLiteral("RUB"),
                       QString::fromUtf8(interval), 1, QString::fromUtf8(tier), QString::fromUtf8(status)};
}

Entitlement entitlement(bool active, bool vpnAccess, std::optional<QString> planId = std::nullopt,
                        std::optional<QString> tier = std::nullopt) {
    Entitlement e;
    e.active = active;
    e.vpnAccess = vpnAccess;
    e.planId = std::move(planId);
    e.tier = std::move(tier);
    // Status and dates are fixed values that the summary tests only compare as passed through
    // unchanged.
    e.status = QStringLiteral("canceled");
    e.currentPeriodEnd = QStringLiteral("2030-02-01T00:00:00Z");
    e.effectiveExpiresAt = QStringLiteral("2030-02-02T00:00:00Z");
    e.remainingText = QStringLiteral("30 дней");
    return e;
}

// Collects one string member from each option, in the summary's plan order.
QStringList column(const BillingSummary& s, QString BillingPlanOption::*field) {
    QStringList out;
    for (const auto& o : s.plans) out << o.*field;
    return out;
}

// Same as column, for a bool member.
QList<bool> flags(const BillingSummary& s, bool BillingPlanOption::*field) {
    QList<bool> out;
    for (const auto& o : s.plans) out << o.*field;
    return out;
}

// An empty server plan list makes the service fall back to its three built-in plans, which are the
// same in every row; only the status, texts, actions and current plan depend on the entitlement.
TEST(BillingService, FallbackPlansByEntitlement) {
    const BillingService service;
    struct Row {
        const char* name;
        std::optional<Entitlement> entitlement;
        BillingEntitlementStatus status;
        const char* title;
        const char* subtitle;
        QStringList actions;
        QList<bool> disabled;
        // Id of the option expected to be marked current, or none when no built-in plan matches
        // the entitlement.
        std::optional<QString> currentId;
    } rows[] = {
        {"no entitlement", std::nullopt, BillingEntitlementStatus::unknown, "Проверяем подписку",
         "Не удалось подтвердить текущий тариф. Обновите экран через несколько секунд.",
         {"Проверяем", "Проверяем", "Проверяем"}, {true, true, true}, std::nullopt},
        {"inactive", entitlement(false, false, QStringLiteral("pro_monthly")), BillingEntitlementStatus::inactive,
         "Выберите подписку", "Оплата откроется в браузере.", {"Купить", "Купить", "Купить"},
         {false, false, false}, std::nullopt},
        {"vpn access alone counts, upper-case plan id", entitlement(false, true, QStringLiteral("PRO_MONTHLY")),
         BillingEntitlementStatus::active, "Управление подпиской", "Текущий тариф отмечен. Можно перейти на другой.",
         {"Перейти", "Текущий", "Обновить"}, {false, true, false}, QStringLiteral("pro_monthly")},
        {"access without a matching plan", entitlement(true, false, QStringLiteral("gold"), QStringLiteral("x")),
         BillingEntitlementStatus::active, "Управление подпиской",
         "Подписка активна. Можно перейти на один из доступных тарифов.", {"Сменить", "Сменить", "Сменить"},
         {false, false, false}, std::nullopt},
        {"tier found inside an id", entitlement(true, false, std::nullopt, QStringLiteral("FAMILY")),
         BillingEntitlementStatus::active, "Управление подпиской", "Текущий тариф отмечен. Можно перейти на другой.",
         {"Перейти", "Перейти", "Текущий"}, {false, false, true}, QStringLiteral("family_monthly")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Passing an empty plan list each time checks the fallback for every entitlement row.
        const BillingSummary s = service.buildSummary({}, row.entitlement);
        EXPECT_EQ(column(s, &BillingPlanOption::name), (QStringList{"Базовый", "Pro", "Team"}));
        EXPECT_EQ(column(s, &BillingPlanOption::id), (QStringList{"basic_monthly", "pro_monthly", "family_monthly"}));
        EXPECT_EQ(column(s, &BillingPlanOption::provider), (QStringList{"platega", "platega", "platega"}));
        EXPECT_EQ(s.entitlementStatus, row.status);
        EXPECT_EQ(s.title, QString::fromUtf8(row.title));
        EXPECT_EQ(s.subtitle, QString::fromUtf8(row.subtitle));
        EXPECT_EQ(s.emptyMessage, QStringLiteral("Активные тарифы сейчас недоступны."));
        EXPECT_EQ(column(s, &BillingPlanOption::action), row.actions);
        EXPECT_EQ(flags(s, &BillingPlanOption::disabled), row.disabled);
        // Compares only the current plan's id, or nullopt when no plan is current.
        EXPECT_EQ(s.currentPlan ? std::optional(s.currentPlan->id) : std::nullopt, row.currentId);
        // The entitlement's dates and texts are copied into the summary as they are, and are empty
        // when there is no entitlement.
        EXPECT_EQ(s.currentPeriodEnd, row.entitlement ? row.entitlement->currentPeriodEnd : std::nullopt);
        EXPECT_EQ(s.effectiveExpiresAt, row.entitlement ? row.entitlement->effectiveExpiresAt : std::nullopt);
        EXPECT_EQ(s.remainingText, row.entitlement ? row.entitlement->remainingText : std::nullopt);
        EXPECT_EQ(s.status, row.entitlement ? row.entitlement->status : std::nullopt);
    }
    const BillingSummary s = service.buildSummary({}, std::nullopt);
    // The first fallback plan's meta is the price of 19900 cents as 199 plus the separator and
    // per-month sign, then the device text for a count of 1, joined by a middle dot.
    EXPECT_EQ(s.plans[0].meta, QStringLiteral("199") + kNbsp + QStringLiteral("₽/мес. · 1 устройство"));
}

TEST(BillingService, ServerPlansOrderFilterAndCurrentRows) {
    const BillingService service;
    // Inactive plans are dropped (no fallback then); equal amounts go by id; names come from tiers.
    const QList<BillingPlan> plans = {
        plan("zeta", 500, "team_plus"), plan("alpha", 500, ""),
        plan("retired", 100, "basic", QStringLiteral("Old"), "archived"),
        plan("pro_yearly", 900, "", QStringLiteral("")), plan("pro_monthly", 900, ""),
    };
    const BillingSummary s = service.buildSummary(plans, entitlement(true, true, std::nullopt, QStringLiteral("pro")));
    // The archived plan is removed; alpha and zeta both cost 500 and are ordered by id, and
    // pro_monthly comes before pro_yearly at 900.
    EXPECT_EQ(column(s, &BillingPlanOption::id), (QStringList{"alpha", "zeta", "pro_monthly", "pro_yearly"}));
    // alpha has neither a name nor a tier, so its label comes from its id; zeta's tier team_plus
    // gives Team; an explicitly empty name stays empty.
    EXPECT_EQ(column(s, &BillingPlanOption::name), (QStringList{"Alpha", "Team", "Pro", ""}));
    EXPECT_EQ(flags(s, &BillingPlanOption::current), (QList<bool>{false, false, true, false}));
    // Cheaper plans get the switch-down text, the current one is marked current, and pro_yearly
    // costs the same as the current plan, so it gets the change text.
    EXPECT_EQ(column(s, &BillingPlanOption::action), (QStringList{"Перейти", "Перейти", "Текущий", "Сменить"}));

    // Two plans sharing the current tier are both current; the summary names the first.
    const QList<BillingPlan> sameTier = {plan("b", 200, "pro"), plan("a", 300, "pro"), plan("c", 100, "basic")};
    // The plan id is a, whose tier is pro; b shares that tier, so both become current while c
    // (tier basic) does not.
    const BillingSummary t = service.buildSummary(sameTier, entitlement(true, false, QStringLiteral("a")));
    EXPECT_EQ(flags(t, &BillingPlanOption::current), (QList<bool>{false, true, true}));
    EXPECT_EQ(flags(t, &BillingPlanOption::disabled), (QList<bool>{false, true, true}));
    ASSERT_TRUE(t.currentPlan);
    // Sorted by amount the order is c 100, b 200, a 300, so b is the first current plan and the
    // summary names it, not a.
    EXPECT_EQ(t.currentPlan->id, QStringLiteral("b"));

    const BillingSummary none =
        service.buildSummary({plan("x", 1, "", std::nullopt, "inactive")}, entitlement(true, true));
    EXPECT_TRUE(none.plans.isEmpty());
    EXPECT_EQ(none.emptyMessage, QStringLiteral("Активные тарифы сейчас недоступны."));
}

TEST(BillingService, PlanLabels) {
    struct Row {
        QStringList candidates;
        const char* label;
    } rows[] = {
        {{"basic", "x"}, "Basic"},           {{"", "family_monthly"}, "Family"}, {{"", ""}, "Pro"},
        {{"team_plus", "x"}, "Team"},        {{" __-- ", "-yearly_"}, "Yearly"}, {{"\n élan-x", ""}, "Élan"},
        {{"ßig", ""}, "SSig"},
    };
    // The first candidate that still has text after separators are trimmed supplies the label, cut
    // at the first separator and capitalised; "ßig" becomes "SSig" because the first letter is
    // fully upper-cased.
    for (const Row& row : rows) {
        EXPECT_EQ(BillingService::planLabel(row.candidates), QString::fromUtf8(row.label));
    }
}

TEST(BillingService, IntervalTexts) {
    struct Row {
        const char* interval;
        const char* text;
    } rows[] = {
        {"year", "год"}, {"Yearly", "год"}, {"ANNUAL", "год"}, {" yearly", "мес."}, {"week", "нед."},
        {"Weekly", "нед."}, {"day", "день"}, {"DAILY", "день"}, {"monthly", "мес."}, {"month", "мес."}, {"", "мес."},
    };
    // Matching ignores case but not spaces: " yearly" with a leading space falls through to the
    // monthly text, as does an empty interval.
    for (const Row& row : rows) {
        EXPECT_EQ(BillingService::intervalText(QString::fromUtf8(row.interval)), QString::fromUtf8(row.text))
            << row.interval;
    }
}

TEST(BillingService, MoneyTexts) {
    struct Row {
        qint64 cents;
        const char* currency;
        const char* interval;
        QString text;
    } rows[] = {
        {19900, "RUB", "monthly", "199" + kNbsp + "₽/мес."},
        {12345, "rub", "Yearly", "123,45" + kNbsp + "₽/год"},
        {149900, "RUB", "monthly", "1" + kNbsp + "499" + kNbsp + "₽/мес."},
        {12340, "RUB", "weekly", "123,40" + kNbsp + "₽/нед."},
        {0, "RUB", "day", "0" + kNbsp + "₽/день"},
        {999, "USD", "monthly", "9,99" + kNbsp + "$/мес."},
        {500, "EUR", "monthly", "5" + kNbsp + "€/мес."},
        // Codes the formatter refuses: the whole value and the code as it stands.
        {12345, "ru", "monthly", "123 ru/мес."},
        {-150, "☃☃☃", "annual", "-1 ☃☃☃/год"},
    };
    // Known currencies print cents with a comma decimal part, which is dropped when it is zero,
    // and a group separator; codes the formatter refuses print the amount divided by 100 and
    // truncated (-150 gives -1), a plain space and the code as given.
    for (const Row& row : rows) {
        BillingPlan p = plan("p", row.cents, "");
        p.currency = QString::fromUtf8(row.currency);
        p.interval = QString::fromUtf8(row.interval);
        EXPECT_EQ(BillingService::planPrice(p), row.text) << row.cents << " " << row.currency;
    }
}

TEST(BillingService, DeviceLimitPluralForms) {
    struct Row {
        qint64 n;
        const char* text;
    } rows[] = {
        {1, "1 устройство"},    {21, "21 устройство"},  {101, "101 устройство"}, {2, "2 устройства"},
        {3, "3 устройства"},    {4, "4 устройства"},    {22, "22 устройства"},   {104, "104 устройства"},
        {0, "0 устройств"},     {5, "5 устройств"},     {11, "11 устройств"},    {12, "12 устройств"},
        {14, "14 устройств"},   {20, "20 устройств"},   {25, "25 устройств"},    {111, "111 устройств"},
        {112, "112 устройств"}, {-3, "0 устройств"},
    };
    // Russian plural forms: a last digit of 1 except 11 takes the first form, 2 to 4 except 12 to
    // 14 the second, all others the third; a negative count is shown as 0.
    for (const Row& row : rows) {
        EXPECT_EQ(BillingService::deviceLimitText(row.n), QString::fromUtf8(row.text)) << row.n;
    }
}

TEST(BillingService, ActionTexts) {
    const BillingPlan current = plan("pro", 500, "pro");
    struct Row {
        BillingPlan plan;
        std::optional<BillingPlan> current;
        bool access;
        const char* action;
    } rows[] = {
        {plan("pro", 900, "x"), current, true, "Текущий"},
        {plan("other", 900, "pro"), current, false, "Текущий"},
        {plan("cheap", 100, ""), current, false, "Купить"},
        {plan("cheap", 100, ""), std::nullopt, true, "Сменить"},
        {plan("dear", 900, ""), current, true, "Обновить"},
        {plan("cheap", 100, ""), current, true, "Перейти"},
        {plan("same", 500, ""), current, true, "Сменить"},
        {plan("PRO", 500, "Pro"), current, true, "Сменить"},  // exact comparisons
    };
    // A matching id or tier marks the plan current even without access; otherwise no access means
    // buy, no current plan means change, and a higher, lower or equal price means upgrade, switch
    // down or change.
    for (const Row& row : rows) {
        EXPECT_EQ(BillingService::planActionText(row.plan, row.current, row.access), QString::fromUtf8(row.action))
            << row.plan.id.toStdString();
    }
}

}  // namespace
