// The keychain and the stores when the session has no Secret Service: a private bus on
// which nothing owns the service's name (and nothing is started on demand).
#include "Platform/SecretServiceKeychainBackend.h"
#include "PrivateKeyring.h"
#include "Services/Storage/KIVDeviceIdentityStore.h"
#include "Services/Storage/KIVSessionStore.h"
#include "StoreTestSupport.h"

namespace {

// The same service names as the application's stores use, though nothing can be stored here.
const QString kNative = QStringLiteral("app.kiv.vpn.native.sensitive-storage");
const QString kLegacy = QStringLiteral("app.kiv.vpn.desktop.sensitive-storage");

// With no owner of the Secret Service name on the bus, all four operations report not-available.
TEST(SecretServiceUnavailable, EveryOperationReportsNotAvailable) {
    SecretServiceKeychainBackend backend;
    EXPECT_EQ(backend.copyMatching(kNative, QStringLiteral("a"), false).status, KeychainStatus::notAvailable);
    EXPECT_EQ(backend.update(kNative, QStringLiteral("a"), "x"), KeychainStatus::notAvailable);
    EXPECT_EQ(backend.add(kNative, QStringLiteral("a"), "x"), KeychainStatus::notAvailable);
    EXPECT_EQ(backend.remove(kNative, QStringLiteral("a")), KeychainStatus::notAvailable);
}

// The stores run over the system backend, which here finds no Secret Service: keychain reads are
// empty, writes throw, and the session store still saves, loads and clears through the files
// alone.
TEST(SecretServiceUnavailable, StoresBehaveAsWithAFailingKeychain) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const AppSensitiveFileStore files(KIVAppLocations{.applicationSupport = temp.path()});
    const KIVKeychainStore native(kNative);  // the system keychain, as the application builds it
    const KIVKeychainStore legacy(kLegacy);
    EXPECT_FALSE(native.data(QStringLiteral("a")));
    try {
        native.setData("x", QStringLiteral("a"));
        ADD_FAILURE() << "no error";
    } catch (const KIVKeychainError& e) {
        // The text carries the status code the store reports when the Secret Service is missing.
        EXPECT_EQ(e.description(), QStringLiteral("Keychain error -25291."));
    }

    const KIVSessionStore sessions(files, native, legacy);
    EXPECT_FALSE(sessions.hasStoredNativeSession());
    const AuthSession session{KIVUser{QStringLiteral("u1"), QStringLiteral("a@b.c"), QStringLiteral("active")},
                              QStringLiteral("token"), std::nullopt, std::nullopt};
    EXPECT_NO_THROW(sessions.saveSession(session));
    EXPECT_EQ(sessions.loadSession(), session);
    EXPECT_NO_THROW(sessions.clearStoredSession());
    EXPECT_FALSE(sessions.hasStoredNativeSession());

    const KIVDeviceIdentityStore identities(files, native);
    // The device id needs no keychain, but the full identity keeps its private key there and so
    // throws.
    EXPECT_TRUE(identities.getOrCreateDeviceId().startsWith(QStringLiteral("kivd_")));
    EXPECT_THROW(identities.getOrCreateDeviceIdentity(), KIVKeychainError);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    PrivateKeyring session;
    std::string error;
    // The bus is started without a keyring, so nothing answers for the Secret Service.
    if (!session.start(/*withKeyring=*/false, &error)) {
        std::fprintf(stderr, "cannot start a private bus: %s\n", error.c_str());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    session.stop();
    return result;
}
