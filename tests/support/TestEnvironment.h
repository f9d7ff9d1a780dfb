#pragma once

// An application environment relocated into a temporary folder, for tests that build
// services through the same factory as the product: every per-user location lies under the
// folder, the keychain is in memory, time stands still until the test advances the manual
// scheduler (the wall clock moves with it), pages the application opens are recorded instead
// of reaching a browser, and the web-authentication layer is scripted.

#include "Platform/InMemoryKeychainBackend.h"
#include "Platform/WebAuthScripted.h"
#include "ManualScheduler.h"
#include "Services/Environment/KIVAppEnvironment.h"

#include <QDateTime>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

struct TestEnvironment {
    QTemporaryDir root;
    std::shared_ptr<KIVManualClock> clock =
        std::make_shared<KIVManualClock>(QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
    std::shared_ptr<KIVManualScheduler> scheduler = std::make_shared<KIVManualScheduler>(clock);
    std::shared_ptr<InMemoryKeychainBackend> keychain = std::make_shared<InMemoryKeychainBackend>();
    std::shared_ptr<ScriptedWebAuth> webAuth = std::make_shared<ScriptedWebAuth>();
    // Every page the application asked the browser to open, in order.
    std::shared_ptr<QList<QUrl>> openedPages = std::make_shared<QList<QUrl>>();

    QString path(const QString& relative) const { return root.path() + u'/' + relative; }

    // `apiBaseURL`: usually the emulator's address. The helper's socket and folder are
    // relocated too; tools keep their system paths unless a test changes them.
    KIVAppEnvironment environment(const QUrl& apiBaseURL) const {
        KIVAppEnvironment env;
        KIVAppLocations& l = env.locations;
        l.home = path(QStringLiteral("home"));
        l.userName = QStringLiteral("tester");
        l.applicationSupport = path(QStringLiteral("home/.local/share"));
        l.xdgConfigHome = path(QStringLiteral("home/.config"));
        l.xdgDataHome = path(QStringLiteral("home/.local/share"));
        l.callbackSocketFolder = path(QStringLiteral("run"));
        l.settingsFile = path(QStringLiteral("home/.config/KIV/settings.ini"));
        l.applicationPath = path(QStringLiteral("app/KIVNativeMac"));
        l.helperSocket = path(QStringLiteral("kiv-helper.sock"));
        l.helperDir = path(QStringLiteral("helper"));
        l.installLog = path(QStringLiteral("install.log"));
        env.apiBaseURL = apiBaseURL;
        env.appInfo = KIVAppInfo{QStringLiteral("0.1.0"), 1};
        env.clock = clock;
        env.scheduler = scheduler;
        env.resolver = [](const QString& host) -> std::optional<QString> {
            // Names of the emulator's endpoints resolve to documentation addresses; an address
            // stays itself.
            if (!host.isEmpty() && host.front().isDigit()) return host;
            return QStringLiteral("198.51.100.7");
        };
        env.keychain = keychain;
        auto pages = openedPages;
        env.openURL = [pages](const QUrl& url) {
            pages->append(url);
            return true;
        };
        env.webAuth = webAuth;
        env.biometrics = noBiometricsAvailable;
        env.activateApplication = [] { return true; };
        return env;
    }
};
