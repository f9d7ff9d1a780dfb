#pragma once

#include "Platform/CallbackURLForwarder.h"
#include "Services/APIClient/KIVAPIClient.h"
#include "Services/Autopilot/VpnAutopilotService.h"
#include "Services/Diagnostics/DiagnosticsService.h"
#include "Services/Environment/KIVAppEnvironment.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Services/Installer/KIVHelperInstaller.h"
#include "Services/Provisioning/VPNProfileCache.h"
#include "Services/Provisioning/VPNProfileService.h"
#include "Services/SignIn/PKCEAuthService.h"
#include "Services/Startup/BiometricAuthService.h"
#include "Services/Startup/NativeUpdaterService.h"
#include "Services/Startup/StartupService.h"
#include "Services/Storage/BillingService.h"
#include "Services/Storage/BillingSummaryCache.h"
#include "Services/Storage/KIVDeviceIdentityStore.h"
#include "Services/Storage/KIVSessionStore.h"
#include "Services/Storage/WireGuardKeyStore.h"
#include "Services/SupportSocket/SupportSocketClient.h"

#include <memory>

// Builds every service of the application from one environment, with the fixed keys and
// values the application uses. The state object and the tests use the same factory, so a
// test exercises the services exactly as they are wired in the product.
//
// Services borrow the environment's clock and web-authentication layer: the factory (or a
// copy of its environment) must outlive what it builds.
class KIVServiceFactory {
public:
    explicit KIVServiceFactory(KIVAppEnvironment environment);

    const KIVAppEnvironment& environment() const { return env_; }

    KIVAPIClient apiClient() const;
    AppSensitiveFileStore fileStore() const;
    KIVKeychainStore nativeKeychain() const;
    KIVKeychainStore legacyKeychain() const;
    KIVSessionStore sessionStore() const;
    KIVDeviceIdentityStore identityStore() const;
    WireGuardKeyStore keyStore() const;
    BillingService billingService() const;
    BillingSummaryCache billingSummaryCache() const;
    std::unique_ptr<DiagnosticsService> diagnosticsService() const;
    VpnAutopilotService autopilotService() const;
    VPNProfileCache profileCache() const;
    VPNProfileService profileService() const;
    std::unique_ptr<PKCEAuthService> authService(QObject* parent = nullptr) const;
    std::unique_ptr<SupportSocketClient> supportSocket(QObject* parent = nullptr) const;
    // Launch at login: the desktop's autostart entry for the running program.
    StartupService startupService() const;
    BiometricAuthService biometricAuthService() const;
    // The update-check wrapper; its controller starts at once.
    std::unique_ptr<StandardUpdaterService> updaterService(QObject* parent = nullptr) const;

    std::shared_ptr<KIVHelperInstaller> helperInstaller() const;
    KIVHelperModelSettings helperModelSettings() const;
    KIVHelperClient helperClient() const;
    std::unique_ptr<KIVHelperModel> helperModel(std::shared_ptr<KIVHelperInstallerInterface> installer,
                                                QObject* parent = nullptr) const;

    std::unique_ptr<CallbackURLReceiver> callbackReceiver(QObject* parent = nullptr) const;

private:
    KIVAppEnvironment env_;
};
