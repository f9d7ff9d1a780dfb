#pragma once

#include "Models/AccountRecords.h"
#include "Models/BillingRecords.h"
#include "Models/KIVAppInfo.h"
#include "Models/SupportRecords.h"
#include "Models/VpnRecords.h"
#include "Services/APIClient/APIReplies.h"
#include "Services/APIClient/KIVAPIError.h"
#include "Support/Clock.h"
#include "Support/KIVError.h"
#include "Support/Scheduler.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

// What every request of a client carries besides its base URL.
struct KIVAPIClientSettings {
    // An idle time-out: it restarts whenever bytes move, like the platform's request
    // time-out interval; the whole exchange may last HttpTransport::deadlineFor(it). Zero or
    // less means the default.
    std::chrono::milliseconds requestTimeout{12000};
    // Sent in the client headers, the client facts and device registration.
    KIVAppInfo appInfo{};
    // Runs the requests' time-outs.
    std::shared_ptr<KIVScheduler> scheduler = KIVScheduler::precise();
};

// KIV_API_BASE_URL is set to something that is not a usable URL (an empty value included).
// The client refuses to start rather than talk to an address nobody meant.
class KIVAPIBaseURLError : public KIVError {
public:
    KIVAPIBaseURLError()
        : KIVError(QStringLiteral(
              "KIV_API_BASE_URL is set but is not a usable URL (scheme and host required).")) {}
};

// Classifiers for any error an operation throws.
bool isUnauthorizedAPIError(const std::exception& error);  // KIVAPIError.http, status 401
bool isRateLimitedAPIError(const std::exception& error);   // KIVAPIError.http, status 429
bool isTimeout(const std::exception& error);               // the transport's time-out
bool isUnauthorizedAPIError(const std::exception_ptr& error);
bool isRateLimitedAPIError(const std::exception_ptr& error);
bool isTimeout(const std::exception_ptr& error);

// The client of the service's REST API. A plain value: its base URL and the clock its
// idempotency keys and reports read. Every operation is a QCoro task to be awaited on the
// main thread; arguments are taken by value and the client's fields are copied before the
// first suspension, so a call never depends on the client value that started it.
class KIVAPIClient {
public:
    explicit KIVAPIClient(QUrl baseURL, const KIVClock& clock = KIVClock::system(),
                          KIVAPIClientSettings settings = {});

    // The base URL rule: KIV_API_BASE_URL (set-but-empty counts as set), else the built-in
    // origin. Throws KIVAPIBaseURLError when the variable holds no usable URL.
    static QUrl resolveBaseURL();
    // The service origin built in (the build setting KIV_API_DEFAULT_ORIGIN).
    static QString builtInOrigin();

    const QUrl& baseURL() const { return baseURL_; }

    std::chrono::milliseconds requestTimeout() const { return settings_.requestTimeout; }
    const KIVAppInfo& appInfo() const { return settings_.appInfo; }
    const KIVClock& clock() const { return *clock_; }
    const std::shared_ptr<KIVScheduler>& scheduler() const { return settings_.scheduler; }

    // The URL of an operation path (which may carry an encoded query) under the base.
    // Throws KIVAPIError::invalidResponse when the result is no URL.
    QUrl requestURL(const QString& path) const;

    // The text shown for a failed reply's body.
    static QString apiErrorMessage(const QByteArray& body) { return APIReplies::errorMessage(body); }

    // A URL returned by the service, made absolute against the base.
    QString absolutize(const QString& value) const;

    // The support socket's address for a ticket: the base's host and port, "wss" for an
    // https base, path "/v1/support-ws", the single query item "ticket" (trimmed). Throws
    // KIVAPIError::invalidResponse for a blank ticket or when no URL can be made.
    QUrl socketURLForTicket(const QString& ticket) const;

    // Client facts sent with every request.
    static QString platform() { return QStringLiteral("macos"); }
    static QString channel() { return QStringLiteral("stable"); }
    static QString apiClientVersion() { return QStringLiteral("native-macos-1"); }

    // Session
    QCoro::Task<AuthSession> exchangeAppAuthCode(QString code, QString codeVerifier) const;
    QCoro::Task<AuthSession> refreshSession(QString accessToken) const;
    QCoro::Task<KIVUser> currentUser(QString accessToken) const;

    // Billing
    QCoro::Task<Entitlement> entitlement(QString accessToken) const;
    QCoro::Task<QList<BillingPlan>> billingPlans() const;
    QCoro::Task<QList<BillingPayment>> billingPayments(QString accessToken, qint64 limit) const;
    QCoro::Task<CheckoutSession> checkoutSession(QString accessToken, BillingPlanOption plan) const;
    QCoro::Task<Entitlement> cancelSubscription(QString accessToken) const;

    // Devices and VPN
    QCoro::Task<QList<VpnLocation>> vpnLocations(QString accessToken) const;
    QCoro::Task<VpnDevice> registerNativeDevice(QString accessToken, QString externalDeviceId,
                                                QString publicKey, qint64 keyEpoch,
                                                QString locationId,
                                                QMap<QString, QString> identityFields) const;
    QCoro::Task<DeviceIdentityChallenge> deviceIdentityChallenge(QString accessToken,
                                                                 QString installationId,
                                                                 QString purpose) const;
    QCoro::Task<QList<VpnDevice>> vpnDevices(QString accessToken) const;
    QCoro::Task<VpnDeviceUsageResponse> deviceUsage(QString accessToken) const;
    QCoro::Task<VpnDevice> rotateVpnKey(QString accessToken, QString deviceId, QString publicKey,
                                        qint64 keyEpoch, QString idempotencyKey) const;
    QCoro::Task<ManagedVpnProfile> vpnProfile(QString accessToken, QString deviceId,
                                              QString locationId, VpnRoutingMode routingMode,
                                              std::optional<qint64> knownVersion) const;
    // Never fail: every error is swallowed.
    QCoro::Task<> reportVpnConnect(QString accessToken, PreparedTunnel tunnel) const;
    QCoro::Task<> reportVpnDisconnect(QString accessToken, std::optional<PreparedTunnel> tunnel,
                                      QString reason) const;

    // Support, update and remote configuration
    QCoro::Task<QList<SupportTicket>> supportTickets(QString accessToken) const;
    QCoro::Task<SupportTicket> createSupportTicket(QString accessToken, QString subject,
                                                   QString message) const;
    QCoro::Task<QUrl> supportWebSocketURL(QString accessToken) const;
    QCoro::Task<> submitClientDiagnostics(QString accessToken, ClientDiagnosticsReport report) const;
    QCoro::Task<AppUpdateCheckResult> appUpdateCheck() const;
    QCoro::Task<AppRemoteConfig> appRemoteConfig() const;

private:
    QUrl baseURL_;
    const KIVClock* clock_;
    KIVAPIClientSettings settings_;
};
