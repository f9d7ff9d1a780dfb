#pragma once

#include "Services/HelperLink/KIVHelperClient.h"
#include "Models/KIVAppInfo.h"
#include "Platform/Biometrics.h"
#include "Platform/KIVAppLocations.h"
#include "Platform/KeychainBackend.h"
#include "Platform/WebAuthBrowser.h"
#include "Platform/WebAuthSession.h"
#include "Services/Provisioning/TunnelConfigText.h"
#include "Services/Startup/StartupService.h"
#include "Services/Storage/AppSensitiveFileStore.h"
#include "Support/Clock.h"
#include "Support/Scheduler.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

// Every interval of the application that a test may want to shorten. The defaults are the
// product's own.
struct KIVAppIntervals {
    // The API client's idle time-out; the support socket's handshake waits as long.
    std::chrono::milliseconds apiRequestTimeout{12000};
    std::chrono::milliseconds helperPoll{3000};
    KIVHelperTimings helperExchange;
    std::chrono::milliseconds helperSocketWait{2000};
    std::chrono::milliseconds supportReconnect{3000};
    std::chrono::milliseconds diagnosticsRateLimitPause{60000};
    std::chrono::milliseconds endpointProbe{3000};
    std::chrono::milliseconds httpsProbe{5000};
    // The home screen's tunnel recovery check.
    std::chrono::milliseconds recoveryCheck{30000};
    std::chrono::milliseconds callbackIdle{5000};
    std::chrono::milliseconds callbackForward{2000};
};

// Failures to inject before file steps. Only tests set them: root passes every permission
// check, so a refused folder cannot be staged on disk.
struct KIVFileFaults {
    AppSensitiveFileStore::FaultHook sensitiveStore;
    StartupService::FaultHook launchAtLogin;
};

// The one place where the application learns about the machine it runs on: its locations,
// intervals, clock and scheduler, name resolver, keychain, browser, web-authentication layer and biometric
// probe. `standard()` builds the real one from the process; tests build their own. Every
// service is built from it by KIVServiceFactory.
struct KIVAppEnvironment {
    KIVAppLocations locations;
    KIVAppIntervals intervals;
    // Already resolved: the program entry refuses to start with an unusable one.
    QUrl apiBaseURL;
    KIVAppInfo appInfo;
    std::shared_ptr<const KIVClock> clock;
    // Every timer, delay and time-out of the application runs on it.
    std::shared_ptr<KIVScheduler> scheduler;
    IPv4Resolve resolver;
    std::shared_ptr<KeychainBackend> keychain;
    // Opens pages in the user's browser; false when none took the page.
    URLOpener openURL;
    std::shared_ptr<WebAuthSessionFactory> webAuth;
    BiometricProbe biometrics;
    // Brings the application to the front before an administrator prompt.
    std::function<bool()> activateApplication;
    KIVFileFaults fileFaults;

    // The machine's own. Throws KIVAPIBaseURLError when KIV_API_BASE_URL holds no usable URL.
    // Needs the Qt application object (the browser layer lives on the main thread).
    static KIVAppEnvironment standard();
};
