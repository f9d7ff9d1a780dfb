#pragma once

// How the state object hands records to QML: each record becomes a QVariantMap keyed by its
// field names (as the C++ record spells them), an absent optional becomes a null value and a
// list a QVariantList. Views read them as plain JavaScript objects
// (`appState.billingSummary.subtitle`, `appState.locations[0].displayName`); C++ reads the
// typed accessors of KIVAppState instead. Secrets never cross: a session shows its user and
// expiry but no token, a tunnel its device and location but not its configuration text
// (which holds the private key).

#include "Models/AccountRecords.h"
#include "Models/BillingRecords.h"
#include "Models/SupportRecords.h"
#include "Models/VpnRecords.h"
#include "Platform/Biometrics.h"

#include <QList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace KIVRecordVariants {

QVariantMap toVariant(const KIVUser& user);
QVariantMap toVariant(const AuthSession& session);
QVariantMap toVariant(const VpnLocation& location);
QVariantMap toVariant(const VpnDevice& device);
QVariantMap toVariant(const PreparedTunnel& tunnel);
QVariantMap toVariant(const SupportMessage& message);
QVariantMap toVariant(const SupportTicket& ticket);
QVariantMap toVariant(const Entitlement& entitlement);
QVariantMap toVariant(const BillingPlanOption& plan);
QVariantMap toVariant(const BillingSummary& summary);
QVariantMap toVariant(const BillingPayment& payment);
QVariantMap toVariant(const AppUpdateCheckResult& result);
QVariantMap toVariant(const AppRemoteConfig& config);
QVariantMap toVariant(const BiometricAuthAvailability& availability);

// A plan option as QML hands it back (the map `toVariant` made); missing keys read as empty.
BillingPlanOption billingPlanOption(const QVariantMap& map);

// Null for nothing, else the record's map.
template <class T>
QVariant optionalVariant(const std::optional<T>& value) {
    return value ? QVariant(toVariant(*value)) : QVariant();
}

template <class T>
QVariantList listVariant(const QList<T>& values) {
    QVariantList list;
    list.reserve(values.size());
    for (const T& value : values) list.append(toVariant(value));
    return list;
}

}  // namespace KIVRecordVariants
