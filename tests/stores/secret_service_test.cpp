// The Secret Service keychain backend against a real gnome-keyring in a private session.
#include <libsecret/secret.h>

#include "Platform/SecretServiceKeychainBackend.h"
#include "PrivateKeyring.h"
#include "Services/Storage/KIVDeviceIdentityStore.h"
#include "Services/Storage/KIVSessionStore.h"
#include "StoreTestSupport.h"

#include <algorithm>

namespace {

// Set by main only after the private keyring has started; tests use it for its bus address and to
// lock and unlock the login collection.
PrivateKeyring* keyring = nullptr;
// Two services that hold the same account names apart, as the tests below check.
const QString kNative = QStringLiteral("app.kiv.vpn.native.sensitive-storage");
const QString kLegacy = QStringLiteral("app.kiv.vpn.desktop.sensitive-storage");

// How many items of `service` and `account` the keyring holds, counted without libsecret's
// schema so that stray duplicates would show.
int itemCount(const QString& service, const QString& account) {
    // -1 tells a caller that the service could not be reached, apart from a real count of 0.
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!secrets) return -1;
    // The table has no free functions, so it only points into s and a, which must outlive the
    // search; the const_cast is needed because the API takes non-const pointers.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(s.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(a.constData()));
    // SECRET_SEARCH_ALL returns every match rather than the first, so duplicates add to the count;
    // without the unlock flag the search asks for no unlocking.
    GList* items = secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    const int count = int(g_list_length(items));
    // The list holds a reference to each item, dropped here with the list itself.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    return count;
}

// A unique account per test, so tests share the keyring without meeting.
QString account(const char* name) {
    // For example, account("item") in ItemOperationsAnswerTheKeychainStatuses gives
    // "ItemOperationsAnswerTheKeychainStatuses.item".
    return QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + u'.' +
           QString::fromUtf8(name);
}

// A new backend per test, talking to the private keyring that main started.
class SecretServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<SecretServiceKeychainBackend> backend = std::make_shared<SecretServiceKeychainBackend>();
};

// On a missing account, read, update and remove all report not-found; the second add reports a
// duplicate and keeps the first value, and the raw count confirms that the remove left nothing
// behind.
TEST_F(SecretServiceTest, ItemOperationsAnswerTheKeychainStatuses) {
    const QString acct = account("item");
    EXPECT_EQ(backend->copyMatching(kNative, acct, false).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(backend->update(kNative, acct, "x"), KeychainStatus::itemNotFound);
    EXPECT_EQ(backend->remove(kNative, acct), KeychainStatus::itemNotFound);
    EXPECT_EQ(backend->add(kNative, acct, "first"), KeychainStatus::success);
    EXPECT_EQ(backend->add(kNative, acct, "again"), KeychainStatus::duplicateItem);
    auto read = backend->copyMatching(kNative, acct, false);
    EXPECT_EQ(read.status, KeychainStatus::success);
    EXPECT_EQ(read.data, QByteArray("first"));
    EXPECT_EQ(backend->remove(kNative, acct), KeychainStatus::success);
    EXPECT_EQ(itemCount(kNative, acct), 0);
}

// Because the keyring is shared by every test, the test deletes its own items from both services
// at the end.
TEST_F(SecretServiceTest, KeychainStoreWritesUpdatesAndDeletes) {
    const KIVKeychainStore native(kNative, backend);
    const KIVKeychainStore legacy(kLegacy, backend);
    const QString acct = account("value");
    // The length is given explicitly so that the leading NUL does not cut the array short; the
    // 0xff byte checks that non-text bytes pass unchanged.
    const QByteArray binary("\x00\xff\x01 bytes\n", 10);
    EXPECT_FALSE(native.data(acct));
    native.setData(binary, acct);
    EXPECT_EQ(native.data(acct), binary);
    native.setData("second", acct);
    EXPECT_EQ(native.data(acct), QByteArray("second"));
    EXPECT_EQ(itemCount(kNative, acct), 1);  // updated in place
    EXPECT_FALSE(legacy.data(acct));          // services are apart
    legacy.setData("legacy", acct);
    EXPECT_EQ(native.data(acct), QByteArray("second"));
    EXPECT_EQ(legacy.data(acct), QByteArray("legacy"));
    native.deleteAccount(acct);
    EXPECT_NO_THROW(native.deleteAccount(acct));
    EXPECT_FALSE(native.data(acct));
    EXPECT_EQ(legacy.data(acct), QByteArray("legacy"));
    legacy.deleteAccount(acct);
}

// A locked collection: nothing is read or changed, no unlock is asked for, nobody is prompted.
TEST_F(SecretServiceTest, ALockedKeychainIsNeverUnlockedOrPrompted) {
    const KIVKeychainStore native(kNative, backend);
    const QString stored = account("stored");
    const QString fresh = account("fresh");
    native.setData("secret", stored);
    // The recorder watches the private bus; sync and clear after the lock drop the lock's own
    // traffic, so only the operations below are recorded.
    SecretServiceCallRecorder recorder(keyring->busAddress());
    ASSERT_TRUE(recorder.active());
    ASSERT_TRUE(keyring->lockLogin());
    ASSERT_TRUE(recorder.sync());
    recorder.clear();

    // Each raw operation and each store call reports interaction-not-allowed: the read is empty,
    // and the write and the delete throw with that status.
    EXPECT_EQ(backend->copyMatching(kNative, stored, false).status, KeychainStatus::interactionNotAllowed);
    EXPECT_FALSE(native.data(stored));
    EXPECT_EQ(backend->update(kNative, stored, "x"), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(backend->add(kNative, fresh, "x"), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(backend->remove(kNative, stored), KeychainStatus::interactionNotAllowed);
    try {
        native.setData("x", fresh);
        ADD_FAILURE() << "no error";
    } catch (const KIVKeychainError& e) {
        EXPECT_EQ(e.statusCode(), KeychainStatus::interactionNotAllowed);
    }
    EXPECT_THROW(native.deleteAccount(stored), KIVKeychainError);
    ASSERT_TRUE(recorder.sync());
    const auto calls = recorder.members();
    EXPECT_FALSE(calls.empty());  // the monitor did see the operations' searches
    // These names are the calls that would unlock, prompt, create, write, delete or read secrets;
    // none of them may appear.
    for (const char* forbidden : {"Unlock", "Prompt", "CreateItem", "SetSecret", "Delete", "GetSecrets"}) {
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string(forbidden)), 0) << forbidden;
    }

    // After unlocking, the item is intact and the refused add left no trace of the fresh account.
    ASSERT_TRUE(keyring->unlockLogin());
    EXPECT_EQ(native.data(stored), QByteArray("secret"));
    EXPECT_EQ(itemCount(kNative, fresh), 0);
    native.deleteAccount(stored);
}

// The stores over the real keychain: a legacy session migrates, the identity key persists.
TEST_F(SecretServiceTest, StoresMigrateAndKeepTheirItems) {
    // The legacy history item alone already counts as stored; loading it copies the session into
    // the native session and history items and into the main file, and clearing removes the native
    // copies but not the legacy one, hence the explicit delete.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const AppSensitiveFileStore files(KIVAppLocations{.applicationSupport = temp.path()});
    const KIVKeychainStore native(kNative, backend);
    const KIVKeychainStore legacy(kLegacy, backend);
    const QString sessionKey = account("session");
    const QString historyKey = account("history");
    const AuthSession session{KIVUser{QStringLiteral("u1"), QStringLiteral("a@b.c"), QStringLiteral("active")},
                              QStringLiteral("token"), std::nullopt, std::nullopt};
    legacy.setData(encodeJson(session), historyKey);

    const KIVSessionStore store(files, native, legacy, sessionKey, historyKey);
    EXPECT_TRUE(store.hasStoredNativeSession());
    EXPECT_EQ(store.loadSession(), session);
    EXPECT_EQ(native.data(sessionKey), encodeJson(session));
    EXPECT_EQ(native.data(historyKey), encodeJson(session));
    EXPECT_EQ(storetest::readFile(files.filePath(sessionKey)), encodeJson(session));
    store.clearStoredSession();
    EXPECT_FALSE(native.data(sessionKey));
    EXPECT_FALSE(native.data(historyKey));
    EXPECT_EQ(legacy.data(historyKey), encodeJson(session));
    legacy.deleteAccount(historyKey);

    // A second call must return the same key, and the private key is kept base64-encoded in the
    // native service under a fixed account name.
    const KIVDeviceIdentityStore identities(files, native);
    const KIVDeviceIdentity first = identities.getOrCreateDeviceIdentity();
    EXPECT_EQ(identities.getOrCreateDeviceIdentity().publicKeyJWK(), first.publicKeyJWK());
    EXPECT_EQ(native.data(QStringLiteral("kiv.auth.device_identity.v1")), first.rawPrivateKey().toBase64());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests runs nothing, so no keyring is started for it.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    // The session must outlive RUN_ALL_TESTS, since every test talks to its bus; a failed start
    // ends the run with 1.
    PrivateKeyring session;
    std::string error;
    if (!session.start(/*withKeyring=*/true, &error)) {
        std::fprintf(stderr, "cannot start a private keyring: %s\n", error.c_str());
        return 1;
    }
    keyring = &session;
    const int result = RUN_ALL_TESTS();
    session.stop();
    return result;
}
