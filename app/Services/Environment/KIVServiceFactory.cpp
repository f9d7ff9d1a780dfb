/*
 * Builds each service afresh from the stored environment on every call, and keeps nothing it has
 * built. Composite services are assembled from the factory's own simpler builders: the session
 * store from the file store and both keychain stores, and the profile service from the API client,
 * identity store, key store and profile cache. The built objects share only what the environment
 * holds: its scheduler, keychain and resolver handles, and the clock and web-authentication layer
 * it dereferences. Objects that take a Qt parent come back as unique_ptr, and the helper installer
 * comes back as shared_ptr.
 */
#include "Services/Environment/KIVServiceFactory.h"

KIVServiceFactory::KIVServiceFactory(KIVAppEnvironment environment) : env_(std::move(environment)) {
    // Q_ASSERT is compiled out in release builds. There, a missing clock or web-authentication
    // layer fails only when a builder dereferences it.
    Q_ASSERT(env_.clock && env_.scheduler && env_.keychain && env_.webAuth);
}

KIVAPIClient KIVServiceFactory::apiClient() const {
    return KIVAPIClient(env_.apiBaseURL, *env_.clock,
                        KIVAPIClientSettings{env_.intervals.apiRequestTimeout, env_.appInfo, env_.scheduler});
}

AppSensitiveFileStore KIVServiceFactory::fileStore() const { return AppSensitiveFileStore(env_.locations, env_.fileFaults.sensitiveStore); }

KIVKeychainStore KIVServiceFactory::nativeKeychain() const {
    // The native and legacy stores differ only in their service name and share one keychain
    // backend.
    return KIVKeychainStore(KIVSessionStore::nativeService, env_.keychain);
}

KIVKeychainStore KIVServiceFactory::legacyKeychain() const {
    return KIVKeychainStore(KIVSessionStore::legacyService, env_.keychain);
}

KIVSessionStore KIVServiceFactory::sessionStore() const {
    // The session store receives both keychain stores, over the same backend.
    return KIVSessionStore(fileStore(), nativeKeychain(), legacyKeychain());
}

KIVDeviceIdentityStore KIVServiceFactory::identityStore() const {
    return KIVDeviceIdentityStore(fileStore(), nativeKeychain());
}

WireGuardKeyStore KIVServiceFactory::keyStore() const { return WireGuardKeyStore(fileStore(), nativeKeychain()); }

BillingService KIVServiceFactory::billingService() const { return BillingService(); }

BillingSummaryCache KIVServiceFactory::billingSummaryCache() const {
    return BillingSummaryCache(fileStore(), *env_.clock);
}

std::unique_ptr<DiagnosticsService> KIVServiceFactory::diagnosticsService() const {
    return std::make_unique<DiagnosticsService>(apiClient(), env_.locations, *env_.clock,
                                                env_.intervals.diagnosticsRateLimitPause);
}

VpnAutopilotService KIVServiceFactory::autopilotService() const {
    VpnAutopilotService service(apiClient());
    // These public fields are set after construction, so every autopilot service built here uses
    // the environment's probe limits.
    service.endpointProbeTimeout = env_.intervals.endpointProbe;
    service.httpsProbeTimeout = env_.intervals.httpsProbe;
    return service;
}

VPNProfileCache KIVServiceFactory::profileCache() const { return VPNProfileCache(env_.locations); }

VPNProfileService KIVServiceFactory::profileService() const {
    return VPNProfileService(apiClient(), identityStore(), keyStore(), profileCache(), env_.resolver);
}

std::unique_ptr<PKCEAuthService> KIVServiceFactory::authService(QObject* parent) const {
    return std::make_unique<PKCEAuthService>(env_.apiBaseURL, nativeKeychain(), identityStore(), *env_.webAuth,
                                             parent);
}

std::unique_ptr<SupportSocketClient> KIVServiceFactory::supportSocket(QObject* parent) const {
    return std::make_unique<SupportSocketClient>(apiClient(), env_.intervals.supportReconnect,
                                                 env_.intervals.apiRequestTimeout, parent);
}

StartupService KIVServiceFactory::startupService() const {
    // The autostart folder sits under the XDG config home; for example, "/home/u/.config" gives
    // "/home/u/.config/autostart".
    return StartupService(env_.locations.xdgConfigHome + QStringLiteral("/autostart"), env_.locations.applicationPath,
                          env_.fileFaults.launchAtLogin);
}

BiometricAuthService KIVServiceFactory::biometricAuthService() const { return BiometricAuthService(env_.biometrics); }

std::unique_ptr<StandardUpdaterService> KIVServiceFactory::updaterService(QObject* parent) const {
    return std::make_unique<StandardUpdaterService>(apiClient(), parent);
}

std::shared_ptr<KIVHelperInstaller> KIVServiceFactory::helperInstaller() const {
    KIVHelperInstallerSettings settings;
    settings.probeTimings = env_.intervals.helperExchange;
    settings.socketWait = env_.intervals.helperSocketWait;
    settings.scheduler = env_.scheduler;
    // The setting is overridden only when the environment supplies a callback; otherwise the
    // default from KIVHelperInstallerSettings stays.
    if (env_.activateApplication) settings.activateApplication = env_.activateApplication;
    return std::make_shared<KIVHelperInstaller>(env_.locations, std::move(settings));
}

KIVHelperModelSettings KIVServiceFactory::helperModelSettings() const {
    // These are the same socket, exchange timings and scheduler that helperClient uses, so the
    // model's own client matches a standalone one.
    return KIVHelperModelSettings{env_.locations.helperSocket, env_.intervals.helperExchange,
                                  env_.intervals.helperPoll, env_.scheduler};
}

KIVHelperClient KIVServiceFactory::helperClient() const {
    return KIVHelperClient(env_.locations.helperSocket, env_.intervals.helperExchange, env_.scheduler);
}

std::unique_ptr<KIVHelperModel> KIVServiceFactory::helperModel(
    std::shared_ptr<KIVHelperInstallerInterface> installer, QObject* parent) const {
    // The installer is passed in rather than built, so any KIVHelperInstallerInterface can drive
    // the model.
    return std::make_unique<KIVHelperModel>(std::move(installer), helperModelSettings(), parent);
}

std::unique_ptr<CallbackURLReceiver> KIVServiceFactory::callbackReceiver(QObject* parent) const {
    return std::make_unique<CallbackURLReceiver>(env_.locations.callbackSocketFolder,
                                                 env_.intervals.callbackIdle, env_.scheduler, parent);
}
