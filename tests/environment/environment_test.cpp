// The app's environment: where the standard one looks, and that every service the factory
// builds takes its locations, intervals and seams from the one environment it is given.
#include "Services/Environment/KIVServiceFactory.h"

#include "TaskRunner.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
public:
    // Only the first value seen for a name is remembered, so setting it again in the same scope
    // still restores what was there before the scope began.
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    // Restores each remembered name; a null array stands for "was not set", so that name is
    // removed again rather than set to empty.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value.isNull()) {
                qunsetenv(name);
            } else {
                qputenv(name, value);
            }
        }
    }

private:
    void remember(const char* name) {
        for (const auto& entry : saved_) {
            if (entry.first == name) return;
        }
        saved_.push_back({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    }
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

TEST(StandardLocations, TheUsersFoldersFromTheUserDatabaseAndTheDesktopVariables) {
    QTemporaryDir dir;
    // The expected home comes from the user database, not from $HOME.
    const QString home = QFile::decodeName(::getpwuid(::getuid())->pw_dir);
    const QString privateRun = dir.filePath(QStringLiteral("run"));
    const QString openRun = dir.filePath(QStringLiteral("open-run"));
    // The private runtime folder, which only the owner may enter, is the one case the code
    // accepts.
    ASSERT_EQ(::mkdir(QFile::encodeName(privateRun).constData(), 0700), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(openRun).constData(), 0755), 0);
    ::chmod(QFile::encodeName(openRun).constData(), 0755);
    // The socket folder used when no usable runtime folder exists: the temp folder plus
    // "kiv-native-" and the effective uid, for example /tmp/kiv-native-1000.
    const QString fallbackSocket = QDir::tempPath() + QStringLiteral("/kiv-native-") + QString::number(::geteuid());

    struct Row {
        const char* name;
        std::optional<QByteArray> configHome, dataHome, runtime;
        QString expectedConfig, expectedData, expectedSocketFolder;
    } rows[] = {
        {"unset", std::nullopt, std::nullopt, std::nullopt, home + "/.config", home + "/.local/share", fallbackSocket},
        {"set and absolute", QFile::encodeName(dir.filePath("cfg")), QFile::encodeName(dir.filePath("data")),
         QFile::encodeName(privateRun), dir.filePath("cfg"), dir.filePath("data"), privateRun + "/kiv-native"},
        {"relative values are ignored", QByteArray("cfg"), QByteArray("data"), QByteArray("run"), home + "/.config",
         home + "/.local/share", fallbackSocket},
        {"a runtime folder others may enter is not used", std::nullopt, std::nullopt, QFile::encodeName(openRun),
         home + "/.config", home + "/.local/share", fallbackSocket},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedEnv env;
        const auto apply = [&](const char* name, const std::optional<QByteArray>& value) {
            value ? env.set(name, *value) : env.unset(name);
        };
        apply("XDG_CONFIG_HOME", row.configHome);
        apply("XDG_DATA_HOME", row.dataHome);
        // standard() is called after the variables are set, so each row's values are in effect
        // when the locations are computed.
        apply("XDG_RUNTIME_DIR", row.runtime);

        const KIVAppLocations l = KIVAppLocations::standard();
        EXPECT_EQ(l.home, home);
        EXPECT_EQ(l.xdgConfigHome, row.expectedConfig);
        EXPECT_EQ(l.xdgDataHome, row.expectedData);
        // This folder follows Qt's own data location rather than the XDG variables set in this
        // row.
        EXPECT_EQ(l.applicationSupport, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        EXPECT_EQ(l.callbackSocketFolder, row.expectedSocketFolder);
        // The helper's config path is derived from home, whatever the XDG variables say.
        EXPECT_EQ(l.helperConfigPath(), home + "/.kiv/kiv.conf");
        // The system's own locations.
        EXPECT_EQ(l.helperSocket, "/var/run/kiv-helper.sock");
        EXPECT_EQ(l.helperDir, "/Library/Application Support/KIV VPN/helper");
        EXPECT_EQ(l.helperPlist, "/Library/LaunchDaemons/app.kiv.vpn.helper.plist");
        EXPECT_EQ(l.launchctl, "/bin/launchctl");
        EXPECT_EQ(l.codesign, "/usr/bin/codesign");
        EXPECT_EQ(l.osascript, "/usr/bin/osascript");
    }
}

// An address that cannot be parsed makes standard() throw instead of falling back to a default.
TEST(StandardEnvironment, AnUnusableServiceAddressIsRefused) {
    ScopedEnv env;
    env.set("KIV_API_BASE_URL", "not a url");
    EXPECT_THROW(KIVAppEnvironment::standard(), KIVAPIBaseURLError);
    // Same ScopedEnv: the second set keeps the original saved value, so both changes are undone at
    // the end.
    env.set("KIV_API_BASE_URL", "http://127.0.0.1:47800");
    const KIVAppEnvironment standard = KIVAppEnvironment::standard();
    EXPECT_EQ(standard.apiBaseURL, QUrl("http://127.0.0.1:47800"));
    // These intervals are the defaults when no test overrides them.
    EXPECT_EQ(standard.intervals.apiRequestTimeout, 12s);
    EXPECT_EQ(standard.intervals.helperPoll, 3s);
    EXPECT_EQ(standard.intervals.supportReconnect, 3s);
    EXPECT_EQ(standard.intervals.recoveryCheck, 30s);
    EXPECT_FALSE(standard.biometrics().isAvailable);
    EXPECT_EQ(standard.biometrics().label, QStringLiteral("биометрии"));
}

// Each interval gets its own value, so every service's setting shows which environment field it
// came from: 700ms the request timeout, 250ms the helper poll, 300ms and 400ms the two probes.
TEST(ServiceFactory, EveryServiceTakesItsPlacesAndTimesFromTheOneEnvironment) {
    TestEnvironment test;
    KIVAppEnvironment env = test.environment(QUrl("http://127.0.0.1:9/api/"));
    env.intervals.apiRequestTimeout = 700ms;
    env.intervals.helperPoll = 250ms;
    env.intervals.endpointProbe = 300ms;
    env.intervals.httpsProbe = 400ms;
    env.appInfo = KIVAppInfo{QStringLiteral("3.1"), 31};
    const KIVServiceFactory factory(env);
    const KIVAppLocations& l = factory.environment().locations;

    const KIVAPIClient api = factory.apiClient();
    EXPECT_EQ(api.baseURL(), env.apiBaseURL);
    EXPECT_EQ(api.requestTimeout(), 700ms);
    EXPECT_EQ(api.appInfo(), env.appInfo);
    // Compares addresses: the client uses the environment's clock object itself.
    EXPECT_EQ(&api.clock(), test.clock.get());

    // All four stores share one folder inside the native folder.
    const QString store = l.nativeFolder() + QStringLiteral("/Sensitive Store");
    EXPECT_EQ(factory.sessionStore().fileStore().directoryPath(), store);
    EXPECT_EQ(factory.identityStore().fileStore().directoryPath(), store);
    EXPECT_EQ(factory.keyStore().fileStore().directoryPath(), store);
    EXPECT_EQ(factory.billingSummaryCache().store().directoryPath(), store);
    // The session store has two keychain services, a native one and a legacy one, each with its
    // own fixed name.
    EXPECT_EQ(factory.sessionStore().nativeKeychain().service(), "app.kiv.vpn.native.sensitive-storage");
    EXPECT_EQ(factory.sessionStore().legacyKeychain().service(), "app.kiv.vpn.desktop.sensitive-storage");
    // One queue per account, beside the other files of "KIV Native".
    const QString queue = factory.diagnosticsService()->queueURL(QStringLiteral("usr_1"));
    // The queue file sits directly in the native folder, and a different account gets a different
    // file.
    EXPECT_EQ(QFileInfo(queue).path(), l.nativeFolder());
    EXPECT_TRUE(QFileInfo(queue).fileName().startsWith("client-diagnostics-queue-"));
    EXPECT_NE(factory.diagnosticsService()->queueURL(QStringLiteral("usr_2")), queue);

    // One rule for the helper's configuration file: the cache writes where the installation
    // tells the daemon to read.
    const QString conf = l.home + QStringLiteral("/.kiv/kiv.conf");
    EXPECT_EQ(factory.profileCache().helperConfigPath(), conf);
    EXPECT_EQ(factory.profileService().cache().helperConfigPath(), conf);
    const auto installer = factory.helperInstaller();
    // The install script carries the same config path in single quotes, so the installer and the
    // cache agree on one file.
    EXPECT_TRUE(installer->adminInstallSource(QStringLiteral("/b/install.sh")).contains(u'\'' + conf + u'\''));
    EXPECT_EQ(installer->locations().helperSocket, l.helperSocket);

    const KIVHelperModelSettings model = factory.helperModelSettings();
    EXPECT_EQ(model.socketPath, l.helperSocket);
    EXPECT_EQ(model.pollInterval, 250ms);
    EXPECT_EQ(factory.helperClient().socketPath(), l.helperSocket);

    const VpnAutopilotService autopilot = factory.autopilotService();
    EXPECT_EQ(autopilot.endpointProbeTimeout, 300ms);
    EXPECT_EQ(autopilot.httpsProbeTimeout, 400ms);
    // The fallback ports and the handshake age are fixed values that the environment does not set.
    EXPECT_EQ(autopilot.endpointFallbackPorts, (QList<quint16>{443, 51820}));
    EXPECT_EQ(autopilot.staleHandshakeSeconds, 180.0);

    EXPECT_EQ(factory.authService()->apiBaseURL(), env.apiBaseURL);
    // The callback folder comes from the locations that the runtime-folder rules produced.
    EXPECT_EQ(factory.callbackReceiver()->folder(), l.callbackSocketFolder);
}

TEST(ServiceFactory, StoresBuiltTwiceShareWhatTheyKeep) {
    // The state object and the sign-in service each hold their own copies; a session one
    // saves is the session the other finds.
    TestEnvironment test;
    const KIVServiceFactory factory(test.environment(QUrl("http://127.0.0.1:9")));
    const AuthSession session{KIVUser{QStringLiteral("u1"), QStringLiteral("a@b.c"), QStringLiteral("active")},
                              QStringLiteral("token"), QStringLiteral("2026-06-01T13:00:00Z"), std::nullopt};
    // Saved through one store and loaded through another built by a separate call.
    factory.sessionStore().saveSession(session);
    EXPECT_EQ(factory.sessionStore().loadSession(), session);
    // Two separately built identity stores return the same device id, so the first call's id was
    // kept where the second one reads it.
    EXPECT_EQ(factory.identityStore().getOrCreateDeviceId(), factory.identityStore().getOrCreateDeviceId());
    // The store folder is created under the test root's home, not under the real user's home.
    EXPECT_TRUE(QFileInfo::exists(test.path("home/.local/share/KIV Native/Sensitive Store")));
}

}  // namespace
