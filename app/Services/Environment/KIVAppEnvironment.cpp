/*
 * Builds the process's real environment. Locations come first because the app info is read from
 * their bundle info file; webAuth is built after openURL because it wraps that opener.
 */
#include "Services/Environment/KIVAppEnvironment.h"

#include "Platform/WebAuthDesktopOpener.h"
#include "Services/APIClient/KIVAPIClient.h"

namespace {

// The system clock lives for the whole process; the environment only borrows it.
std::shared_ptr<const KIVClock> systemClock() {
    // The empty deleter means no owner of this pointer ever deletes the static system clock.
    return std::shared_ptr<const KIVClock>(&KIVClock::system(), [](const KIVClock*) {});
}

}  // namespace

KIVAppEnvironment KIVAppEnvironment::standard() {
    KIVAppEnvironment env;
    env.locations = KIVAppLocations::standard();
    env.apiBaseURL = KIVAPIClient::resolveBaseURL();
    env.appInfo = KIVAppInfo::fromInfoFile(env.locations.bundleInfoFile);
    env.clock = systemClock();
    env.scheduler = KIVScheduler::precise();
    env.resolver = IPv4Resolver::resolve;
    env.keychain = systemKeychainBackend();
    env.openURL = openInDesktopBrowser;
    env.webAuth = std::make_shared<WebAuthBrowser>(env.openURL);
    env.biometrics = noBiometricsAvailable;
    env.activateApplication = [] { return true; };
    return env;
}
