/*
 * Gives the billing records their JSON forms. Service replies (entitlement, plan, payment,
 * checkout session) are read with snake_case keys and only decoded. The plan option and the
 * summary use their field names as keys and also encode, so a cached summary written by toJson
 * reads back through fromJson. The status enum maps to and from three fixed texts, and the billing
 * error picks its description by case.
 */
#include "Models/BillingRecords.h"

Entitlement Entitlement::fromJson(const JsonObjectReader& r) {
    // The braces fill members by position, so the order of reads must match the member order of
    // Entitlement. Only active and vpn_access are required; every key between them may be missing
    // or null.
    return {r.required<bool>("active"),
            r.optional<QString>("plan_id"),
            r.optional<QString>("display_name"),
            r.optional<QString>("account_status"),
            r.optional<QString>("subscription_title"),
            r.optional<QString>("subscription_subtitle"),
            r.optional<QString>("remaining_text"),
            r.optional<QString>("status"),
            r.optional<QString>("tier"),
            r.optional<QString>("current_period_end"),
            r.optional<QString>("effective_expires_at"),
            r.required<bool>("vpn_access")};
}

BillingPlan BillingPlan::fromJson(const JsonObjectReader& r) {
    // amount_cents and device_limit must be whole numbers that fit 64 bits (5 or 5.0, not 5.5).
    // name and provider are the only optional keys.
    return {r.required<QString>("id"),          r.optional<QString>("name"),
            r.optional<QString>("provider"),    r.required<qint64>("amount_cents"),
            r.required<QString>("currency"),    r.required<QString>("interval"),
            r.required<qint64>("device_limit"), r.required<QString>("tier"),
            r.required<QString>("status")};
}

std::optional<BillingEntitlementStatus> EnumText<BillingEntitlementStatus>::fromRaw(
    const QString& raw) {
    // The match is exact and case-sensitive: "Active" gives nullopt, which the codec reports as an
    // unknown enumeration value.
    if (raw == QLatin1String("active")) return BillingEntitlementStatus::active;
    if (raw == QLatin1String("inactive")) return BillingEntitlementStatus::inactive;
    if (raw == QLatin1String("unknown")) return BillingEntitlementStatus::unknown;
    return std::nullopt;
}

QString EnumText<BillingEntitlementStatus>::raw(BillingEntitlementStatus value) {
    switch (value) {
        case BillingEntitlementStatus::active:
            return QStringLiteral("active");
        case BillingEntitlementStatus::inactive:
            return QStringLiteral("inactive");
        case BillingEntitlementStatus::unknown:
            // unknown shares the trailing return, which also covers any value outside the three
            // enumerators.
            break;
    }
    return QStringLiteral("unknown");
}

BillingPlanOption BillingPlanOption::fromJson(const JsonObjectReader& r) {
    return {r.required<QString>("id"),     r.required<QString>("provider"),
            r.required<QString>("name"),   r.required<QString>("meta"),
            r.required<QString>("action"), r.required<bool>("current"),
            r.required<bool>("disabled")};
}

// Every field is written, booleans included, so the output always carries the seven keys that
// fromJson requires.
void BillingPlanOption::toJson(JsonObjectWriter& w) const {
    w.put("id", id);
    w.put("provider", provider);
    w.put("name", name);
    w.put("meta", meta);
    w.put("action", action);
    w.put("current", current);
    w.put("disabled", disabled);
}

BillingSummary BillingSummary::fromJson(const JsonObjectReader& r) {
    // entitlementStatus must be one of the three status texts. plans must be a list of complete
    // plan options, and one bad element fails the whole summary.
    return {r.required<QString>("title"),
            r.required<QString>("subtitle"),
            r.required<QString>("emptyMessage"),
            r.required<BillingEntitlementStatus>("entitlementStatus"),
            r.optional<BillingPlanOption>("currentPlan"),
            r.optional<QString>("currentPeriodEnd"),
            r.optional<QString>("effectiveExpiresAt"),
            r.optional<QString>("remainingText"),
            r.optional<QString>("status"),
            r.required<QList<BillingPlanOption>>("plans")};
}

void BillingSummary::toJson(JsonObjectWriter& w) const {
    w.put("title", title);
    w.put("subtitle", subtitle);
    w.put("emptyMessage", emptyMessage);
    w.put("entitlementStatus", entitlementStatus);
    // An absent currentPlan or optional text leaves its key out. The optional reads in fromJson
    // accept that, so the value survives the round trip.
    w.put("currentPlan", currentPlan);
    w.put("currentPeriodEnd", currentPeriodEnd);
    w.put("effectiveExpiresAt", effectiveExpiresAt);
    w.put("remainingText", remainingText);
    w.put("status", status);
    w.put("plans", plans);
}

BillingPayment BillingPayment::fromJson(const JsonObjectReader& r) {
    // amount_minor must be a whole 64-bit number. refunded_amount_minor may be missing, but when
    // present it follows the same rule.
    return {r.required<QString>("id"),
            r.optional<QString>("subscription_id"),
            r.optional<QString>("checkout_session_id"),
            r.optional<QString>("plan_id"),
            r.required<QString>("provider"),
            r.required<qint64>("amount_minor"),
            r.required<QString>("currency"),
            r.required<QString>("method"),
            r.required<QString>("status"),
            r.optional<QString>("receipt_url"),
            r.optional<QString>("failure_reason"),
            r.optional<qint64>("refunded_amount_minor"),
            r.optional<QString>("refunded_at"),
            r.optional<QString>("paid_at"),
            r.required<QString>("created_at")};
}

CheckoutSession CheckoutSession::fromJson(const JsonObjectReader& r) {
    return {r.required<QString>("id"), r.required<QString>("plan_id"),
            r.required<QString>("provider"), r.required<QString>("url"),
            r.required<QString>("status")};
}

// missingPortalURL breaks out to the return after the switch, which also serves any value outside
// the enum.
QString BillingError::descriptionFor(Case c) {
    switch (c) {
        case Case::missingCheckoutURL:
            return QStringLiteral("Платежная ссылка недоступна.");
        case Case::missingPortalURL:
            break;
    }
    return QStringLiteral("Ссылка управления подпиской недоступна.");
}
