#pragma once

#include "Models/AccountRecords.h"
#include "Models/BillingRecords.h"
#include "Models/SupportRecords.h"
#include "Models/VpnRecords.h"
#include "Platform/Biometrics.h"
#include "Services/Environment/KIVServiceFactory.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Services/HelperLink/VpnStatus.h"
#include "Services/SignIn/PKCEAuthService.h"
#include "Services/Startup/BiometricAuthService.h"
#include "Services/Startup/NativeUpdaterService.h"
#include "Services/Startup/StartupService.h"
#include "Stores/KIVAppSettings.h"
#include "Stores/VpnFlow.h"
#include "Support/Cancellation.h"
#include "Support/OperationGeneration.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The application's one central state object: the user's stored settings, everything the
// screens show, and every service of the application. The screens, the menus and the status
// item read its properties and call its actions. Main thread only; it does not hold the
// helper model (the VPN actions take it as an argument).
//
// Its members are spread over files by concern:
//   KIVAppState.cpp              creation, settings, published data, derived values, setters
//   KIVAppState+Start.cpp        start, data refresh, loaders, profile warm-up
//   KIVAppState+Session.cpp      bearer token, session refresh and expiry, sign-out, account epoch
//   KIVAppState+Support.cpp      support socket wiring and the ticket merge
//   KIVAppState+Diagnostics.cpp  diagnostics reports
//   KIVAppState+VpnWish.cpp      the VPN wish and generation rule, the busy flag's owner
//   KIVAppState+Connect.cpp      power toggle, connect command, connect pipeline, subscription gate
//   KIVAppState+BringUp.cpp      bring-up over endpoint candidates, recovery and failover
//   KIVAppState+Switch.cpp       server choice and the switch of a running tunnel
//   KIVAppState+Disconnect.cpp   disconnect
//   KIVAppState+Recovery.cpp     the tunnel recovery check
//   KIVAppState+SignIn.cpp       browser sign-in, deep links, sign-out
//   KIVAppState+Billing.cpp      billing refresh, checkout, cancelling the renewal
//   KIVAppState+SupportActions.cpp  support refresh, messages, diagnostics sent to support
//
// For QML every published value is a read-only property with a change signal; records come
// as QVariantMaps (see KIVRecordVariants.h) and absent values as null. C++ reads the typed
// accessors. Asynchronous actions are coroutines for C++ callers to await; views call their
// Q_INVOKABLE twin with the prefix "request", which starts the coroutine and returns at once.
//
// Flows that belong to one signed-in account take the account epoch when they start and drop
// whatever they learn once it has moved on (sign-out, a forced sign-out, another account's
// session), so data never outlives its account.
class KIVAppState : public QObject {
    Q_OBJECT

    // Stored settings.
    Q_PROPERTY(QString storedSelectedLocationId READ storedSelectedLocationId NOTIFY storedSelectedLocationIdChanged)
    Q_PROPERTY(QString serverSelectionMode READ serverSelectionMode NOTIFY serverSelectionModeChanged)
    Q_PROPERTY(bool autoLaunchEnabled READ autoLaunchEnabled NOTIFY autoLaunchEnabledChanged)
    Q_PROPERTY(bool autoServerEnabled READ autoServerEnabled NOTIFY autoServerEnabledChanged)
    Q_PROPERTY(bool antiLeakEnabled READ antiLeakEnabled NOTIFY antiLeakEnabledChanged)
    Q_PROPERTY(bool smartRoutingEnabled READ smartRoutingEnabled NOTIFY smartRoutingEnabledChanged)
    Q_PROPERTY(bool autoRecoveryEnabled READ autoRecoveryEnabled NOTIFY autoRecoveryEnabledChanged)
    Q_PROPERTY(bool biometricUnlockRequired READ biometricUnlockRequired NOTIFY biometricUnlockRequiredChanged)
    Q_PROPERTY(QString interfaceLanguage READ interfaceLanguage NOTIFY interfaceLanguageChanged)

    // Published data.
    Q_PROPERTY(QVariant session READ sessionValue NOTIFY sessionChanged)
    Q_PROPERTY(QVariant user READ userValue NOTIFY userChanged)
    Q_PROPERTY(QVariantList locations READ locationsValue NOTIFY locationsChanged)
    Q_PROPERTY(QVariantList supportTickets READ supportTicketsValue NOTIFY supportTicketsChanged)
    Q_PROPERTY(QVariant entitlement READ entitlementValue NOTIFY entitlementChanged)
    Q_PROPERTY(QVariant billingSummary READ billingSummaryValue NOTIFY billingSummaryChanged)
    Q_PROPERTY(QVariantList billingPayments READ billingPaymentsValue NOTIFY billingPaymentsChanged)
    Q_PROPERTY(QVariant updateCheck READ updateCheckValue NOTIFY updateCheckChanged)
    Q_PROPERTY(QVariant remoteConfig READ remoteConfigValue NOTIFY remoteConfigChanged)
    Q_PROPERTY(QVariant activeTunnel READ activeTunnelValue NOTIFY activeTunnelChanged)
    Q_PROPERTY(bool supportSocketConnected READ supportSocketConnected NOTIFY supportSocketConnectedChanged)
    Q_PROPERTY(bool supportSocketReconnecting READ supportSocketReconnecting NOTIFY supportSocketReconnectingChanged)
    Q_PROPERTY(bool isAuthBusy READ isAuthBusy NOTIFY isAuthBusyChanged)
    Q_PROPERTY(bool isWaitingForWebAuth READ isWaitingForWebAuth NOTIFY isWaitingForWebAuthChanged)
    Q_PROPERTY(bool isBillingBusy READ isBillingBusy NOTIFY isBillingBusyChanged)
    Q_PROPERTY(bool isVpnBusy READ isVpnBusy NOTIFY isVpnBusyChanged)
    Q_PROPERTY(QVariant authError READ authErrorValue NOTIFY authErrorChanged)
    Q_PROPERTY(QVariant billingError READ billingErrorValue NOTIFY billingErrorChanged)
    Q_PROPERTY(QVariantMap biometricAvailability READ biometricAvailabilityValue NOTIFY biometricAvailabilityChanged)
    Q_PROPERTY(bool canUnlockStoredSession READ canUnlockStoredSession NOTIFY canUnlockStoredSessionChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QVariant statusMessage READ statusMessageValue NOTIFY statusMessageChanged)

    // Derived values.
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY accountTitleChanged)
    Q_PROPERTY(QVariant updateReadyText READ updateReadyTextValue NOTIFY updateReadyTextChanged)
    Q_PROPERTY(QString targetLocationId READ targetLocationId NOTIFY targetLocationIdChanged)

    // The update-check wrapper: its flag enables the check commands, its controller runs them.
    Q_PROPERTY(NativeUpdaterService* nativeUpdater READ nativeUpdater CONSTANT)

public:
    // Builds every service with the factory's environment; the object keeps its own copy of
    // the factory, so nothing it builds outlives what it borrows. Sends no request, starts
    // no task and touches no file.
    explicit KIVAppState(KIVServiceFactory factory, QObject* parent = nullptr);
    explicit KIVAppState(KIVAppEnvironment environment, QObject* parent = nullptr);
    ~KIVAppState() override;

    // The environment the object was built with; the screens take their intervals from it and
    // open pages with its URL opener.
    const KIVAppEnvironment& environment() const { return factory_.environment(); }

    // ---- stored settings
    QString storedSelectedLocationId() const;
    QString serverSelectionMode() const;
    bool autoLaunchEnabled() const;
    bool autoServerEnabled() const;
    bool antiLeakEnabled() const;
    bool smartRoutingEnabled() const;
    bool autoRecoveryEnabled() const;
    bool biometricUnlockRequired() const;
    QString interfaceLanguage() const;

    // ---- published data, typed
    const std::optional<AuthSession>& session() const { return session_; }
    const std::optional<KIVUser>& user() const { return user_; }
    const QList<VpnLocation>& locations() const { return locations_; }
    const QList<SupportTicket>& supportTickets() const { return supportTickets_; }
    const std::optional<Entitlement>& entitlement() const { return entitlement_; }
    const std::optional<BillingSummary>& billingSummary() const { return billingSummary_; }
    const QList<BillingPayment>& billingPayments() const { return billingPayments_; }
    const std::optional<AppUpdateCheckResult>& updateCheck() const { return updateCheck_; }
    const std::optional<AppRemoteConfig>& remoteConfig() const { return remoteConfig_; }
    const std::optional<PreparedTunnel>& activeTunnel() const { return activeTunnel_; }
    bool supportSocketConnected() const { return supportSocketConnected_; }
    bool supportSocketReconnecting() const { return supportSocketReconnecting_; }
    bool isAuthBusy() const { return isAuthBusy_; }
    bool isWaitingForWebAuth() const { return isWaitingForWebAuth_; }
    bool isBillingBusy() const { return isBillingBusy_; }
    bool isVpnBusy() const { return vpnBusy_.isBusy(); }
    const std::optional<QString>& authError() const { return authError_; }
    const std::optional<QString>& billingError() const { return billingError_; }
    const BiometricAuthAvailability& biometricAvailability() const { return biometricAvailability_; }
    bool canUnlockStoredSession() const { return canUnlockStoredSession_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& statusMessage() const { return statusMessage_; }

    // ---- the same for QML
    QVariant sessionValue() const;
    QVariant userValue() const;
    QVariantList locationsValue() const;
    QVariantList supportTicketsValue() const;
    QVariant entitlementValue() const;
    QVariant billingSummaryValue() const;
    QVariantList billingPaymentsValue() const;
    QVariant updateCheckValue() const;
    QVariant remoteConfigValue() const;
    QVariant activeTunnelValue() const;
    QVariant authErrorValue() const;
    QVariant billingErrorValue() const;
    QVariantMap biometricAvailabilityValue() const;
    QVariant statusMessageValue() const;

    // ---- derived values
    // A session is present and its access token is not empty.
    bool isAuthenticated() const;
    // The user's e-mail, else the session user's, else "Войдите в KIV".
    QString accountTitle() const;
    // "v<version> готово к установке" while the update check offers an update.
    std::optional<QString> updateReadyText() const;
    QVariant updateReadyTextValue() const;
    // The location a connect, switch or profile preparation uses now: the fastest listed
    // location while the automatic choice is on and the list is not empty, else the stored id.
    QString targetLocationId() const;
    VpnRoutingMode routingMode() const;

    NativeUpdaterService* nativeUpdater() const { return nativeUpdater_; }

    // ---- actions
    // Biometric availability, the stored session (unless a biometric hold applies), launch at
    // login, the socket-flag mirror, the data refresh, the profile warm-up and the support
    // socket, in this order.
    QCoro::Task<> start();
    Q_INVOKABLE void requestStart();
    // The seven loaders with one token, concurrently; `isLoading` while any refresh of the
    // current account runs. A screen that starts it for as long as it is shown passes its
    // `cancellation`: once called off, the refresh sends nothing more and changes nothing.
    QCoro::Task<> refreshAll(std::shared_ptr<const Cancellation> cancellation = {});
    Q_INVOKABLE void requestRefreshAll();

    // Sign-in, deep links and sign-out (KIVAppState+SignIn.cpp).
    // Starts the browser sign-in unless one is waiting or a callback is being exchanged, and
    // returns its task at once: C++ callers may await it (it ends when the sign-in has ended,
    // failed, or was cancelled or overtaken) or drop it. The sign-in keeps running either way.
    QCoro::Task<> beginWebAuth(WebAuthMode mode);
    // "login" or "register"; any other text starts nothing.
    Q_INVOKABLE void requestBeginWebAuth(const QString& mode);
    // Ends the browser sign-in; a result it delivers later changes nothing.
    Q_INVOKABLE void cancelWebAuth();
    // A URL the system opened for the application (a sign-in callback, as far as this
    // application knows links); dropped while a callback is being exchanged.
    QCoro::Task<> handleDeepLink(QUrl url);
    Q_INVOKABLE void requestHandleDeepLink(const QUrl& url);
    // Forgets the stored session and every account-scoped value; the tunnel stays up.
    Q_INVOKABLE void signOut();

    // ---- VPN actions. Each takes the application's helper model, which must outlive the
    // flow; every user intent records the wish and a new generation, and a flow that is no
    // longer current stops at its next check point.
    // The power control: disconnects a connected tunnel, cancels a connect, connects otherwise;
    // while an operation runs it only records a changed wish or cancels.
    QCoro::Task<> toggleVPNPower(KIVHelperModel& helper);
    Q_INVOKABLE void requestToggleVPNPower(KIVHelperModel* helper);
    // The menu's and the status item's connect. A connect wish already being carried out is
    // left alone.
    QCoro::Task<> connectVPN(KIVHelperModel& helper);
    Q_INVOKABLE void requestConnectVPN(KIVHelperModel* helper);
    // The menu's and the status item's disconnect. A disconnect wish already being carried
    // out is left alone.
    QCoro::Task<> disconnectVPN(KIVHelperModel& helper);
    Q_INVOKABLE void requestDisconnectVPN(KIVHelperModel* helper);
    // Stores a manual choice; connects and prepares nothing.
    void selectLocation(const VpnLocation& location);
    // QML: a record of `locations` (its "id" is looked up there; an unlisted id does nothing).
    Q_INVOKABLE void requestSelectLocation(const QVariantMap& location);
    // Moves a connected tunnel to the target location; otherwise only prepares its profile
    // (without touching the helper's file), unless a VPN operation or helper command runs.
    QCoro::Task<> applySelectedLocationIfConnected(KIVHelperModel& helper);
    Q_INVOKABLE void requestApplySelectedLocationIfConnected(KIVHelperModel* helper);
    // The home screen's periodic check: reconnects (or fails over) a connected tunnel that
    // looks stale or unhealthy, while automatic recovery is on and nothing else runs.
    QCoro::Task<> recoverTunnelIfNeeded(KIVHelperModel& helper);
    Q_INVOKABLE void requestRecoverTunnelIfNeeded(KIVHelperModel* helper);

    // Billing (KIVAppState+Billing.cpp).
    // The billing data again; `cancellation` as for refreshAll.
    QCoro::Task<> refreshBilling(std::shared_ptr<const Cancellation> cancellation = {});
    Q_INVOKABLE void requestRefreshBilling();
    // Opens the service's payment page for the plan in the browser.
    QCoro::Task<> startCheckout(BillingPlanOption plan);
    // `plan`: a plan option as the summary published it.
    Q_INVOKABLE void requestStartCheckout(const QVariantMap& plan);
    QCoro::Task<> cancelSubscription();
    Q_INVOKABLE void requestCancelSubscription();

    // Support (KIVAppState+SupportActions.cpp).
    QCoro::Task<> refreshSupport();
    Q_INVOKABLE void requestRefreshSupport();
    // Shows the message at once as a local ticket and sends it over the support socket, else
    // over HTTPS. True when the socket took it or the service created the ticket; false when
    // nothing was sent (an empty body, no session, a failed request).
    QCoro::Task<bool> sendSupportMessage(QString body, std::optional<QString> subject);
    // The helper's diagnostics report, redacted and bounded, as a diagnostics report and as a
    // message to support. `helper` must outlive the call.
    QCoro::Task<> sendSupportDiagnostics(KIVHelperModel& helper);
    Q_INVOKABLE void requestSendSupportDiagnostics(KIVHelperModel* helper);

    // Settings setters (the settings page).
    Q_INVOKABLE void setAutoLaunchEnabled(bool enabled);
    Q_INVOKABLE void setSmartRoutingEnabled(bool enabled);
    Q_INVOKABLE void setInterfaceLanguage(const QString& language);
    Q_INVOKABLE void setAutoServerEnabled(bool enabled);
    Q_INVOKABLE void setAntiLeakEnabled(bool enabled);
    Q_INVOKABLE void setAutoRecoveryEnabled(bool enabled);
    Q_INVOKABLE void setBiometricUnlockRequired(bool enabled);
    // The server picker's automatic row: automatic choice in both settings and its status
    // line. Connects and switches nothing.
    Q_INVOKABLE void chooseAutomaticServer();

    // The update-check action of the application menu and the sidebar: the updater's check
    // (when it can start one), and the notice that it was opened.
    Q_INVOKABLE void requestUpdateCheck();

    // ---- rules other parts and the tests use
    // The location order: lower latency first (none counts as the largest finite value),
    // then more healthy nodes; stable.
    static QList<VpnLocation> sortedByLocationOrder(QList<VpnLocation> locations);
    // Whether an incoming ticket answers a local (optimistic) ticket: the local ticket's
    // trimmed message equals the incoming ticket's trimmed message, or the trimmed body of
    // one of its messages sent by "user" (any case). An empty local message matches nothing.
    static bool supportTicketMatchesUserMessage(const SupportTicket& local, const SupportTicket& incoming);
    // The diagnostics report that would be sent now for this reason, status, helper status
    // and samples (the caller's samples win over the fixed ones).
    ClientDiagnosticsReport diagnosticsReport(const QString& reason, const QString& status,
                                              const std::optional<VpnStatus>& helperStatus,
                                              const QMap<QString, QString>& samples) const;

    // The signed-in account's epoch: it moves on at every sign-out, forced sign-out and change
    // of account, so what was begun for one account can tell that it has ended.
    quint64 accountEpoch() const { return accountEpoch_.current(); }
    // The VPN wish counter, and which generation's operation holds `isVpnBusy`.
    quint64 vpnOperationGeneration() const { return vpnOperationGeneration_.current(); }
    // Whether the user's latest VPN wish is to be connected.
    bool vpnWishIsConnected() const { return desiredVpnState_ == DesiredVpnState::connected; }
    std::optional<quint64> vpnBusyOwner() const { return vpnBusy_.owner(); }

signals:
    void storedSelectedLocationIdChanged();
    void serverSelectionModeChanged();
    void autoLaunchEnabledChanged();
    void autoServerEnabledChanged();
    void antiLeakEnabledChanged();
    void smartRoutingEnabledChanged();
    void autoRecoveryEnabledChanged();
    void biometricUnlockRequiredChanged();
    void interfaceLanguageChanged();

    void sessionChanged();
    void userChanged();
    void locationsChanged();
    void supportTicketsChanged();
    void entitlementChanged();
    void billingSummaryChanged();
    void billingPaymentsChanged();
    void updateCheckChanged();
    void remoteConfigChanged();
    void activeTunnelChanged();
    void supportSocketConnectedChanged();
    void supportSocketReconnectingChanged();
    void isAuthBusyChanged();
    void isWaitingForWebAuthChanged();
    void isBillingBusyChanged();
    void isVpnBusyChanged();
    void authErrorChanged();
    void billingErrorChanged();
    void biometricAvailabilityChanged();
    void canUnlockStoredSessionChanged();
    void isLoadingChanged();
    void statusMessageChanged();

    void isAuthenticatedChanged();
    void accountTitleChanged();
    void updateReadyTextChanged();
    void targetLocationIdChanged();

private:
    using Epoch = OperationGeneration::Ticket;

    // The user's latest VPN wish, in the order the VPN flows compare them.
    enum class DesiredVpnState { connected, disconnected };

    // ---- start and refresh (KIVAppState+Start.cpp)
    // A load for the current account, which its starter may call off.
    struct LoadScope {
        Epoch account = 0;
        std::shared_ptr<const Cancellation> cancellation;
    };
    LoadScope loadScope(std::shared_ptr<const Cancellation> cancellation = {}) const {
        return LoadScope{accountEpoch_.current(), std::move(cancellation)};
    }
    // What the load learns still counts: its account is the current one and nobody called it
    // off.
    bool isWanted(const LoadScope& scope) const {
        return isCurrentAccount(scope.account) && !(scope.cancellation && scope.cancellation->isCancelled());
    }
    QCoro::Task<> loadUser(QString accessToken, LoadScope scope);
    QCoro::Task<> loadLocations(QString accessToken, LoadScope scope);
    QCoro::Task<> loadSupport(QString accessToken, LoadScope scope);
    QCoro::Task<> loadUpdate(LoadScope scope);
    QCoro::Task<> loadRemoteConfig(LoadScope scope);
    QCoro::Task<> loadBilling(QString accessToken, LoadScope scope);
    QCoro::Task<> prepareSelectedProfile(bool forceRefresh);
    void beginLoading(Epoch epoch);
    void endLoading(Epoch epoch);

    // ---- session (KIVAppState+Session.cpp)
    QCoro::Task<std::optional<QString>> authenticatedAccessToken();
    QCoro::Task<std::optional<QString>> refreshSessionForRetry();
    void expireAuthenticatedSession(const QString& message);
    // Publishes the session; a session of another account (or none) starts a new account
    // epoch and clears what belonged to the previous one.
    void adoptSession(std::optional<AuthSession> session);
    // A new account epoch: every running account flow goes stale, nothing of the previous
    // account stays published.
    void beginNewAccount();
    bool isCurrentAccount(Epoch epoch) const { return accountEpoch_.isCurrent(epoch); }
    // Whether the account of `epoch` was ended by a forced sign-out and nothing came after.
    bool endedByExpiry(Epoch epoch) const;
    // Whether `token` is still the published session's.
    bool isSessionToken(const QString& token) const;

    // ---- support socket (KIVAppState+Support.cpp)
    void observeSupportSocket();
    void connectSupportSocketIfPossible();
    void upsertSupportTicket(const SupportTicket& ticket);

    // ---- sign-in (KIVAppState+SignIn.cpp)
    // The browser sign-in task of generation `task`; its results count only while `task` is
    // still the current sign-in generation.
    QCoro::Task<> runWebAuthTask(WebAuthMode mode, Epoch task);
    // `webAuthTask`: the browser task that got the URL; none for a link the system opened.
    QCoro::Task<> finishWebAuthCallback(QUrl url, std::optional<Epoch> webAuthTask);
    // Throws when the session cannot be stored; nothing is published then.
    QCoro::Task<> completeSignIn(AuthSession session, QString message);
    bool isCurrentWebAuthTask(std::optional<Epoch> task) const {
        return !task || webAuthGeneration_.isCurrent(*task);
    }

    // ---- support actions (KIVAppState+SupportActions.cpp)
    SupportTicket optimisticSupportTicket(const QString& subject, const QString& body) const;
    void replaceOptimisticSupportTicket(const SupportTicket& local, const SupportTicket& ticket);

    // ---- diagnostics (KIVAppState+Diagnostics.cpp)
    // A report of the flow that serves the account of `account`: sent (or queued) with that
    // account's session, and dropped once the account has ended, also while it waits for the
    // uploader.
    QCoro::Task<> submitDiagnostics(Epoch account, QString reason, QString status,
                                    std::optional<VpnStatus> helperStatus, QMap<QString, QString> samples);

    // ---- the VPN wish and the busy flag (KIVAppState+VpnWish.cpp)
    // The flow of the wish of `generation`, for the account signed in now.
    VpnFlow vpnFlow(Epoch generation) const;
    // A flow that serves the account signed in now, whatever the user wishes meanwhile.
    VpnFlow accountFlow() const;
    // A flow that serves the account the latest wish was given under, whatever the user
    // wishes meanwhile: a disconnect carried out after that account ended acts for nobody.
    VpnFlow wishAccountFlow() const;
    // Records the wish, then opens a new generation, which it returns.
    Epoch recordVpnWish(DesiredVpnState wish);
    // The latest wish is to connect, and the account it was given under is still signed in:
    // an ended account's connect is nobody's to carry out. (A disconnect is carried out
    // whoever is signed in by then.)
    bool signedInAccountWantsConnection() const {
        return desiredVpnState_ == DesiredVpnState::connected && wishAccountIsSignedIn();
    }
    // The account the latest wish was given under is still signed in.
    bool wishAccountIsSignedIn() const { return isCurrentAccount(vpnWishAccount_); }
    // The operation of `generation` starts: it holds `isVpnBusy` and is the latest operation.
    void beginVpnOperation(Epoch generation);
    // No operation has started since the one of `generation`; when another has, the older
    // one's outcome is shown nowhere.
    bool isLatestVpnOperation(Epoch generation) const { return latestVpnOperation_ == generation; }
    // An operation has begun since the latest wish was given: that operation carries the wish
    // out, or has done so, whichever way it went.
    bool latestWishIsTakenUp() const { return latestVpnOperation_ >= vpnWishGeneration_; }
    // Interrupts the helper's running work on behalf of whichever operation holds the flag:
    // the flag passes to `generation` meanwhile (the cancelled operation sends no interrupt
    // of its own) and is cleared afterwards.
    QCoro::Task<> interruptVpnOperation(KIVHelperModel& helper, Epoch generation);
    // Which way the last wish may point for a trailing rule to carry it out.
    enum class TrailingWish { either, disconnectOnly };
    // The trailing rule of an operation that ended: the last wish, whichever way it points
    // (unless `which` excludes a connect), unless another operation holds the flag and carries
    // it, or it is a connect that an operation has taken up already or that an account which
    // has ended asked for. When nothing is left to do, the status line says how the last
    // operation ended.
    QCoro::Task<> carryOutLastWish(KIVHelperModel& helper, TrailingWish which = TrailingWish::either);
    // Its connect half, also for the end of an interrupt: a connect wish that no operation has
    // taken up (the user was promised "Подключим VPN после отключения.") is carried out once
    // nothing else runs.
    QCoro::Task<> carryOutConnectWish(KIVHelperModel& helper);
    // The end of a connect or switch that stopped because its account ended or the user wished
    // otherwise. An ended account's flow shows and interrupts nothing (sign-out's text stays,
    // and so does the tunnel unless the user asked for a disconnect, which the trailing rule
    // carries out). Otherwise, unless an operation started after it, the flow takes down what
    // it was bringing up when `interrupt` and nobody interrupted it already, says `text`, and
    // the last wish is carried out.
    QCoro::Task<> endStoppedFlow(KIVHelperModel& helper, VpnFlow flow, QString text, bool interrupt);
    // The end of a connect or switch that ran its course, or whose outcome stands: the flag
    // goes, and the trailing rule follows.
    QCoro::Task<> finishVpnOperation(KIVHelperModel& helper, VpnFlow flow,
                                     TrailingWish which = TrailingWish::either);

    // Work a VPN request announced on the status line, which the operation running then owes
    // the user: the tunnel down ("Отключаем VPN."), the connect cancelled ("Отменяем
    // подключение VPN."), or a connect once it ends ("Подключим VPN после отключения.",
    // "Подключим VPN после текущей операции.").
    enum class VpnWork { disconnect, cancelConnect, connectAfterDisconnect, connectAfterOperation };
    void announceVpnWork(VpnWork work);
    // Once nothing runs, the tunnel is down and the user wants it so, an announced disconnect or
    // cancel gives way to its outcome; a text shown after the announcement stays.
    void settleVpnStatusText(const KIVHelperModel& helper);
    // Once nothing runs, a connect still promised on the status line, which nothing carries out
    // now, gives way to `text`: how the operation that was to carry it out ended.
    void withdrawVpnConnectPromise(const KIVHelperModel& helper, const QString& text);

    // The helper configuration of a tunnel's text, resolved and written on a worker.
    QCoro::Task<> writeHelperConfiguration(QString config) const;
    // How a success text names a location: the listed location's display name, else the
    // id in upper case.
    QString connectedLocationName(const QString& locationId) const;

    // ---- connect (KIVAppState+Connect.cpp)
    QCoro::Task<> cancelVpnConnect(KIVHelperModel& helper);
    QCoro::Task<> performConnectVPN(KIVHelperModel& helper, Epoch generation);
    // The token to go on with (the same or a renewed one); nothing when connecting must stop,
    // after the gate has said why.
    QCoro::Task<std::optional<QString>> ensureEntitlementForConnect(QString accessToken, VpnFlow flow);

    // ---- bring-up, recovery and failover (KIVAppState+BringUp.cpp)
    QCoro::Task<PreparedTunnel> connectPreparedTunnel(PreparedTunnel tunnel, KIVHelperModel& helper, VpnFlow flow);
    QCoro::Task<PreparedTunnel> connectWithAutopilot(PreparedTunnel initialTunnel, QString accessToken,
                                                     KIVHelperModel& helper, VpnFlow flow);
    std::optional<VpnLocation> bestFailoverLocation(const QString& excludedId) const;
    // The profile service as a flow uses it: its account's records only, its requests stop at
    // the first check point after which the flow is no longer current, and it never writes
    // the helper's file.
    VPNProfileService profileServiceFor(const VpnFlow& flow) const;

    // ---- switch (KIVAppState+Switch.cpp)
    QCoro::Task<> switchConnectedVPNLocation(KIVHelperModel& helper);

    // ---- disconnect (KIVAppState+Disconnect.cpp)
    QCoro::Task<> performDisconnectVPN(KIVHelperModel& helper, QString reason, Epoch generation);
    // The command that takes the tunnel down, with the report to the service, when nothing
    // runs. Once its account has ended it reports, clears and says nothing more.
    QCoro::Task<> takeTunnelDown(KIVHelperModel& helper, QString reason, Epoch generation);

    // ---- recovery check (KIVAppState+Recovery.cpp)
    bool tunnelHealthLooksStale(const VpnStatus& status) const;
    bool recoveryMayAct(const KIVHelperModel& helper) const;

    // ---- writers of the published fields; each notifies only on a change
    void setStoredSelectedLocationId(const QString& id);
    void setServerSelectionMode(const QString& mode);
    void setAutoLaunchEnabledValue(bool enabled);
    void setSession(std::optional<AuthSession> session);
    void setUser(std::optional<KIVUser> user);
    void setLocations(QList<VpnLocation> locations);
    void setSupportTickets(QList<SupportTicket> tickets);
    void setEntitlement(std::optional<Entitlement> entitlement);
    void setBillingSummary(std::optional<BillingSummary> summary);
    void setBillingPayments(QList<BillingPayment> payments);
    void setUpdateCheck(std::optional<AppUpdateCheckResult> result);
    void setRemoteConfig(std::optional<AppRemoteConfig> config);
    void setActiveTunnel(std::optional<PreparedTunnel> tunnel);
    void setSupportSocketConnected(bool connected);
    void setSupportSocketReconnecting(bool reconnecting);
    void setAuthError(std::optional<QString> text);
    void setBillingError(std::optional<QString> text);
    void setBiometricAvailability(BiometricAuthAvailability availability);
    void setCanUnlockStoredSession(bool canUnlock);
    void setIsLoading(bool loading);
    void setStatusMessage(std::optional<QString> text);
    void setIsAuthBusy(bool busy);
    void setIsWaitingForWebAuth(bool waiting);
    void setIsBillingBusy(bool busy);

    // The factory first: every service below borrows from its environment.
    KIVServiceFactory factory_;
    KIVAppSettings settings_;

    // Published fields with their initial values.
    std::optional<AuthSession> session_;
    std::optional<KIVUser> user_;
    QList<VpnLocation> locations_;
    QList<SupportTicket> supportTickets_;
    std::optional<Entitlement> entitlement_;
    std::optional<BillingSummary> billingSummary_;
    QList<BillingPayment> billingPayments_;
    std::optional<AppUpdateCheckResult> updateCheck_;
    std::optional<AppRemoteConfig> remoteConfig_;
    std::optional<PreparedTunnel> activeTunnel_;
    bool supportSocketConnected_ = false;
    bool supportSocketReconnecting_ = false;
    bool isAuthBusy_ = false;
    bool isWaitingForWebAuth_ = false;
    bool isBillingBusy_ = false;
    std::optional<QString> authError_;
    std::optional<QString> billingError_;
    BiometricAuthAvailability biometricAvailability_;
    bool canUnlockStoredSession_ = false;
    bool isLoading_ = false;
    std::optional<QString> statusMessage_;

    // Services, built in this order.
    KIVSessionStore sessionStore_;
    KIVAPIClient api_;
    BillingService billingService_;
    BillingSummaryCache billingSummaryCache_;
    std::unique_ptr<DiagnosticsService> diagnosticsService_;
    VpnAutopilotService autopilotService_;
    BiometricAuthService biometricAuth_;
    VPNProfileService profileService_;
    StartupService startupService_;
    std::unique_ptr<PKCEAuthService> authService_;
    std::unique_ptr<SupportSocketClient> supportSocket_;
    // Blocking file work of the flows (the billing summary cache), one job at a time and in
    // order, off the main thread.
    QThreadPool fileWork_;
    // The socket-flag mirror's two connections; empty until the first start.
    QList<QMetaObject::Connection> cancellables_;
    // The browser sign-in: every start and cancel opens a new generation; `webAuthTask_` is
    // the generation of the running sign-in task, if any.
    OperationGeneration webAuthGeneration_;
    std::optional<Epoch> webAuthTask_;
    DesiredVpnState desiredVpnState_ = DesiredVpnState::disconnected;
    // The account epoch the wish was recorded in.
    Epoch vpnWishAccount_ = 0;
    OperationGeneration vpnOperationGeneration_;
    // `isVpnBusy`, held by the generation of the operation that set it.
    BusyOwner vpnBusy_{[this](bool) { emit isVpnBusyChanged(); }};
    // The generation of the VPN operation that started last.
    Epoch latestVpnOperation_ = 0;
    // The generation the latest wish opened.
    Epoch vpnWishGeneration_ = 0;
    // What the work announced on the status line owes the user, while nothing has been shown
    // since the announcement.
    std::optional<VpnWork> announcedVpnWork_;

    // The signed-in account's epoch, and the refreshes of that epoch still running.
    OperationGeneration accountEpoch_;
    // Called off when the epoch ends: work of the account that waits outside the state object
    // (a report in the uploader's line) looks at it when its turn comes.
    std::shared_ptr<Cancellation> accountCancellation_ = std::make_shared<Cancellation>();
    std::optional<Epoch> expiredEpoch_;
    Epoch loadingEpoch_ = 0;
    int runningRefreshes_ = 0;

    // Built last: it starts the update controller at once.
    StandardUpdaterService* nativeUpdater_ = nullptr;
};
