#pragma once

#include "Models/BillingRecords.h"

#include <QList>
#include <QString>

#include <optional>

// Builds the account screen's subscription summary from the service's plans and the
// account's entitlement. Pure: no I/O, never fails. An empty plan list means the built-in
// fallback plans.
class BillingService {
public:
    BillingService();
    explicit BillingService(QList<BillingPlan> fallbackPlans);

    static QList<BillingPlan> defaultFallbackPlans();

    const QList<BillingPlan>& fallbackPlans() const { return fallbackPlans_; }

    BillingSummary buildSummary(const QList<BillingPlan>& plans,
                                const std::optional<Entitlement>& entitlement) const;

    // The steps of the summary, exposed for their tables.
    static std::optional<BillingPlan> currentBillingPlan(const QList<BillingPlan>& plans,
                                                         const std::optional<Entitlement>& entitlement);
    static QString planLabel(const QStringList& candidates);
    static QString intervalText(const QString& interval);
    static QString planPrice(const BillingPlan& plan);
    static QString deviceLimitText(qint64 limit);
    static QString planActionText(const BillingPlan& plan, const std::optional<BillingPlan>& currentPlan,
                                  bool hasCurrent);
    static QString subtitle(BillingEntitlementStatus status, const std::optional<BillingPlan>& currentPlan);

    // The amount in the ru_RU currency format for `currencyCode`; nothing when the code
    // cannot be formatted.
    static std::optional<QString> formattedMoney(qint64 amountCents, const QString& currencyCode);

private:
    QList<BillingPlan> fallbackPlans_;
};
