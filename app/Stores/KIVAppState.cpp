// Creation, the stored settings, the published data and the derived values.
#include "Stores/KIVAppState.h"

#include "Stores/KIVRecordVariants.h"

#include <algorithm>
#include <limits>

using Key = KIVAppSettings::Key;

namespace {

// The record's writer: stores and notifies only when the value changes.
template <class T, class Signal>
void assign(KIVAppState* self, T& field, T value, Signal signal) {
    // Equal values change nothing and emit nothing; for example, setting the same location list
    // twice notifies QML once.
    if (field == value) return;
    field = std::move(value);
    // The signal is passed as a pointer to member, so a single template serves every writer below.
    emit(self->*signal)();
}

// A location without a measured latency counts as the largest double, so it sorts after every
// measured one.
double locationLatency(const VpnLocation& location) {
    return location.latencyMs.value_or(std::numeric_limits<double>::max());
}

// A strict ordering: lower latency goes first, and on equal latency more healthy nodes go first.
// For example, a at 40 ms with 2 nodes and b at 40 ms with 5 nodes puts b first; equal latency and
// node count puts neither first.
bool goesBefore(const VpnLocation& a, const VpnLocation& b) {
    const double la = locationLatency(a);
    const double lb = locationLatency(b);
    if (la != lb) return la < lb;
    return a.healthyNodes > b.healthyNodes;
}

// An empty optional becomes an invalid QVariant, which QML sees as no value.
QVariant optionalText(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

}  // namespace

KIVAppState::KIVAppState(KIVAppEnvironment environment, QObject* parent)
    : KIVAppState(KIVServiceFactory(std::move(environment)), parent) {}

// The initializers after factory_ read it, so they depend on factory_ being declared earlier in
// the class, because members are initialized in declaration order and not in the order written
// here.
KIVAppState::KIVAppState(KIVServiceFactory factory, QObject* parent)
    : QObject(parent),
      factory_(std::move(factory)),
      settings_(factory_.environment().locations.settingsFile),
      sessionStore_(factory_.sessionStore()),
      api_(factory_.apiClient()),
      billingService_(factory_.billingService()),
      billingSummaryCache_(factory_.billingSummaryCache()),
      diagnosticsService_(factory_.diagnosticsService()),
      autopilotService_(factory_.autopilotService()),
      biometricAuth_(factory_.biometricAuthService()),
      profileService_(factory_.profileService()),
      startupService_(factory_.startupService()),
      authService_(factory_.authService()),
      supportSocket_(factory_.supportSocket()) {
    // With a single thread, work queued on this pool runs one job at a time.
    fileWork_.setMaxThreadCount(1);
    // requestUpdateCheck dereferences this pointer without a check.
    nativeUpdater_ = factory_.updaterService(this).release();

    // The derived values change with what they are derived from.
    connect(this, &KIVAppState::sessionChanged, this, &KIVAppState::isAuthenticatedChanged);
    // Each derived property has no storage of its own, so each of its sources re-emits its change
    // signal. For example, targetLocationId depends on the locations, the automatic flag and the
    // stored id.
    connect(this, &KIVAppState::sessionChanged, this, &KIVAppState::accountTitleChanged);
    connect(this, &KIVAppState::userChanged, this, &KIVAppState::accountTitleChanged);
    connect(this, &KIVAppState::updateCheckChanged, this, &KIVAppState::updateReadyTextChanged);
    connect(this, &KIVAppState::locationsChanged, this, &KIVAppState::targetLocationIdChanged);
    connect(this, &KIVAppState::autoServerEnabledChanged, this, &KIVAppState::targetLocationIdChanged);
    connect(this, &KIVAppState::storedSelectedLocationIdChanged, this, &KIVAppState::targetLocationIdChanged);
}

KIVAppState::~KIVAppState() = default;

// ---------------------------------------------------------------- stored settings

QString KIVAppState::storedSelectedLocationId() const {
    // Every getter reads the settings file, falling back to its default when the key is unset.
    return settings_.text(Key::selectedLocationId, QStringLiteral("de"));
}
QString KIVAppState::serverSelectionMode() const {
    return settings_.text(Key::serverSelectionMode, QStringLiteral("auto"));
}
bool KIVAppState::autoLaunchEnabled() const { return settings_.flag(Key::autoLaunchEnabled, false); }
bool KIVAppState::autoServerEnabled() const { return settings_.flag(Key::autoServerEnabled, true); }
bool KIVAppState::antiLeakEnabled() const { return settings_.flag(Key::antiLeakEnabled, true); }
bool KIVAppState::smartRoutingEnabled() const { return settings_.flag(Key::smartRoutingEnabled, true); }
bool KIVAppState::autoRecoveryEnabled() const { return settings_.flag(Key::autoRecoveryEnabled, true); }
bool KIVAppState::biometricUnlockRequired() const { return settings_.flag(Key::biometricUnlockRequired, false); }
QString KIVAppState::interfaceLanguage() const {
    return settings_.text(Key::interfaceLanguage, QStringLiteral("ru"));
}

// A setting is written only when its value changes: the file is then rewritten once, and a
// start that finds everything as it was writes nothing.
void KIVAppState::setStoredSelectedLocationId(const QString& id) {
    // The old value is read through the getter, so a key that is unset and asked to hold its
    // default is neither written nor signalled.
    const QString before = storedSelectedLocationId();
    if (before == id) return;
    settings_.setText(Key::selectedLocationId, id);
    emit storedSelectedLocationIdChanged();
}

void KIVAppState::setServerSelectionMode(const QString& mode) {
    const QString before = serverSelectionMode();
    if (before == mode) return;
    settings_.setText(Key::serverSelectionMode, mode);
    emit serverSelectionModeChanged();
}

void KIVAppState::setAutoLaunchEnabledValue(bool enabled) {
    const bool before = autoLaunchEnabled();
    if (before == enabled) return;
    settings_.setFlag(Key::autoLaunchEnabled, enabled);
    emit autoLaunchEnabledChanged();
}

void KIVAppState::setAutoServerEnabled(bool enabled) {
    const bool before = autoServerEnabled();
    if (before == enabled) return;
    settings_.setFlag(Key::autoServerEnabled, enabled);
    emit autoServerEnabledChanged();
}

// The status text is set even when both settings were already automatic.
void KIVAppState::chooseAutomaticServer() {
    setServerSelectionMode(QStringLiteral("auto"));
    setAutoServerEnabled(true);
    setStatusMessage(QStringLiteral("Автовыбор сервера включен."));
}

void KIVAppState::setAntiLeakEnabled(bool enabled) {
    const bool before = antiLeakEnabled();
    if (before == enabled) return;
    settings_.setFlag(Key::antiLeakEnabled, enabled);
    emit antiLeakEnabledChanged();
}

void KIVAppState::setAutoRecoveryEnabled(bool enabled) {
    const bool before = autoRecoveryEnabled();
    if (before == enabled) return;
    settings_.setFlag(Key::autoRecoveryEnabled, enabled);
    emit autoRecoveryEnabledChanged();
}

void KIVAppState::setBiometricUnlockRequired(bool enabled) {
    const bool before = biometricUnlockRequired();
    if (before == enabled) return;
    settings_.setFlag(Key::biometricUnlockRequired, enabled);
    emit biometricUnlockRequiredChanged();
}

// The system's login item is changed first, and the stored value follows only once that has
// succeeded.
void KIVAppState::setAutoLaunchEnabled(bool enabled) {
    try {
        startupService_.setEnabled(enabled);
        setAutoLaunchEnabledValue(enabled);
        setStatusMessage(enabled ? QStringLiteral("Автозапуск включен.") : QStringLiteral("Автозапуск выключен."));
    } catch (const std::exception& error) {
        // The setting follows the file, whatever the failed change left behind.
        setAutoLaunchEnabledValue(startupService_.isEnabled());
        // The status shows the error's text, while the stored value was realigned with the startup
        // service.
        setStatusMessage(localizedDescription(error));
    }
}

// The tunnel is dropped even when the value is unchanged, so selecting the same mode again still
// clears a prepared tunnel.
void KIVAppState::setSmartRoutingEnabled(bool enabled) {
    if (smartRoutingEnabled() != enabled) {
        settings_.setFlag(Key::smartRoutingEnabled, enabled);
        emit smartRoutingEnabledChanged();
    }
    // Also when the value stays. The prepared tunnel is of the old mode; the next connect prepares one of the new.
    setActiveTunnel(std::nullopt);
    setStatusMessage(enabled ? QStringLiteral("Умный режим включен. Применится при следующем подключении.")
                             : QStringLiteral("Полный VPN для всего трафика включен."));
}

void KIVAppState::setInterfaceLanguage(const QString& language) {
    // Any value other than "en" is stored as "ru", including an empty or unknown code.
    const QString value = language == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("ru");
    if (interfaceLanguage() != value) {
        settings_.setText(Key::interfaceLanguage, value);
        emit interfaceLanguageChanged();
    }
    setStatusMessage(value == QLatin1String("en") ? QStringLiteral("Language preference saved.")
                                                  : QStringLiteral("Язык интерфейса сохранен."));
}

void KIVAppState::requestUpdateCheck() {
    // Assumes the updater and its controller exist; the status text is set as soon as the check is
    // requested.
    nativeUpdater_->updaterController()->checkForUpdates();
    setStatusMessage(QStringLiteral("Открыли проверку обновлений."));
}

// ---------------------------------------------------------------- derived values

bool KIVAppState::isAuthenticated() const { return session_ && !session_->accessToken.isEmpty(); }

// The loaded user's email is preferred, then the session's email, then a sign-in prompt.
QString KIVAppState::accountTitle() const {
    if (user_) return user_->email;
    if (session_) return session_->user.email;
    return QStringLiteral("Войдите в KIV");
}

std::optional<QString> KIVAppState::updateReadyText() const {
    // No text is shown unless a check has run and reported an available update.
    if (!updateCheck_ || !updateCheck_->updateAvailable) return std::nullopt;
    return QStringLiteral("v") + updateCheck_->latestVersion + QStringLiteral(" готово к установке");
}

QVariant KIVAppState::updateReadyTextValue() const { return optionalText(updateReadyText()); }

// Ties under goesBefore keep their input order because the sort is stable.
QList<VpnLocation> KIVAppState::sortedByLocationOrder(QList<VpnLocation> locations) {
    std::stable_sort(locations.begin(), locations.end(), goesBefore);
    return locations;
}

// With automatic selection and a non-empty list, the best location by goesBefore wins; otherwise
// the stored id is used, so an empty list falls back to it. Because goesBefore is strict, the
// first of several equal locations stays chosen, as in sortedByLocationOrder. For example,
// latencies of 80, 40 and 40 ms with equal node counts give the second location.
QString KIVAppState::targetLocationId() const {
    if (autoServerEnabled() && !locations_.isEmpty()) {
        // The first of the stable order: the earliest listed among the best.
        const VpnLocation* best = &locations_.front();
        for (const VpnLocation& location : locations_) {
            if (goesBefore(location, *best)) best = &location;
        }
        return best->id;
    }
    return storedSelectedLocationId();
}

// Smart routing maps to allExceptRu and everything else to fullTunnel.
VpnRoutingMode KIVAppState::routingMode() const {
    return smartRoutingEnabled() ? VpnRoutingMode::allExceptRu : VpnRoutingMode::fullTunnel;
}

// ---------------------------------------------------------------- published values for QML

QVariant KIVAppState::sessionValue() const { return KIVRecordVariants::optionalVariant(session_); }
// Each value converts its record for QML on every read; nothing is cached.
QVariant KIVAppState::userValue() const { return KIVRecordVariants::optionalVariant(user_); }
QVariantList KIVAppState::locationsValue() const { return KIVRecordVariants::listVariant(locations_); }
QVariantList KIVAppState::supportTicketsValue() const { return KIVRecordVariants::listVariant(supportTickets_); }
QVariant KIVAppState::entitlementValue() const { return KIVRecordVariants::optionalVariant(entitlement_); }
QVariant KIVAppState::billingSummaryValue() const { return KIVRecordVariants::optionalVariant(billingSummary_); }
QVariantList KIVAppState::billingPaymentsValue() const { return KIVRecordVariants::listVariant(billingPayments_); }
QVariant KIVAppState::updateCheckValue() const { return KIVRecordVariants::optionalVariant(updateCheck_); }
QVariant KIVAppState::remoteConfigValue() const { return KIVRecordVariants::optionalVariant(remoteConfig_); }
QVariant KIVAppState::activeTunnelValue() const { return KIVRecordVariants::optionalVariant(activeTunnel_); }
QVariant KIVAppState::authErrorValue() const { return optionalText(authError_); }
QVariant KIVAppState::billingErrorValue() const { return optionalText(billingError_); }
QVariantMap KIVAppState::biometricAvailabilityValue() const {
    return KIVRecordVariants::toVariant(biometricAvailability_);
}
QVariant KIVAppState::statusMessageValue() const { return optionalText(statusMessage_); }

// ---------------------------------------------------------------- writers

void KIVAppState::setSession(std::optional<AuthSession> v) { assign(this, session_, std::move(v), &KIVAppState::sessionChanged); }
// Every writer goes through assign, so a signal fires only on a real change.
void KIVAppState::setUser(std::optional<KIVUser> v) { assign(this, user_, std::move(v), &KIVAppState::userChanged); }
void KIVAppState::setLocations(QList<VpnLocation> v) { assign(this, locations_, std::move(v), &KIVAppState::locationsChanged); }
void KIVAppState::setSupportTickets(QList<SupportTicket> v) {
    assign(this, supportTickets_, std::move(v), &KIVAppState::supportTicketsChanged);
}
void KIVAppState::setEntitlement(std::optional<Entitlement> v) {
    assign(this, entitlement_, std::move(v), &KIVAppState::entitlementChanged);
}
void KIVAppState::setBillingSummary(std::optional<BillingSummary> v) {
    assign(this, billingSummary_, std::move(v), &KIVAppState::billingSummaryChanged);
}
void KIVAppState::setBillingPayments(QList<BillingPayment> v) {
    assign(this, billingPayments_, std::move(v), &KIVAppState::billingPaymentsChanged);
}
void KIVAppState::setUpdateCheck(std::optional<AppUpdateCheckResult> v) {
    assign(this, updateCheck_, std::move(v), &KIVAppState::updateCheckChanged);
}
void KIVAppState::setRemoteConfig(std::optional<AppRemoteConfig> v) {
    assign(this, remoteConfig_, std::move(v), &KIVAppState::remoteConfigChanged);
}
void KIVAppState::setActiveTunnel(std::optional<PreparedTunnel> v) {
    assign(this, activeTunnel_, std::move(v), &KIVAppState::activeTunnelChanged);
}
void KIVAppState::setSupportSocketConnected(bool v) {
    assign(this, supportSocketConnected_, v, &KIVAppState::supportSocketConnectedChanged);
}
void KIVAppState::setSupportSocketReconnecting(bool v) {
    assign(this, supportSocketReconnecting_, v, &KIVAppState::supportSocketReconnectingChanged);
}
void KIVAppState::setAuthError(std::optional<QString> v) { assign(this, authError_, std::move(v), &KIVAppState::authErrorChanged); }
void KIVAppState::setBillingError(std::optional<QString> v) {
    assign(this, billingError_, std::move(v), &KIVAppState::billingErrorChanged);
}
void KIVAppState::setBiometricAvailability(BiometricAuthAvailability v) {
    assign(this, biometricAvailability_, std::move(v), &KIVAppState::biometricAvailabilityChanged);
}
void KIVAppState::setCanUnlockStoredSession(bool v) {
    assign(this, canUnlockStoredSession_, v, &KIVAppState::canUnlockStoredSessionChanged);
}
void KIVAppState::setIsLoading(bool v) { assign(this, isLoading_, v, &KIVAppState::isLoadingChanged); }
// Any status text, even one equal to the current text, discards the announced VPN work.
// settleVpnStatusText and withdrawVpnConnectPromise then leave it alone.
void KIVAppState::setStatusMessage(std::optional<QString> v) {
    // Whatever is shown now replaces what announced work would have settled on.
    announcedVpnWork_.reset();
    assign(this, statusMessage_, std::move(v), &KIVAppState::statusMessageChanged);
}
void KIVAppState::setIsAuthBusy(bool v) { assign(this, isAuthBusy_, v, &KIVAppState::isAuthBusyChanged); }
void KIVAppState::setIsWaitingForWebAuth(bool v) {
    assign(this, isWaitingForWebAuth_, v, &KIVAppState::isWaitingForWebAuthChanged);
}
void KIVAppState::setIsBillingBusy(bool v) { assign(this, isBillingBusy_, v, &KIVAppState::isBillingBusyChanged); }
