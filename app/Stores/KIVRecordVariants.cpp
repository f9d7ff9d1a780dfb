/*
 * Turns each account, VPN, support, billing, update, config and biometric record into a
 * QVariantMap through one toVariant overload per type, so the caller picks the conversion by
 * overload resolution. Nested records recurse: a session embeds its user's map and a tunnel its
 * device's. Lists and optional records go through the header's listVariant and optionalVariant
 * templates, which call back into these overloads. Derived values such as a location's displayName
 * and an entitlement's hasAccess are evaluated once, at conversion, so the map is a snapshot that
 * QML sees change only after it is rebuilt. billingPlanOption is the only reverse conversion.
 */
#include "Stores/KIVRecordVariants.h"

#include "Models/EnumText.h"

namespace KIVRecordVariants {

namespace {

// Wraps a present value with QVariant::fromValue, which keeps the value's own C++ type inside the
// variant, and turns an empty optional into a default, invalid QVariant. For example, an empty
// latencyMs gives an invalid variant while a latency of 0 gives a valid one holding 0, so QML can
// tell an unknown value from zero.
template <class T>
QVariant opt(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

}  // namespace

QVariantMap toVariant(const KIVUser& user) {
    return {{QStringLiteral("id"), user.id},
            {QStringLiteral("email"), user.email},
            {QStringLiteral("status"), user.status}};
}

QVariantMap toVariant(const AuthSession& session) {
    return {{QStringLiteral("user"), toVariant(session.user)},
            {QStringLiteral("expiresAt"), opt(session.expiresAt)}};
}

// displayName is called here rather than stored, so the map carries the name as the record
// composes it at this moment; the other fields are copied as they are.
QVariantMap toVariant(const VpnLocation& location) {
    return {{QStringLiteral("id"), location.id},
            {QStringLiteral("countryCode"), location.countryCode},
            {QStringLiteral("city"), location.city},
            {QStringLiteral("flagEmoji"), opt(location.flagEmoji)},
            {QStringLiteral("availability"), location.availability},
            {QStringLiteral("status"), location.status},
            {QStringLiteral("healthyNodes"), location.healthyNodes},
            {QStringLiteral("latencyMs"), opt(location.latencyMs)},
            {QStringLiteral("displayName"), location.displayName()}};
}

QVariantMap toVariant(const VpnDevice& device) {
    return {{QStringLiteral("id"), device.id},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("status"), device.status},
            {QStringLiteral("assignedIpv4"), opt(device.assignedIpv4)},
            {QStringLiteral("nodeId"), opt(device.nodeId)},
            {QStringLiteral("protocol"), opt(device.protocol)},
            {QStringLiteral("protocolLabel"), opt(device.protocolLabel)},
            {QStringLiteral("endpoint"), opt(device.endpoint)},
            {QStringLiteral("latencyMs"), opt(device.latencyMs)},
            {QStringLiteral("publicKey"), opt(device.publicKey)},
            {QStringLiteral("provisioningMode"), opt(device.provisioningMode)},
            {QStringLiteral("clientKeyOwnership"), opt(device.clientKeyOwnership)},
            {QStringLiteral("externalDeviceId"), opt(device.externalDeviceId)},
            {QStringLiteral("platform"), opt(device.platform)}};
}

// The routing mode goes through rawValue from EnumText, so the map holds its raw value instead of
// the enum itself; the bypass ranges and domains appear only as counts.
QVariantMap toVariant(const PreparedTunnel& tunnel) {
    return {{QStringLiteral("device"), toVariant(tunnel.device)},
            {QStringLiteral("locationId"), tunnel.locationId},
            {QStringLiteral("profileVersion"), opt(tunnel.profileVersion)},
            {QStringLiteral("routingMode"), rawValue(tunnel.routingMode)},
            {QStringLiteral("bypassRegion"), opt(tunnel.bypassRegion)},
            {QStringLiteral("bypassRangesCount"), tunnel.bypassRangesCount},
            {QStringLiteral("bypassDomainsCount"), tunnel.bypassDomainsCount},
            {QStringLiteral("routingPolicyVersion"), tunnel.routingPolicyVersion},
            {QStringLiteral("rotationRequired"), tunnel.rotationRequired}};
}

QVariantMap toVariant(const SupportMessage& message) {
    return {{QStringLiteral("id"), message.id},
            {QStringLiteral("ticketId"), message.ticketId},
            {QStringLiteral("sender"), message.sender},
            {QStringLiteral("authorId"), opt(message.authorId)},
            {QStringLiteral("body"), message.body},
            {QStringLiteral("createdAt"), message.createdAt}};
}

// messages is an optional list. When it is absent the key holds an invalid QVariant; when it is
// present, listVariant converts each message. An empty list therefore gives an empty QVariantList,
// not null, and views can tell an absent list from an empty one.
QVariantMap toVariant(const SupportTicket& ticket) {
    return {{QStringLiteral("id"), ticket.id},
            {QStringLiteral("subject"), ticket.subject},
            {QStringLiteral("message"), ticket.message},
            {QStringLiteral("messages"), ticket.messages ? QVariant(listVariant(*ticket.messages)) : QVariant()},
            {QStringLiteral("status"), ticket.status},
            {QStringLiteral("priority"), opt(ticket.priority)},
            {QStringLiteral("source"), ticket.source},
            {QStringLiteral("adminNote"), opt(ticket.adminNote)},
            {QStringLiteral("createdAt"), ticket.createdAt},
            {QStringLiteral("updatedAt"), ticket.updatedAt},
            {QStringLiteral("closedAt"), opt(ticket.closedAt)}};
}

// hasAccess is computed from the record at conversion time and stored beside active and vpnAccess,
// so views read the result without repeating its rule.
QVariantMap toVariant(const Entitlement& e) {
    return {{QStringLiteral("active"), e.active},
            {QStringLiteral("vpnAccess"), e.vpnAccess},
            {QStringLiteral("hasAccess"), e.hasAccess()},
            {QStringLiteral("planId"), opt(e.planId)},
            {QStringLiteral("displayName"), opt(e.displayName)},
            {QStringLiteral("accountStatus"), opt(e.accountStatus)},
            {QStringLiteral("subscriptionTitle"), opt(e.subscriptionTitle)},
            {QStringLiteral("subscriptionSubtitle"), opt(e.subscriptionSubtitle)},
            {QStringLiteral("remainingText"), opt(e.remainingText)},
            {QStringLiteral("status"), opt(e.status)},
            {QStringLiteral("tier"), opt(e.tier)},
            {QStringLiteral("currentPeriodEnd"), opt(e.currentPeriodEnd)},
            {QStringLiteral("effectiveExpiresAt"), opt(e.effectiveExpiresAt)}};
}

QVariantMap toVariant(const BillingPlanOption& plan) {
    return {{QStringLiteral("id"), plan.id},
            {QStringLiteral("provider"), plan.provider},
            {QStringLiteral("name"), plan.name},
            {QStringLiteral("meta"), plan.meta},
            {QStringLiteral("action"), plan.action},
            {QStringLiteral("current"), plan.current},
            {QStringLiteral("disabled"), plan.disabled}};
}

// Reads back the keys written by toVariant(const BillingPlanOption&), so a key renamed there must
// be renamed here too. Absent keys give an empty string or false: for example, {"id": "p1",
// "current": true} yields id "p1" and current true, with empty provider, name, meta and action and
// disabled false.
BillingPlanOption billingPlanOption(const QVariantMap& map) {
    BillingPlanOption plan;
    plan.id = map.value(QStringLiteral("id")).toString();
    plan.provider = map.value(QStringLiteral("provider")).toString();
    plan.name = map.value(QStringLiteral("name")).toString();
    plan.meta = map.value(QStringLiteral("meta")).toString();
    plan.action = map.value(QStringLiteral("action")).toString();
    plan.current = map.value(QStringLiteral("current")).toBool();
    plan.disabled = map.value(QStringLiteral("disabled")).toBool();
    return plan;
}

// currentPlan and plans reuse the plan conversion above through the header templates, so a
// summary's plan maps have the same keys billingPlanOption reads back. A missing currentPlan
// becomes an invalid QVariant and an empty plans list an empty QVariantList.
QVariantMap toVariant(const BillingSummary& s) {
    return {{QStringLiteral("title"), s.title},
            {QStringLiteral("subtitle"), s.subtitle},
            {QStringLiteral("emptyMessage"), s.emptyMessage},
            {QStringLiteral("entitlementStatus"), rawValue(s.entitlementStatus)},
            {QStringLiteral("currentPlan"), optionalVariant(s.currentPlan)},
            {QStringLiteral("currentPeriodEnd"), opt(s.currentPeriodEnd)},
            {QStringLiteral("effectiveExpiresAt"), opt(s.effectiveExpiresAt)},
            {QStringLiteral("remainingText"), opt(s.remainingText)},
            {QStringLiteral("status"), opt(s.status)},
            {QStringLiteral("plans"), listVariant(s.plans)}};
}

// Amounts are passed on as the record holds them, with no formatting; the optional refund fields
// stay invalid until present.
QVariantMap toVariant(const BillingPayment& p) {
    return {{QStringLiteral("id"), p.id},
            {QStringLiteral("subscriptionId"), opt(p.subscriptionId)},
            {QStringLiteral("checkoutSessionId"), opt(p.checkoutSessionId)},
            {QStringLiteral("planId"), opt(p.planId)},
            {QStringLiteral("provider"), p.provider},
            {QStringLiteral("amountMinor"), p.amountMinor},
            {QStringLiteral("currency"), p.currency},
            {QStringLiteral("method"), p.method},
            {QStringLiteral("status"), p.status},
            {QStringLiteral("receiptUrl"), opt(p.receiptUrl)},
            {QStringLiteral("failureReason"), opt(p.failureReason)},
            {QStringLiteral("refundedAmountMinor"), opt(p.refundedAmountMinor)},
            {QStringLiteral("refundedAt"), opt(p.refundedAt)},
            {QStringLiteral("paidAt"), opt(p.paidAt)},
            {QStringLiteral("createdAt"), p.createdAt}};
}

QVariantMap toVariant(const AppUpdateCheckResult& r) {
    return {{QStringLiteral("updateAvailable"), r.updateAvailable},
            {QStringLiteral("required"), r.required},
            {QStringLiteral("currentBuildBlocked"), opt(r.currentBuildBlocked)},
            {QStringLiteral("latestVersion"), r.latestVersion},
            {QStringLiteral("latestBuild"), r.latestBuild},
            {QStringLiteral("minSupportedBuild"), r.minSupportedBuild},
            {QStringLiteral("minConfigSchemaVersion"), opt(r.minConfigSchemaVersion)},
            {QStringLiteral("downloadUrl"), r.downloadUrl},
            {QStringLiteral("changelog"), opt(r.changelog)},
            {QStringLiteral("checksumSha256"), opt(r.checksumSha256)},
            {QStringLiteral("signatureUrl"), opt(r.signatureUrl)},
            {QStringLiteral("channel"), opt(r.channel)},
            {QStringLiteral("reason"), opt(r.reason)},
            {QStringLiteral("rolloutPercent"), opt(r.rolloutPercent)},
            {QStringLiteral("checkedAt"), opt(r.checkedAt)}};
}

QVariantMap toVariant(const AppRemoteConfig& c) {
    // Stays an invalid QVariant when featureFlags is absent; when present, even if empty, it
    // becomes a QVariantMap.
    QVariant flags;
    if (c.featureFlags) {
        QVariantMap map;
        // The flags are copied entry by entry, so each value is wrapped as a QVariant under its
        // key in a QVariantMap, the type QML reads as a plain object.
        for (auto it = c.featureFlags->cbegin(); it != c.featureFlags->cend(); ++it) map.insert(it.key(), it.value());
        flags = map;
    }
    return {{QStringLiteral("version"), opt(c.version)},
            {QStringLiteral("signature"), opt(c.signature)},
            {QStringLiteral("releasedAt"), opt(c.releasedAt)},
            {QStringLiteral("platform"), opt(c.platform)},
            {QStringLiteral("channel"), opt(c.channel)},
            {QStringLiteral("minSupportedBuild"), opt(c.minSupportedBuild)},
            {QStringLiteral("recommendedBuild"), opt(c.recommendedBuild)},
            {QStringLiteral("recommendedVersion"), opt(c.recommendedVersion)},
            {QStringLiteral("coreVersion"), opt(c.coreVersion)},
            {QStringLiteral("configSchemaVersion"), opt(c.configSchemaVersion)},
            {QStringLiteral("minConfigSchemaVersion"), opt(c.minConfigSchemaVersion)},
            {QStringLiteral("routingPolicyVersion"), opt(c.routingPolicyVersion)},
            {QStringLiteral("featureFlags"), flags},
            {QStringLiteral("incidentBanner"), opt(c.incidentBanner)}};
}

QVariantMap toVariant(const BiometricAuthAvailability& a) {
    return {{QStringLiteral("isAvailable"), a.isAvailable}, {QStringLiteral("label"), a.label}};
}

}  // namespace KIVRecordVariants
