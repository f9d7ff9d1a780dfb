/*
 * Turns a list of billing plans and an optional entitlement into the account screen's
 * BillingSummary. buildSummary keeps only active plans, using the instance's fallback plans when
 * the given list is empty, and orders them by price. It then finds the plan the entitlement points
 * at and builds one option per plan from the static text helpers. The entitlement decides one of
 * three statuses, which picks the title and subtitle and whether options can be chosen. When ICU
 * cannot format a price, planPrice falls back to plain digits instead of failing.
 */
#include "Services/Storage/BillingService.h"

#include "Support/TextHelpers.h"

#include <QTextBoundaryFinder>

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Provider given to the fallback plans and to any option whose plan carries no provider of its
// own.
const QString kDefaultProvider = QStringLiteral("platega");

// Unicode scalar order after canonical normalisation.
bool idLess(const QString& a, const QString& b) {
    // Normalising first makes a precomposed letter and its base-plus-combining spelling compare
    // equal; comparing UCS-4 code points rather than UTF-16 units keeps characters above U+FFFF in
    // code point order.
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// A plan is current when it matches the current plan by id, or shares its tier. An empty tier
// never matches, so tierless plans are not all marked current together.
bool isCurrent(const BillingPlan& plan, const std::optional<BillingPlan>& current) {
    if (!current) return false;
    return plan.id == current->id || (!plan.tier.isEmpty() && plan.tier == current->tier);
}

QString firstCharacterUppercased(const QString& text) {
    // Cutting at the first grapheme boundary uppercases a letter together with its combining
    // marks, so an "e" followed by an accent becomes one uppercased unit.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = finder.toNextBoundary();
    // Empty text has no next boundary, so the whole (empty) string is used and an empty input
    // returns empty.
    if (end <= 0) end = text.size();
    return KIVText::uppercased(text.left(end)) + text.mid(end);
}

}  // namespace

BillingService::BillingService() : fallbackPlans_(defaultFallbackPlans()) {}

BillingService::BillingService(QList<BillingPlan> fallbackPlans)
    : fallbackPlans_(std::move(fallbackPlans)) {}

QList<BillingPlan> BillingService::defaultFallbackPlans() {
    // Every fallback plan gets the default provider, rubles, a monthly interval and the active
    // status, so all of them pass buildSummary's status filter; 19900 cents is 199 rubles.
    auto plan = [](const char* id, const char* name, qint64 cents, qint64 devices, const char* tier) {
        return BillingPlan{QString::fromUtf8(id), QString::fromUtf8(name), kDefaultProvider, cents,
                           QStringLiteral("RUB"), QStringLiteral("monthly"), devices,
                           QString::fromUtf8(tier), QStringLiteral("active")};
    };
    return {
        plan("basic_monthly", "Базовый", 19900, 1, "basic"),
        plan("pro_monthly", "Pro", 49900, 3, "pro"),
        plan("family_monthly", "Team", 149900, 10, "team"),
    };
}

BillingSummary BillingService::buildSummary(const QList<BillingPlan>& plans,
                                            const std::optional<Entitlement>& entitlement) const {
    const bool hasAccess = entitlement && entitlement->hasAccess();
    // Only an empty list selects the fallback plans. A non-empty list whose plans are all inactive
    // yields no options, leaving only emptyMessage to show.
    const QList<BillingPlan>& source = plans.isEmpty() ? fallbackPlans_ : plans;
    QList<BillingPlan> sorted;
    for (const BillingPlan& plan : source) {
        if (plan.status == QLatin1String("active")) sorted.push_back(plan);
    }
    // Cheapest first; equal prices are ordered by idLess, and stable_sort keeps the input order
    // when the ids are equal too. For example, 19900 "basic_monthly" always precedes 49900
    // "pro_monthly".
    std::stable_sort(sorted.begin(), sorted.end(), [](const BillingPlan& a, const BillingPlan& b) {
        if (a.amountCents != b.amountCents) return a.amountCents < b.amountCents;
        return idLess(a.id, b.id);
    });
    // Looked up in the sorted, active-only list. An entitlement naming an inactive plan's id can
    // then still match an active plan by tier, and a tier match returns the cheapest such plan.
    const std::optional<BillingPlan> currentPlan = currentBillingPlan(sorted, entitlement);
    // No entitlement means unknown; an entitlement without access is inactive even when it names a
    // plan.
    const BillingEntitlementStatus status = !entitlement ? BillingEntitlementStatus::unknown
                                            : hasAccess  ? BillingEntitlementStatus::active
                                                         : BillingEntitlementStatus::inactive;
    const bool unknown = status == BillingEntitlementStatus::unknown;

    BillingSummary summary;
    for (const BillingPlan& plan : sorted) {
        BillingPlanOption option;
        option.id = plan.id;
        option.provider = plan.provider.value_or(kDefaultProvider);
        // Without a name the label comes from the tier, then the id. Tier "pro" gives "Pro", and
        // an empty tier with id "team_monthly" gives "Team".
        option.name = plan.name ? *plan.name : planLabel({plan.tier, plan.id});
        option.meta = planPrice(plan) + QStringLiteral(" \u00B7 ") + deviceLimitText(plan.deviceLimit);
        option.current = isCurrent(plan, currentPlan);
        // While the status is unknown, every option shows the checking text and is disabled,
        // whatever plan it is.
        option.action = unknown ? QStringLiteral("Проверяем") : planActionText(plan, currentPlan, hasAccess);
        option.disabled = unknown || option.current;
        summary.plans.push_back(option);
    }
    switch (status) {
        case BillingEntitlementStatus::active: summary.title = QStringLiteral("Управление подпиской"); break;
        case BillingEntitlementStatus::inactive: summary.title = QStringLiteral("Выберите подписку"); break;
        case BillingEntitlementStatus::unknown: summary.title = QStringLiteral("Проверяем подписку"); break;
    }
    summary.subtitle = subtitle(status, currentPlan);
    summary.emptyMessage = QStringLiteral("Активные тарифы сейчас недоступны.");
    summary.entitlementStatus = status;
    // The summary's currentPlan is the first option marked current. Several options can be marked
    // when more than one plan shares the current plan's tier.
    for (const BillingPlanOption& option : summary.plans) {
        if (option.current) {
            summary.currentPlan = option;
            break;
        }
    }
    // These fields come from the entitlement even when it has no access, and keep their defaults
    // when there is no entitlement.
    if (entitlement) {
        summary.currentPeriodEnd = entitlement->currentPeriodEnd;
        summary.effectiveExpiresAt = entitlement->effectiveExpiresAt;
        summary.remainingText = entitlement->remainingText;
        summary.status = entitlement->status;
    }
    return summary;
}

std::optional<BillingPlan> BillingService::currentBillingPlan(const QList<BillingPlan>& plans,
                                                              const std::optional<Entitlement>& entitlement) {
    // Only an entitlement with access has a current plan.
    if (!entitlement || !entitlement->hasAccess()) return std::nullopt;
    // Matching ignores case; a missing planId or tier compares as an empty string.
    const QString id = KIVText::lowercased(entitlement->planId.value_or(QString()));
    const QString tier = KIVText::lowercased(entitlement->tier.value_or(QString()));
    // Three passes, strongest first: exact id, then non-empty exact tier, then an id that contains
    // the tier. With the fallback plans, tier "family" matches no id or tier, yet the third pass
    // finds "family_monthly".
    for (const BillingPlan& plan : plans) {
        if (KIVText::lowercased(plan.id) == id) return plan;
    }
    for (const BillingPlan& plan : plans) {
        if (!plan.tier.isEmpty() && KIVText::lowercased(plan.tier) == tier) return plan;
    }
    // An empty tier is contained in every id, so the substring pass is skipped for it.
    if (!tier.isEmpty()) {
        for (const BillingPlan& plan : plans) {
            if (KIVText::lowercased(plan.id).contains(tier)) return plan;
        }
    }
    return std::nullopt;
}

// Each candidate is trimmed and cut at '-' or '_', and the first non-empty piece wins with its
// first grapheme uppercased. {"", "pro_monthly"} gives "Pro"; if every candidate is blank, the
// result is "Pro" too.
QString BillingService::planLabel(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        QString text = KIVText::trimmedWhitespaceAndNewlines(candidate);
        text.replace(u'_', u'-');
        const QStringList pieces = text.split(u'-', Qt::SkipEmptyParts);
        if (!pieces.isEmpty() && !pieces.first().isEmpty()) return firstCharacterUppercased(pieces.first());
    }
    return QStringLiteral("Pro");
}

// Case-insensitive; any interval not listed, including an empty one or "monthly", gets the monthly
// suffix.
QString BillingService::intervalText(const QString& interval) {
    const QString value = KIVText::lowercased(interval);
    if (value == QLatin1String("year") || value == QLatin1String("yearly") || value == QLatin1String("annual")) {
        return QStringLiteral("год");
    }
    if (value == QLatin1String("week") || value == QLatin1String("weekly")) return QStringLiteral("нед.");
    if (value == QLatin1String("day") || value == QLatin1String("daily")) return QStringLiteral("день");
    return QStringLiteral("мес.");
}

std::optional<QString> BillingService::formattedMoney(qint64 amountCents, const QString& currencyCode) {
    UErrorCode error = U_ZERO_ERROR;
    // A new ru_RU currency formatter is opened on each call, and the unique_ptr closes it on every
    // return path.
    std::unique_ptr<UNumberFormat, decltype(&unum_close)> format(
        unum_open(UNUM_CURRENCY, nullptr, 0, "ru_RU", nullptr, &error), unum_close);
    if (U_FAILURE(error) || !format) return std::nullopt;
    // ICU takes the three-letter code in upper case, so "rub" is uppercased first; a code ICU
    // rejects makes the call return nothing.
    const QString code = KIVText::uppercased(currencyCode);
    unum_setTextAttribute(format.get(), UNUM_CURRENCY_CODE, reinterpret_cast<const UChar*>(code.utf16()),
                          int32_t(code.size()), &error);
    if (U_FAILURE(error)) return std::nullopt;
    // Whole amounts drop the fraction: 19900 prints with no decimals as 199, while 19950 keeps two
    // digits for 199.50.
    const int fractionDigits = amountCents % 100 != 0 ? 2 : 0;
    unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, fractionDigits);
    // The currency's own minimum, two digits for rubles, would otherwise still force decimals onto
    // whole amounts, so it is lowered to match.
    if (unum_getAttribute(format.get(), UNUM_MIN_FRACTION_DIGITS) > fractionDigits) {
        unum_setAttribute(format.get(), UNUM_MIN_FRACTION_DIGITS, fractionDigits);
    }
    // 128 UTF-16 units hold any one formatted amount here; a longer result sets an error and the
    // call returns nothing.
    UChar buffer[128];
    const int32_t length = unum_formatDouble(format.get(), double(amountCents) / 100.0, buffer,
                                             int32_t(std::size(buffer)), nullptr, &error);
    if (U_FAILURE(error) || length <= 0) return std::nullopt;
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

// When ICU cannot format, only whole units and the raw code are shown: 49950 cents gives "499 "
// plus the code, because trunc drops the cents. Either way "/" and the interval text follow.
QString BillingService::planPrice(const BillingPlan& plan) {
    QString price;
    if (auto money = formattedMoney(plan.amountCents, plan.currency)) {
        price = *money;
    } else {
        const double value = double(plan.amountCents) / 100.0;
        price = QString::number(qint64(std::trunc(value))) + u' ' + plan.currency;
    }
    return price + u'/' + intervalText(plan.interval);
}

// Picks the Russian plural form from the last digits: 1, 21 and 101 take the singular; 2–4 and
// 22–24 take the few form; 0, 5–20 and 111–114 take the many form. A negative limit is shown as 0.
QString BillingService::deviceLimitText(qint64 limit) {
    const qint64 n = std::max<qint64>(limit, 0);
    const qint64 mod10 = n % 10;
    const qint64 mod100 = n % 100;
    QString noun;
    if (mod10 == 1 && mod100 != 11) {
        noun = QStringLiteral("устройство");
    } else if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14)) {
        noun = QStringLiteral("устройства");
    } else {
        noun = QStringLiteral("устройств");
    }
    return QString::number(n) + u' ' + noun;
}

// Checked in order. A plan matching the current one by id or non-empty tier gets the current text.
// Without access, every other plan gets the buy text, and with access but no identified plan, the
// change text. Otherwise a pricier plan gets the upgrade text, a cheaper one the switch text, and
// an equal price the change text. buildSummary passes hasAccess as hasCurrent.
QString BillingService::planActionText(const BillingPlan& plan, const std::optional<BillingPlan>& currentPlan,
                                       bool hasCurrent) {
    if (currentPlan && plan.id == currentPlan->id) return QStringLiteral("Текущий");
    if (currentPlan && !plan.tier.isEmpty() && plan.tier == currentPlan->tier) return QStringLiteral("Текущий");
    if (!hasCurrent) return QStringLiteral("Купить");
    if (!currentPlan) return QStringLiteral("Сменить");
    if (plan.amountCents > currentPlan->amountCents) return QStringLiteral("Обновить");
    if (plan.amountCents < currentPlan->amountCents) return QStringLiteral("Перейти");
    return QStringLiteral("Сменить");
}

// Only the active status looks at currentPlan, and only to say whether a plan was marked current.
QString BillingService::subtitle(BillingEntitlementStatus status, const std::optional<BillingPlan>& currentPlan) {
    switch (status) {
        case BillingEntitlementStatus::inactive:
            return QStringLiteral("Оплата откроется в браузере.");
        case BillingEntitlementStatus::unknown:
            return QStringLiteral("Не удалось подтвердить текущий тариф. Обновите экран через несколько секунд.");
        case BillingEntitlementStatus::active:
            break;
    }
    return currentPlan ? QStringLiteral("Текущий тариф отмечен. Можно перейти на другой.")
                       : QStringLiteral("Подписка активна. Можно перейти на один из доступных тарифов.");
}
