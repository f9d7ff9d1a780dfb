// The session store: six places, migration, presence check, best-effort copies, clearing.
#include "Platform/InMemoryKeychainBackend.h"
#include "Services/Storage/KIVSessionStore.h"
#include "StoreTestSupport.h"

#include <cerrno>

using namespace storetest;

namespace {

using Op = InMemoryKeychainBackend::Operation;
const QString kSessionKey = QStringLiteral("kiv.auth.session.v1");
const QString kHistoryKey = QStringLiteral("kiv.auth.session.history.v1");

// Sessions differ only in id and token, so an equality check tells which place a load took its
// session from.
AuthSession sessionNamed(const char* id) {
    return AuthSession{KIVUser{QString::fromUtf8(id), QStringLiteral("user@example.com"), QStringLiteral("active")},
                       QStringLiteral("token-") + QString::fromUtf8(id), QStringLiteral("2030-01-01T00:00:00Z"),
                       std::nullopt};
}

// What one place holds before the load.
enum class Content { none, sessionA, sessionB, invalidJson, hugeNumber, notUtf8, empty, lockedA };

// lockedA has the same bytes as sessionA; only put marks it as needing the user. empty stands for
// a present but empty item, unlike none, which writes nothing.
std::optional<QByteArray> bytesFor(Content c) {
    switch (c) {
        case Content::none: return std::nullopt;
        case Content::sessionA:
        case Content::lockedA: return encodeJson(sessionNamed("A"));
        case Content::sessionB: return encodeJson(sessionNamed("B"));
        case Content::invalidJson: return QByteArray("{\"user\":");
        // A number no double holds: the JSON library's own error, not a syntax error.
        case Content::hugeNumber: return QByteArray("{\"user\":9e999}");
        case Content::notUtf8: return QByteArray("{\"user\":\"\xff\xfe\"}");
        case Content::empty: return QByteArray();
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

class KIVSessionStoreTest : public TempStoreTest {
protected:
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();

    // The backend member is read at each call, so a row that replaces the backend gets stores over
    // the new one.
    KIVSessionStore makeSessionStore(AppSensitiveFileStore files) const {
        return KIVSessionStore(std::move(files), KIVKeychainStore(KIVSessionStore::nativeService, backend),
                               KIVKeychainStore(KIVSessionStore::legacyService, backend));
    }
    KIVSessionStore makeSessionStore() const { return makeSessionStore(makeStore()); }

    // Places are numbered 1 to 6: odd means the session key and even the history key; 1 and 2 are
    // files, 3 and 4 native items, 5 and 6 legacy items. For example, place 4 is the history key
    // in the native service.
    void put(int place, Content c) {
        auto bytes = bytesFor(c);
        if (!bytes) return;
        const QString key = place % 2 == 1 ? kSessionKey : kHistoryKey;
        if (place <= 2) {
            writeFile(makeStore().filePath(key), *bytes);
        } else {
            const QString service = place <= 4 ? KIVSessionStore::nativeService : KIVSessionStore::legacyService;
            backend->insert(service, key, *bytes, c == Content::lockedA);
        }
    }
    // The same place mapping; a missing file or item gives nullopt.
    std::optional<QByteArray> placeBytes(int place) const {
        const QString key = place % 2 == 1 ? kSessionKey : kHistoryKey;
        if (place <= 2) return readFile(makeStore().filePath(key));
        return backend->item(place <= 4 ? KIVSessionStore::nativeService : KIVSessionStore::legacyService, key);
    }
};

// Each row resets the folder and the backend, fills the six places, checks the presence test,
// snapshots all places, loads, then requires either the loaded session in places 1 to 4 or no
// change anywhere. A hit in a file is never copied.
TEST_F(KIVSessionStoreTest, LoadReadsTheSixPlacesInOrderAndMigratesKeychainFinds) {
    struct Row {
        const char* name;
        Content places[6];  // main file, history file, native session, native history, legacy x2
        std::optional<const char*> loaded;
        bool copied;  // afterwards places 1 to 4 hold the loaded session
        bool hasStored;
    } rows[] = {
        {"main file wins over history",
         {Content::sessionA, Content::sessionB, Content::none, Content::none, Content::none, Content::none},
         "A", false, true},
        {"invalid main file, history file used",
         {Content::invalidJson, Content::sessionA, Content::none, Content::none, Content::none, Content::none},
         "A", false, true},
        {"native history item migrates",
         {Content::none, Content::none, Content::none, Content::sessionA, Content::none, Content::none},
         "A", true, true},
        {"native session item before native history",
         {Content::none, Content::none, Content::sessionB, Content::sessionA, Content::none, Content::none},
         "B", true, true},
        {"legacy session item migrates",
         {Content::none, Content::none, Content::none, Content::none, Content::sessionA, Content::none},
         "A", true, true},
        {"a main file with a number beyond a double is a miss",
         {Content::hugeNumber, Content::sessionA, Content::none, Content::none, Content::none, Content::none},
         "A", false, true},
        {"so is a keychain item",
         {Content::none, Content::none, Content::hugeNumber, Content::none, Content::sessionB, Content::none},
         "B", true, true},
        {"non UTF-8 main file is a miss",
         {Content::notUtf8, Content::none, Content::none, Content::none, Content::none, Content::sessionB},
         "B", true, true},
        {"empty main file counts as stored but not as a session",
         {Content::empty, Content::none, Content::none, Content::none, Content::none, Content::sessionA},
         "A", true, true},
        {"empty main file alone",
         {Content::empty, Content::none, Content::none, Content::none, Content::none, Content::none},
         std::nullopt, false, true},
        {"nothing anywhere",
         {Content::none, Content::none, Content::none, Content::none, Content::none, Content::none},
         std::nullopt, false, false},
        {"a locked legacy item is neither read nor counted",
         {Content::none, Content::none, Content::none, Content::none, Content::none, Content::lockedA},
         std::nullopt, false, false},
        {"undecodable keychain items are skipped",
         {Content::none, Content::none, Content::invalidJson, Content::notUtf8, Content::none, Content::sessionA},
         "A", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        backend = std::make_shared<InMemoryKeychainBackend>();
        for (int place = 1; place <= 6; ++place) put(place, row.places[place - 1]);
        const KIVSessionStore store = makeSessionStore();
        // The presence test counts an empty main file and a readable legacy item, but not an item
        // that needs the user.
        EXPECT_EQ(store.hasStoredNativeSession(), row.hasStored);

        std::optional<QByteArray> before[6];
        for (int place = 1; place <= 6; ++place) before[place - 1] = placeBytes(place);
        const auto loaded = store.loadSession();
        if (row.loaded) {
            ASSERT_TRUE(loaded);
            EXPECT_EQ(*loaded, sessionNamed(*row.loaded));
        } else {
            EXPECT_FALSE(loaded);
        }
        for (int place = 1; place <= 6; ++place) {
            if (row.copied && place <= 4) {
                // Only rows that load a session set copied, so loaded is never empty here.
                EXPECT_EQ(placeBytes(place), encodeJson(*loaded)) << "place " << place;
            } else {
                EXPECT_EQ(placeBytes(place), before[place - 1]) << "place " << place << " changed";
            }
        }
    }
}

// Places 5 and 6 must stay empty, and the main file gets mode 0600.
TEST_F(KIVSessionStoreTest, SaveWritesFourIdenticalCopiesAndNeverTheLegacyService) {
    const KIVSessionStore store = makeSessionStore();
    store.saveSession(sessionNamed("A"));
    const QByteArray expected = encodeJson(sessionNamed("A"));
    for (int place = 1; place <= 4; ++place) EXPECT_EQ(placeBytes(place), expected) << place;
    EXPECT_FALSE(placeBytes(5));
    EXPECT_FALSE(placeBytes(6));
    EXPECT_EQ(modeOf(makeStore().filePath(kSessionKey)), 0600);
    EXPECT_EQ(store.loadSession(), sessionNamed("A"));
}

// The three cases share one folder and backend, so each builds on what the one before left.
TEST_F(KIVSessionStoreTest, SaveFailsOnlyWithTheMainFile) {
    // The folder cannot be created: the error is thrown and no copy is written.
    writeFile(root() + QStringLiteral("/KIV Native"), "a file where the folder belongs");
    EXPECT_THROW(makeSessionStore().saveSession(sessionNamed("A")), KIVFileError);
    EXPECT_EQ(backend->itemCount(), 0);
    QFile::remove(root() + QStringLiteral("/KIV Native"));

    // The keychain refuses every write: the save still succeeds with both files.
    backend->setStatus(Op::update, -25308);
    EXPECT_NO_THROW(makeSessionStore().saveSession(sessionNamed("A")));
    EXPECT_EQ(placeBytes(1), encodeJson(sessionNamed("A")));
    EXPECT_EQ(placeBytes(2), encodeJson(sessionNamed("A")));
    EXPECT_EQ(backend->itemCount(), 0);

    // The history file fails: ignored, the keychain copies are still written.
    backend->clearStatus(Op::update);
    // The hook returns an errno to fail the given step on the given path, or 0 to let it go ahead.
    AppSensitiveFileStore files = makeStore([](SensitiveFileStep step, const QString& path) {
        return step == SensitiveFileStep::replace && path.contains(QStringLiteral("history")) ? EIO : 0;
    });
    EXPECT_NO_THROW(makeSessionStore(files).saveSession(sessionNamed("B")));
    EXPECT_EQ(placeBytes(1), encodeJson(sessionNamed("B")));
    // The history file keeps session A from the previous case, because its replace step failed.
    EXPECT_EQ(placeBytes(2), encodeJson(sessionNamed("A")));
    EXPECT_EQ(placeBytes(3), encodeJson(sessionNamed("B")));
    EXPECT_EQ(placeBytes(4), encodeJson(sessionNamed("B")));
}

// A session found in the legacy item is returned even though copying it to the main file fails at
// folder creation.
TEST_F(KIVSessionStoreTest, AFailedMigrationCopyStillReturnsTheSession) {
    put(5, Content::sessionA);
    AppSensitiveFileStore files = makeStore([](SensitiveFileStep step, const QString&) {
        return step == SensitiveFileStep::createFolder ? EACCES : 0;
    });
    EXPECT_EQ(makeSessionStore(files).loadSession(), sessionNamed("A"));
    EXPECT_FALSE(placeBytes(1));
}

// After clearing, the legacy item alone makes a session count as stored again, and the next load
// brings it back into the native places.
TEST_F(KIVSessionStoreTest, ClearingEmptiesTheNativePlacesAndLeavesTheLegacyOnes) {
    const KIVSessionStore store = makeSessionStore();
    store.saveSession(sessionNamed("B"));
    put(5, Content::sessionA);
    store.clearStoredSession();
    for (int place = 1; place <= 4; ++place) EXPECT_FALSE(placeBytes(place)) << place;
    EXPECT_TRUE(placeBytes(5));
    EXPECT_TRUE(store.hasStoredNativeSession());
    EXPECT_EQ(store.loadSession(), sessionNamed("A"));  // the older session comes back and is copied
    EXPECT_EQ(placeBytes(1), encodeJson(sessionNamed("A")));
    EXPECT_EQ(placeBytes(3), encodeJson(sessionNamed("A")));
}

// A failing main file keeps both files and a failing history file keeps only that one, so files
// are removed main first, then history; either failure stops before the keychain, yet no error is
// thrown and the load still finds A.
TEST_F(KIVSessionStoreTest, ClearingStopsWhenAFileCannotBeRemoved) {
    struct Row {
        const char* failingFile;
        bool mainKept;
        bool historyKept;
    } rows[] = {{"kiv-auth-session-v1.json", true, true}, {"kiv-auth-session-history-v1.json", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failingFile);
        AppSensitiveFileStore files = makeStore([&](SensitiveFileStep step, const QString& path) {
            return step == SensitiveFileStep::remove && path.endsWith(QString::fromUtf8(row.failingFile)) ? EACCES : 0;
        });
        const KIVSessionStore store = makeSessionStore(files);
        store.saveSession(sessionNamed("A"));
        EXPECT_NO_THROW(store.clearStoredSession());
        EXPECT_EQ(placeBytes(1).has_value(), row.mainKept);
        EXPECT_EQ(placeBytes(2).has_value(), row.historyKept);
        EXPECT_TRUE(placeBytes(3));  // keychain copies untouched
        EXPECT_TRUE(placeBytes(4));
        EXPECT_EQ(store.loadSession(), sessionNamed("A"));
    }
}

// A failing remove status is swallowed: both files are gone, and both native items are still
// tried.
TEST_F(KIVSessionStoreTest, ClearingSwallowsKeychainErrors) {
    const KIVSessionStore store = makeSessionStore();
    store.saveSession(sessionNamed("A"));
    backend->setStatus(Op::remove, -25308);
    EXPECT_NO_THROW(store.clearStoredSession());
    EXPECT_FALSE(placeBytes(1));
    EXPECT_FALSE(placeBytes(2));
    EXPECT_EQ(backend->calls(Op::remove), 2);  // the second delete is tried after the first failed
}

}  // namespace
