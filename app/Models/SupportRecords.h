/*
 * Declares the support, diagnostics and update records read from the service and from the
 * diagnostics queue. Their fromJson definitions build them with brace lists, so the member order
 * here must match the order of reads. Only ClientDiagnosticsReport also encodes. Defaulted ==
 * compares every field, lists and maps included.
 */
#pragma once

#include "Models/JsonCodec.h"
#include "Models/KIVAppInfo.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One message of a ticket's thread. authorId is the only key that may be left out.
struct SupportMessage {
    QString id;
    QString ticketId;
    QString sender;
    std::optional<QString> authorId;
    QString body;
    QString createdAt;

    static SupportMessage fromJson(const JsonObjectReader& r);
    bool operator==(const SupportMessage&) const = default;
};

struct SupportTicket {
    QString id;
    QString subject;
    QString message;
    // nullopt when the key was missing or null, which differs from an empty list.
    std::optional<QList<SupportMessage>> messages;
    QString status;
    std::optional<QString> priority;
    QString source;
    std::optional<QString> adminNote;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> closedAt;

    static SupportTicket fromJson(const JsonObjectReader& r);
    bool operator==(const SupportTicket&) const = default;
};

// One event frame of the support WebSocket (keys are the field names).
struct SupportSocketEnvelope {
    // The one key every frame must carry. The decoder does not check it against the payload that
    // is present.
    QString type;
    std::optional<SupportTicket> ticket;
    std::optional<QList<SupportTicket>> tickets;
    std::optional<QString> message;

    static SupportSocketEnvelope fromJson(const JsonObjectReader& r);
    bool operator==(const SupportSocketEnvelope&) const = default;
};

// One diagnostics record of the application: the upload body and the queue file's element.
struct ClientDiagnosticsReport {
    std::optional<QString> deviceId;
    QString platform;
    QString appVersion;  // appVersionText of the application's facts
    QString reason;
    QString status;
    QString vpnState;
    std::optional<QString> endpoint;
    bool dnsOk = false;
    bool httpsOk = false;
    // Keeps fractional milliseconds and is decoded from any JSON number.
    std::optional<double> latencyAverageMs;
    // Both counters must be whole numbers within signed 64 bits.
    qint64 rxBytes = 0;
    qint64 txBytes = 0;
    // QMap keeps its keys sorted, so encoding writes them in key order, not in input order.
    QMap<QString, QString> samples;

    // The version + "+" + the build number, e.g. "0.1.0+1".
    static QString appVersionText(const KIVAppInfo& info);

    static ClientDiagnosticsReport fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const ClientDiagnosticsReport&) const = default;
};

// The service's remote configuration for the client; every field optional.
struct AppRemoteConfig {
    std::optional<QString> version;
    std::optional<QString> signature;
    std::optional<QString> releasedAt;
    std::optional<QString> platform;
    std::optional<QString> channel;
    // Whole 64-bit values, the same type as KIVAppInfo::buildNumber.
    std::optional<qint64> minSupportedBuild;
    std::optional<qint64> recommendedBuild;
    std::optional<QString> recommendedVersion;
    std::optional<QString> coreVersion;
    std::optional<qint64> configSchemaVersion;
    std::optional<qint64> minConfigSchemaVersion;
    std::optional<QString> routingPolicyVersion;
    // Every flag value must be a boolean. An absent map differs from an empty one.
    std::optional<QMap<QString, bool>> featureFlags;
    std::optional<QString> incidentBanner;

    static AppRemoteConfig fromJson(const JsonObjectReader& r);
    bool operator==(const AppRemoteConfig&) const = default;
};

// The service's answer to the update check.
struct AppUpdateCheckResult {
    bool updateAvailable = false;
    bool required = false;
    // Optional, unlike the two flags above it, so absent stays distinct from false.
    std::optional<bool> currentBuildBlocked;
    QString latestVersion;
    qint64 latestBuild = 0;
    qint64 minSupportedBuild = 0;
    std::optional<qint64> minConfigSchemaVersion;
    QString downloadUrl;
    std::optional<QString> changelog;
    std::optional<QString> checksumSha256;
    std::optional<QString> signatureUrl;
    std::optional<QString> channel;
    std::optional<QString> reason;
    // Read as a whole 64-bit number, with no range applied.
    std::optional<qint64> rolloutPercent;
    std::optional<QString> checkedAt;

    static AppUpdateCheckResult fromJson(const JsonObjectReader& r);
    bool operator==(const AppUpdateCheckResult&) const = default;
};
