/*
 * Declares the billing records and the billing error. Each record's fromJson builds it with a
 * positional brace list, so the member order here is part of the decoding. Defaulted == makes two
 * records equal only when every field matches, lists included. BillingError carries only its case,
 * and its text comes from descriptionFor at construction.
 */
#pragma once

#include "Models/JsonCodec.h"
#include "Support/KIVError.h"

#include <QList>
#include <QString>

#include <optional>

// The account's subscription state. Access is granted when `active` or `vpnAccess` is true.
struct Entitlement {
    // These defaults hold only for a value built in code. fromJson always sets both flags from
    // required keys.
    bool active = false;
    std::optional<QString> planId;
    std::optional<QString> displayName;
    std::optional<QString> accountStatus;
    std::optional<QString> subscriptionTitle;
    std::optional<QString> subscriptionSubtitle;
    std::optional<QString> remainingText;
    std::optional<QString> status;
    std::optional<QString> tier;
    std::optional<QString> currentPeriodEnd;
    std::optional<QString> effectiveExpiresAt;
    bool vpnAccess = false;

    bool hasAccess() const { return active || vpnAccess; }

    static Entitlement fromJson(const JsonObjectReader& r);
    bool operator==(const Entitlement&) const = default;
};

// A plan the service offers.
struct BillingPlan {
    QString id;
    std::optional<QString> name;
    std::optional<QString> provider;
    // fromJson requires this key and accepts any whole number in signed 64-bit range, negatives
    // included.
    qint64 amountCents = 0;
    QString currency;
    QString interval;
    qint64 deviceLimit = 0;
    QString tier;
    QString status;

    static BillingPlan fromJson(const JsonObjectReader& r);
    bool operator==(const BillingPlan&) const = default;
};

// The text forms are the lowercase names. unknown is also the default of a summary built in code.
enum class BillingEntitlementStatus { active, inactive, unknown };

// Only declared here and defined in the source file. It must be visible before any code decodes a
// BillingSummary, because the codec selects enum handling through this specialisation.
template <>
struct EnumText<BillingEntitlementStatus> {
    static std::optional<BillingEntitlementStatus> fromRaw(const QString& raw);
    static QString raw(BillingEntitlementStatus value);
};

// One plan as the account screen offers it (application's own form; keys are field names).
struct BillingPlanOption {
    QString id;
    QString provider;
    QString name;
    QString meta;
    QString action;
    bool current = false;
    bool disabled = false;

    static BillingPlanOption fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const BillingPlanOption&) const = default;
};

// The account screen's subscription summary, cached per user.
struct BillingSummary {
    QString title;
    QString subtitle;
    QString emptyMessage;
    // A decoded summary always holds one of the three values, because the key is required.
    BillingEntitlementStatus entitlementStatus = BillingEntitlementStatus::unknown;
    std::optional<BillingPlanOption> currentPlan;
    std::optional<QString> currentPeriodEnd;
    std::optional<QString> effectiveExpiresAt;
    std::optional<QString> remainingText;
    std::optional<QString> status;
    // Keeps the order of the JSON list, and encoding writes it back in that order.
    QList<BillingPlanOption> plans;

    static BillingSummary fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const BillingSummary&) const = default;
};

// One entry of the payment history.
struct BillingPayment {
    QString id;
    std::optional<QString> subscriptionId;
    std::optional<QString> checkoutSessionId;
    std::optional<QString> planId;
    QString provider;
    qint64 amountMinor = 0;
    QString currency;
    QString method;
    QString status;
    std::optional<QString> receiptUrl;
    std::optional<QString> failureReason;
    // nullopt when the key is missing or null, which stays distinct from a refund of 0.
    std::optional<qint64> refundedAmountMinor;
    std::optional<QString> refundedAt;
    std::optional<QString> paidAt;
    QString createdAt;

    static BillingPayment fromJson(const JsonObjectReader& r);
    bool operator==(const BillingPayment&) const = default;
};

// The service's answer to a checkout request.
struct CheckoutSession {
    QString id;
    QString planId;
    QString provider;
    QString url;
    QString status;

    static CheckoutSession fromJson(const JsonObjectReader& r);
    bool operator==(const CheckoutSession&) const = default;
};

// The billing error of the application; equal by case.
class BillingError : public KIVError {
public:
    enum class Case { missingCheckoutURL, missingPortalURL };

    // The text is fixed from the case at construction, so two errors with the same case carry the
    // same text.
    explicit BillingError(Case c) : KIVError(descriptionFor(c)), case_(c) {}

    Case errorCase() const { return case_; }
    bool operator==(const BillingError& other) const { return case_ == other.case_; }

    static QString descriptionFor(Case c);

private:
    Case case_;
};
