/*
 * Turns each service operation into an HTTP request, sends it, decodes its reply, and classifies
 * the errors that callers get back. Each public method builds an ApiRequest and hands it to a
 * coroutine together with a copy of the client. perform adds the fixed headers and sends through
 * HttpTransport; fetch then decodes the reply on a worker through APIReplies::read and may refine
 * it. Small wrappers reshape the decoded record, and sendReport swallows every failure. The
 * client's base URL, clock and settings decide each request's URL, time-out, scheduler and
 * time-based idempotency keys.
 */
#include "Services/APIClient/KIVAPIClient.h"

#include "Models/KIVAppInfo.h"
#include "Services/APIClient/HttpTransport.h"
#include "Services/APIClient/URLError.h"
#include "Support/Background.h"
#include "Support/TextHelpers.h"

#include <QSysInfo>
#include <QUuid>

#include <algorithm>

#ifndef KIV_API_DEFAULT_ORIGIN
#error "KIV_API_DEFAULT_ORIGIN must be set by the build"
#endif

// ---------------------------------------------------------------- classifiers

namespace {

// True only for a KIVAPIError of the http case whose status matches; any other exception type, or
// another API error case, gives false.
bool isHttpStatus(const std::exception& error, int status) {
    const auto* api = dynamic_cast<const KIVAPIError*>(&error);
    return api && api->errorCase() == KIVAPIError::Case::http && api->status() == status;
}

// Rethrows the stored exception so the predicate can test its dynamic type. A null pointer, or a
// thrown value not derived from std::exception, counts as no match instead of escaping.
template <class Predicate>
bool classify(const std::exception_ptr& error, Predicate predicate) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return predicate(e);
    } catch (...) {
        return false;
    }
}

}  // namespace

bool isUnauthorizedAPIError(const std::exception& error) { return isHttpStatus(error, 401); }
bool isRateLimitedAPIError(const std::exception& error) { return isHttpStatus(error, 429); }

// A time-out arrives either as the transport's URLError or as a PlatformError in the URL error
// domain, where the code -1001 is the one compared.
bool isTimeout(const std::exception& error) {
    if (const auto* url = dynamic_cast<const URLError*>(&error)) {
        return url->urlCode() == URLError::timedOut;
    }
    if (const auto* platform = dynamic_cast<const PlatformError*>(&error)) {
        return platform->domain() == URLError::domainName() && platform->code() == -1001;
    }
    return false;
}

// The exception_ptr forms let code that holds a stored error ask the same questions without
// rethrowing it itself.
bool isUnauthorizedAPIError(const std::exception_ptr& error) {
    return classify(error, [](const std::exception& e) { return isUnauthorizedAPIError(e); });
}
bool isRateLimitedAPIError(const std::exception_ptr& error) {
    return classify(error, [](const std::exception& e) { return isRateLimitedAPIError(e); });
}
bool isTimeout(const std::exception_ptr& error) {
    return classify(error, [](const std::exception& e) { return isTimeout(e); });
}

// ---------------------------------------------------------------- base URL and settings

namespace {

// Throws KIVAPIBaseURLError for text that is empty, fails strict parsing, or lacks a scheme or a
// host; a bare path such as "/api" has neither and is refused.
QUrl usableURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        throw KIVAPIBaseURLError();
    }
    return url;
}

// The absolute text of a URL with every "/" stripped from both ends.
QString strippedText(const QUrl& url) {
    QString text = url.toString(QUrl::FullyEncoded);
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u'/') ++begin;
    while (end > begin && text[end - 1] == u'/') --end;
    return text.mid(begin, end - begin);
}

// Example: "//v1/auth/me/" becomes "v1/auth/me", so requestURL joins base and path with exactly
// one slash whatever either carries.
QString strippedPath(const QString& path) {
    qsizetype begin = 0;
    qsizetype end = path.size();
    while (begin < end && path[begin] == u'/') ++begin;
    while (end > begin && path[end - 1] == u'/') --end;
    return path.mid(begin, end - begin);
}

// A query value, percent-encoded for everything outside the unreserved set, so that no
// value can add or change a parameter.
QString queryValue(const QString& value) {
    // Example: "a&b=c" becomes "a%26b%3Dc", which stays one value inside the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

// Only a pointer to the clock is kept, so the clock must outlive the client and every copy of it
// passed into a request coroutine.
KIVAPIClient::KIVAPIClient(QUrl baseURL, const KIVClock& clock, KIVAPIClientSettings settings)
    : baseURL_(std::move(baseURL)), clock_(&clock), settings_(std::move(settings)) {
    // A zero or negative time-out is replaced by the default of a fresh KIVAPIClientSettings, and
    // a null scheduler by the precise one, so perform can pass both to the transport unchecked.
    if (settings_.requestTimeout <= std::chrono::milliseconds::zero()) {
        settings_.requestTimeout = KIVAPIClientSettings{}.requestTimeout;
    }
    if (!settings_.scheduler) settings_.scheduler = KIVScheduler::precise();
}

// The build must define KIV_API_DEFAULT_ORIGIN; the #error above stops compilation otherwise.
QString KIVAPIClient::builtInOrigin() { return QStringLiteral(KIV_API_DEFAULT_ORIGIN); }

// KIV_API_BASE_URL wins whenever it is set, even to an empty value; an empty or unusable value
// throws instead of falling back to the built-in origin.
QUrl KIVAPIClient::resolveBaseURL() {
    if (qEnvironmentVariableIsSet("KIV_API_BASE_URL")) {
        return usableURL(qEnvironmentVariable("KIV_API_BASE_URL"));
    }
    return usableURL(builtInOrigin());
}

QUrl KIVAPIClient::requestURL(const QString& path) const {
    const QString text = strippedText(baseURL_) + u'/' + strippedPath(path);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) throw KIVAPIError::invalidResponse();
    return url;
}

// Leaves empty values and http or https URLs unchanged and joins anything else onto the base: both
// "/dl/app.zip" and "dl/app.zip" become the stripped base plus "/dl/app.zip".
QString KIVAPIClient::absolutize(const QString& value) const {
    if (value.isEmpty()) return value;
    if (value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"))) {
        return value;
    }
    if (value.startsWith(u'/')) return strippedText(baseURL_) + value;
    return strippedText(baseURL_) + u'/' + value;
}

// ---------------------------------------------------------------- the request core

// Not anonymous: the frames of fetch<T> hold it (see ASYNC.md).
namespace KIVAPIClientDetail {

// The parts that vary between operations. The path may carry a query. Without accessToken there is
// no Authorization header, without body the transport sends no body, and without idempotencyKey
// there is no Idempotency-Key header.
struct ApiRequest {
    QString path;
    QByteArray method;
    std::optional<QString> accessToken;
    std::optional<Json> body;
    std::optional<QString> idempotencyKey;
};

}  // namespace KIVAPIClientDetail

namespace {

using KIVAPIClientDetail::ApiRequest;

// Sends one request and returns its reply; a failure to get one throws. A body beyond the
// transport's limit is an invalid response, refused before anything reads it.
QCoro::Task<HttpTransport::Response> perform(KIVAPIClient client, ApiRequest request) {
    // The client arrives by value, so the coroutine frame owns everything it reads across the
    // suspension.
    HttpTransport::Request http;
    // requestURL can throw before anything is sent; the failure then belongs to this task like any
    // other.
    http.url = client.requestURL(request.path);
    http.method = request.method;
    http.timeout = client.requestTimeout();
    http.scheduler = client.scheduler();
    const auto add = [&http](const char* name, const QByteArray& value) {
        http.headers.append({QByteArray(name), value});
    };
    // Every request carries these identification headers, in this order, ahead of the optional
    // ones; the transport keeps the order given.
    add("Accept", "application/json");
    add("X-Kiv-Platform", KIVAPIClient::platform().toUtf8());
    add("X-Kiv-App-Version", client.appInfo().version.toUtf8());
    add("X-Kiv-Build-Number", QByteArray::number(client.appInfo().buildNumber));
    add("X-Kiv-Channel", KIVAPIClient::channel().toUtf8());
    add("X-Kiv-API-Client-Version", KIVAPIClient::apiClientVersion().toUtf8());
    // An Authorization header also makes the transport refuse redirects to another origin.
    if (request.accessToken) add("Authorization", "Bearer " + request.accessToken->toUtf8());
    if (request.idempotencyKey) add("Idempotency-Key", request.idempotencyKey->toUtf8());
    if (request.body) {
        add("Content-Type", "application/json");
        // dump() without arguments gives compact JSON; having a body also switches the transport
        // to same-origin redirects.
        http.body = QByteArray::fromStdString(request.body->dump());
    }

    // The task is created outside the try so that only failures while awaiting it are translated.
    auto sending = HttpTransport::send(std::move(http));
    try {
        HttpTransport::Response response = co_await std::move(sending);
        co_return response;
    } catch (const URLError& e) {
        // An oversized body surfaces as invalidResponse, like any other unreadable reply. Every
        // other URLError, such as timedOut, passes through unchanged so that isTimeout can
        // recognize it.
        if (e.urlCode() == URLError::dataLengthExceedsMaximum) throw KIVAPIError::invalidResponse();
        throw;
    }
}

// `refine`, when given, runs on the worker too: what an operation keeps of a long list is
// chosen there, not on the thread that draws.
template <class T>
QCoro::Task<T> fetch(KIVAPIClient client, ApiRequest request, T (*refine)(T) = nullptr) {
    // The status is checked only after the whole reply has arrived, inside the background job
    // below.
    auto sending = perform(std::move(client), std::move(request));
    HttpTransport::Response response = co_await std::move(sending);
    // The window keeps drawing while the reply is read.
    auto reading = Background::run([response = std::move(response), refine] {
        // read throws for a missing or non-2xx status, or for a body that does not decode as T;
        // refine only ever sees a decoded value.
        T value = APIReplies::read<T>(response.status, response.body);
        // For vpnLocations this is usableLocations, so that filtering also runs on the worker.
        if (refine) return refine(std::move(value));
        return value;
    });
    T result = co_await std::move(reading);
    // What the caller drops of it goes on a worker too.
    Background::releaseLater(result);
    co_return result;
}

// toStdString gives UTF-8, which is what the JSON library stores.
Json text(const QString& value) { return Json(value.toStdString()); }

// Both sign-in calls decode the user together with the session payload and flatten them into an
// AuthSession through toSession.
QCoro::Task<AuthSession> fetchSession(KIVAPIClient client, ApiRequest request) {
    const auto reply = co_await fetch<APIReplies::AuthResponse>(std::move(client), std::move(request));
    co_return reply.toSession();
}

// Registration and key rotation both reply with a wrapper whose device field is the result.
QCoro::Task<VpnDevice> fetchDevice(KIVAPIClient client, ApiRequest request) {
    const auto reply =
        co_await fetch<APIReplies::NativeDeviceRegistrationResponse>(std::move(client), std::move(request));
    co_return reply.device;
}

// Reports never fail their caller. No request: nothing is sent.
QCoro::Task<> sendReport(KIVAPIClient client, std::optional<ApiRequest> request) {
    // A caller with nothing to report still gets a task that completes normally, so it can await
    // it the same way.
    if (!request) co_return;
    // Every failure is dropped here, time-outs and 401 replies included, so a report's failure
    // never reaches its caller.
    try {
        co_await fetch<EmptyResponse>(std::move(client), std::move(*request));
    } catch (...) {
    }
}

// Milliseconds since the epoch from the injected clock, used in idempotency keys; two calls within
// the same millisecond give the same text.
QString millisecondsStamp(const KIVClock& clock) {
    return QString::number(clock.now().toMSecsSinceEpoch());
}

// The client facts sent by the update check and by remote config. coreVersion, arch and
// configSchemaVersion are fixed values; the rest comes from the app info and the running system.
Json clientFactsBody(const KIVAppInfo& info) {
    return Json{
        {"platform", text(KIVAPIClient::platform())},
        {"appVersion", text(info.version)},
        {"buildNumber", static_cast<std::int64_t>(info.buildNumber)},
        {"channel", text(KIVAPIClient::channel())},
        {"coreVersion", "0.1.0"},
        {"osVersion", text(QSysInfo::prettyProductName())},
        {"arch", "arm64"},
        {"apiClientVersion", text(KIVAPIClient::apiClientVersion())},
        {"configSchemaVersion", 1},
    };
}

}  // namespace

// ---------------------------------------------------------------- session

QCoro::Task<AuthSession> KIVAPIClient::exchangeAppAuthCode(QString code, QString codeVerifier) const {
    // The code and the verifier go in the body with no token; having a body makes the transport
    // keep redirects to the same origin.
    Json body{{"code", text(code)}, {"code_verifier", text(codeVerifier)}};
    return fetchSession(*this, {"/v1/auth/token", "POST", std::nullopt, std::move(body), std::nullopt});
}

QCoro::Task<AuthSession> KIVAPIClient::refreshSession(QString accessToken) const {
    // The current access token is the only credential, and the reply is decoded as a full session,
    // exactly as in the code exchange.
    return fetchSession(*this, {"/v1/auth/refresh", "POST", std::move(accessToken), std::nullopt,
                                std::nullopt});
}

// Decoded directly as KIVUser, without the wrapper that the session replies use.
QCoro::Task<KIVUser> KIVAPIClient::currentUser(QString accessToken) const {
    return fetch<KIVUser>(*this, {"/v1/auth/me", "GET", std::move(accessToken), std::nullopt,
                                  std::nullopt});
}

// ---------------------------------------------------------------- billing

QCoro::Task<Entitlement> KIVAPIClient::entitlement(QString accessToken) const {
    return fetch<Entitlement>(*this, {"/v1/billing/entitlement", "GET", std::move(accessToken),
                                      std::nullopt, std::nullopt});
}

// The only billing read that sends no token.
QCoro::Task<QList<BillingPlan>> KIVAPIClient::billingPlans() const {
    return fetch<QList<BillingPlan>>(
        *this, {"/v1/billing/plans", "GET", std::nullopt, std::nullopt, std::nullopt});
}

QCoro::Task<QList<BillingPayment>> KIVAPIClient::billingPayments(QString accessToken,
                                                                 qint64 limit) const {
    // Clamped to 1..100 before it enters the query: 0 asks for 1, and 500 asks for 100.
    const qint64 bounded = std::clamp<qint64>(limit, 1, 100);
    const QString path =
        QStringLiteral("/v1/billing/payments?limit=") + queryValue(QString::number(bounded));
    return fetch<QList<BillingPayment>>(
        *this, {path, "GET", std::move(accessToken), std::nullopt, std::nullopt});
}

QCoro::Task<CheckoutSession> KIVAPIClient::checkoutSession(QString accessToken,
                                                           BillingPlanOption plan) const {
    // The return and failure URLs point back at this client's own base, so an overridden base URL
    // moves them too.
    const QString base = strippedText(baseURL_);
    Json body{
        {"plan_id", text(plan.id)},
        {"provider", text(plan.provider)},
        {"return_url", text(base + QStringLiteral("/v1/billing/mobile-return?status=success"))},
        {"failed_url", text(base + QStringLiteral("/v1/billing/mobile-return?status=failed"))},
    };
    // Plan id plus clock milliseconds: plan "pro" at 42 ms gives "native-macos-checkout-pro-42". A
    // retry in a later millisecond therefore carries a new key.
    const QString key = QStringLiteral("native-macos-checkout-") + plan.id + u'-' +
                        millisecondsStamp(*clock_);
    return fetch<CheckoutSession>(*this, {"/v1/billing/checkout-session", "POST",
                                          std::move(accessToken), std::move(body), key});
}

QCoro::Task<Entitlement> KIVAPIClient::cancelSubscription(QString accessToken) const {
    // Keyed by time alone, so two cancels within the same millisecond share a key.
    const QString key =
        QStringLiteral("native-macos-subscription-cancel-") + millisecondsStamp(*clock_);
    return fetch<Entitlement>(*this, {"/v1/billing/subscription/cancel", "POST",
                                      std::move(accessToken), std::nullopt, key});
}

// ---------------------------------------------------------------- devices and VPN

namespace {

// Drops locations with zero or negative healthy nodes, and those whose availability is exactly
// "retired"; the comparison is case-sensitive.
QList<VpnLocation> usableLocations(QList<VpnLocation> all) {
    all.removeIf([](const VpnLocation& location) {
        return location.healthyNodes <= 0 || location.availability == QLatin1String("retired");
    });
    return all;
}

}  // namespace

QCoro::Task<QList<VpnLocation>> KIVAPIClient::vpnLocations(QString accessToken) const {
    // Passing usableLocations makes fetch filter the list on the worker before the caller sees it.
    return fetch<QList<VpnLocation>>(
        *this, {"/v1/locations", "GET", std::move(accessToken), std::nullopt, std::nullopt}, &usableLocations);
}

QCoro::Task<VpnDevice> KIVAPIClient::registerNativeDevice(QString accessToken,
                                                          QString externalDeviceId,
                                                          QString publicKey, qint64 keyEpoch,
                                                          QString locationId,
                                                          QMap<QString, QString> identityFields) const {
    // device_id and installation_id both carry externalDeviceId.
    Json body{
        {"device_id", text(externalDeviceId)},
        {"installation_id", text(externalDeviceId)},
        {"device_name", "Mac"},
        {"platform", text(platform())},
        {"app_version", text(settings_.appInfo.version)},
        {"protocol", "amneziawg"},
        {"location", text(locationId)},
        {"public_key", text(publicKey)},
        {"key_epoch", static_cast<std::int64_t>(keyEpoch)},
    };
    // Identity fields are written after the fixed ones, so a field with the same name, such as
    // "platform", replaces the fixed value.
    for (auto it = identityFields.cbegin(); it != identityFields.cend(); ++it) {
        body[it.key().toStdString()] = text(it.value());
    }
    // The key depends only on the device id, so every registration of one device reuses the same
    // key, whatever its public key or location.
    const QString key = QStringLiteral("native-register-") + externalDeviceId;
    return fetchDevice(*this, {"/v1/devices/register", "POST", std::move(accessToken),
                               std::move(body), key});
}

QCoro::Task<DeviceIdentityChallenge> KIVAPIClient::deviceIdentityChallenge(
    QString accessToken, QString installationId, QString purpose) const {
    // No idempotency key is sent, unlike registration.
    Json body{{"installation_id", text(installationId)}, {"purpose", text(purpose)}};
    return fetch<DeviceIdentityChallenge>(*this, {"/v1/devices/identity-challenge", "POST",
                                                  std::move(accessToken), std::move(body),
                                                  std::nullopt});
}

QCoro::Task<QList<VpnDevice>> KIVAPIClient::vpnDevices(QString accessToken) const {
    return fetch<QList<VpnDevice>>(
        *this, {"/v1/devices", "GET", std::move(accessToken), std::nullopt, std::nullopt});
}

QCoro::Task<VpnDeviceUsageResponse> KIVAPIClient::deviceUsage(QString accessToken) const {
    return fetch<VpnDeviceUsageResponse>(
        *this, {"/v1/devices/usage", "GET", std::move(accessToken), std::nullopt, std::nullopt});
}

QCoro::Task<VpnDevice> KIVAPIClient::rotateVpnKey(QString accessToken, QString deviceId,
                                                  QString publicKey, qint64 keyEpoch,
                                                  QString idempotencyKey) const {
    // The caller supplies the idempotency key here, so retries of one rotation can reuse it.
    Json body{{"device_id", text(deviceId)},
              {"public_key", text(publicKey)},
              {"key_epoch", static_cast<std::int64_t>(keyEpoch)}};
    return fetchDevice(*this, {"/v1/vpn/rotate-key", "POST", std::move(accessToken),
                               std::move(body), std::move(idempotencyKey)});
}

QCoro::Task<ManagedVpnProfile> KIVAPIClient::vpnProfile(QString accessToken, QString deviceId,
                                                        QString locationId,
                                                        VpnRoutingMode routingMode,
                                                        std::optional<qint64> knownVersion) const {
    // deviceId and locationId are percent-encoded so their content cannot add parameters; the
    // routing mode goes in as its raw enum text, encoded the same way.
    QString query = QStringLiteral("device_id=") + queryValue(deviceId) +
                    QStringLiteral("&location=") + queryValue(locationId) +
                    QStringLiteral("&routing_mode=") +
                    queryValue(EnumText<VpnRoutingMode>::raw(routingMode));
    // Any mode other than fullTunnel adds the fixed bypass_region parameter.
    if (routingMode != VpnRoutingMode::fullTunnel) query += QStringLiteral("&bypass_region=ru");
    // known_version is sent only for versions of 1 or more; an absent, zero or negative value
    // leaves it out.
    if (knownVersion && *knownVersion >= 1) {
        query += QStringLiteral("&known_version=") + QString::number(*knownVersion);
    }
    return fetch<ManagedVpnProfile>(*this, {QStringLiteral("/v1/vpn/profile?") + query, "GET",
                                            std::move(accessToken), std::nullopt, std::nullopt});
}

QCoro::Task<> KIVAPIClient::reportVpnConnect(QString accessToken, PreparedTunnel tunnel) const {
    // A tunnel without a device id sends nothing, yet still returns a task that completes
    // normally.
    if (tunnel.device.id.isEmpty()) return sendReport(*this, std::nullopt);
    // client_time is the clock's time converted to UTC and formatted to the second, with a literal
    // Z.
    Json body{
        {"device_id", text(tunnel.device.id)},
        {"client_time",
         text(clock_->now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")))},
    };
    // profile_version and protocol appear only when the tunnel carries them.
    if (tunnel.profileVersion) body["profile_version"] = static_cast<std::int64_t>(*tunnel.profileVersion);
    if (tunnel.device.protocol) body["protocol"] = text(*tunnel.device.protocol);
    return sendReport(*this, ApiRequest{"/v1/vpn/connect", "POST", std::move(accessToken), std::move(body),
                              std::nullopt});
}

QCoro::Task<> KIVAPIClient::reportVpnDisconnect(QString accessToken,
                                                std::optional<PreparedTunnel> tunnel,
                                                QString reason) const {
    // No tunnel, or an empty device id, means nothing is sent.
    if (!tunnel || tunnel->device.id.isEmpty()) return sendReport(*this, std::nullopt);
    Json body{{"device_id", text(tunnel->device.id)}, {"reason", text(reason)}};
    if (tunnel->profileVersion) body["profile_version"] = static_cast<std::int64_t>(*tunnel->profileVersion);
    return sendReport(*this, ApiRequest{"/v1/vpn/disconnect", "POST", std::move(accessToken),
                                        std::move(body), std::nullopt});
}

// ---------------------------------------------------------------- support, update, configuration

namespace {

QCoro::Task<QUrl> fetchSocketURL(KIVAPIClient client, ApiRequest request) {
    // A copy is kept because client is moved into fetch but is still needed afterwards to build
    // the socket URL.
    const KIVAPIClient base = client;
    const auto reply =
        co_await fetch<APIReplies::SupportSocketTicketResponse>(std::move(client), std::move(request));
    // A reply without a ticket is invalid; an empty or blank ticket is refused later by
    // socketURLForTicket.
    if (!reply.ticket) throw KIVAPIError::invalidResponse();
    co_return base.socketURLForTicket(*reply.ticket);
}

QCoro::Task<> sendDiscardingReply(KIVAPIClient client, ApiRequest request) {
    // Unlike sendReport, failures reach the caller; the body is only checked to be JSON when one
    // is present.
    co_await fetch<EmptyResponse>(std::move(client), std::move(request));
}

QCoro::Task<AppUpdateCheckResult> fetchUpdateCheck(KIVAPIClient client, ApiRequest request) {
    const KIVAPIClient base = client;
    auto result = co_await fetch<AppUpdateCheckResult>(std::move(client), std::move(request));
    // A relative downloadUrl is made absolute against the base; an empty one stays empty.
    result.downloadUrl = base.absolutize(result.downloadUrl);
    co_return result;
}

}  // namespace

QUrl KIVAPIClient::socketURLForTicket(const QString& ticket) const {
    const QString trimmed = KIVText::trimmedWhitespaceAndNewlines(ticket);
    // Whitespace and newlines are trimmed first; a blank ticket or an invalid base throws
    // invalidResponse.
    if (trimmed.isEmpty() || !baseURL_.isValid()) throw KIVAPIError::invalidResponse();

    QUrl url = baseURL_;
    // Compared without regard to case, so a base written in capitals never falls back to ws.
    const bool secure =
        baseURL_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    url.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QStringLiteral("/v1/support-ws"));
    // Strict mode accepts this because queryValue has already percent-encoded the ticket.
    url.setQuery(QStringLiteral("ticket=") + queryValue(trimmed), QUrl::StrictMode);
    if (!url.isValid()) throw KIVAPIError::invalidResponse();
    return url;
}

QCoro::Task<QList<SupportTicket>> KIVAPIClient::supportTickets(QString accessToken) const {
    return fetch<QList<SupportTicket>>(*this, {"/v1/support-tickets", "GET", std::move(accessToken),
                                               std::nullopt, std::nullopt});
}

QCoro::Task<SupportTicket> KIVAPIClient::createSupportTicket(QString accessToken, QString subject,
                                                             QString message) const {
    Json body{{"subject", text(subject)}, {"message", text(message)}, {"source", "macos-native"}};
    // A fresh random UUID, upper case and without braces, on every call, so two calls never share
    // a key.
    const QString key = QStringLiteral("native-support-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return fetch<SupportTicket>(*this, {"/v1/support-tickets", "POST", std::move(accessToken),
                                        std::move(body), key});
}

QCoro::Task<QUrl> KIVAPIClient::supportWebSocketURL(QString accessToken) const {
    return fetchSocketURL(*this, {"/v1/support-ws-ticket", "GET", std::move(accessToken),
                                  std::nullopt, std::nullopt});
}

QCoro::Task<> KIVAPIClient::submitClientDiagnostics(QString accessToken,
                                                    ClientDiagnosticsReport report) const {
    Json body = encodeJsonValue(report);
    // A report that does not encode to a JSON object is sent as an empty object, so the body is
    // always an object.
    if (!body.is_object()) body = Json::object();
    return sendDiscardingReply(*this, {"/v1/diagnostics/client", "POST", std::move(accessToken),
                                       std::move(body), std::nullopt});
}

QCoro::Task<AppUpdateCheckResult> KIVAPIClient::appUpdateCheck() const {
    // No token is sent: the update check and remote config are POSTs that carry only the client
    // facts.
    return fetchUpdateCheck(*this, {"/v1/app/update/check", "POST", std::nullopt,
                                    clientFactsBody(settings_.appInfo), std::nullopt});
}

QCoro::Task<AppRemoteConfig> KIVAPIClient::appRemoteConfig() const {
    // Decoded as it comes, without the URL rewriting that the update check applies.
    return fetch<AppRemoteConfig>(*this, {"/v1/app/remote-config", "POST", std::nullopt,
                                          clientFactsBody(settings_.appInfo), std::nullopt});
}
