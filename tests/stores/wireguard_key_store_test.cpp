// The tunnel key store: file first, keychain migration, X25519 key pairs.
#include "Platform/InMemoryKeychainBackend.h"
#include "Services/Storage/WireGuardKeyStore.h"
#include "StoreTestSupport.h"

#include <cerrno>

using namespace storetest;

namespace {

using Op = InMemoryKeychainBackend::Operation;
// The one name under which both the file store and the keychain backend hold the pair; pairFile
// derives the file's path from it.
const QString kKey = QStringLiteral("kiv.wireguard.keypair.v1");

// Two different pairs with different epochs, so each check can tell which source load answered
// from.
const WireGuardKeyPair kFilePair{QStringLiteral("cHJpdmF0ZS1maWxl"), QStringLiteral("cHVibGljLWZpbGU="), 3};
const WireGuardKeyPair kKeychainPair{QStringLiteral("cHJpdmF0ZS1rYw=="), QStringLiteral("cHVibGljLWtj"), 1};

class WireGuardKeyStoreTest : public TempStoreTest {
protected:
    // Read each time makeKeyStore runs, so replacing it (as each table row does) gives every later
    // key store the fresh backend.
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    // Taking the file store as an argument lets a test pass one whose steps are made to fail.
    WireGuardKeyStore makeKeyStore(AppSensitiveFileStore files) const {
        return WireGuardKeyStore(std::move(files), KIVKeychainStore(kNative, backend));
    }
    WireGuardKeyStore makeKeyStore() const { return makeKeyStore(makeStore()); }
    QString pairFile() const { return makeStore().filePath(kKey); }
};

// Each row sets the file and the keychain item, then checks what load returns, what the file holds
// afterwards, and that the keychain item is untouched.
TEST_F(WireGuardKeyStoreTest, LoadPrefersTheFileAndMigratesTheKeychainPair) {
    struct Row {
        const char* name;
        std::optional<QByteArray> file;
        std::optional<QByteArray> keychain;
        std::optional<WireGuardKeyPair> expected;
        std::optional<QByteArray> fileAfter;
    } rows[] = {
        {"file wins", encodeJson(kFilePair), encodeJson(kKeychainPair), kFilePair, encodeJson(kFilePair)},
        {"keychain pair moves into the file", std::nullopt, encodeJson(kKeychainPair), kKeychainPair,
         encodeJson(kKeychainPair)},
        {"unreadable file replaced by the keychain pair", QByteArray("{\"privateKey\":\"x\"}"),
         encodeJson(kKeychainPair), kKeychainPair, encodeJson(kKeychainPair)},
        {"file with a number beyond a double replaced by the keychain pair", QByteArray("{\"keyEpoch\":9e999}"),
         encodeJson(kKeychainPair), kKeychainPair, encodeJson(kKeychainPair)},
        {"keychain item with a number beyond a double", std::nullopt, QByteArray("9e999"), std::nullopt,
         std::nullopt},
        {"file not UTF-8", QByteArray("\xff"), std::nullopt, std::nullopt, QByteArray("\xff")},
        {"keychain item not UTF-8", std::nullopt, QByteArray("{\"privateKey\":\"\xff\"}"), std::nullopt,
         std::nullopt},
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset before each row, so a file written by an earlier row's migration or an item it
        // inserted cannot change this row's outcome.
        QFile::remove(pairFile());
        backend = std::make_shared<InMemoryKeychainBackend>();
        if (row.file) writeFile(pairFile(), *row.file);
        if (row.keychain) backend->insert(kNative, kKey, *row.keychain);
        // For example, in "keychain pair moves into the file" there is no file and the keychain
        // holds kKeychainPair, so load returns kKeychainPair and the file then holds its encoding.
        EXPECT_EQ(makeKeyStore().load(), row.expected);
        // Where nothing readable is found the file is left as it was: the lone non-UTF-8 byte
        // stays, and no file appears.
        EXPECT_EQ(readFile(pairFile()), row.fileAfter);
        EXPECT_EQ(backend->item(kNative, kKey), row.keychain);  // read, never written or removed
        // Counting every writing operation shows the migration copies the item but never updates,
        // re-adds or removes it.
        EXPECT_EQ(backend->calls(Op::update) + backend->calls(Op::add) + backend->calls(Op::remove), 0);
    }
}

TEST_F(WireGuardKeyStoreTest, SaveWritesTheFileOnlyAndThrowsItsError) {
    makeKeyStore().save(kFilePair);
    EXPECT_EQ(readFile(pairFile()), encodeJson(kFilePair));
    // The saved pair must be readable by its owner only.
    EXPECT_EQ(modeOf(pairFile()), 0600);
    EXPECT_EQ(backend->itemCount(), 0);

    // Every write step fails with ENOSPC; returning 0 lets the other steps succeed.
    AppSensitiveFileStore files = makeStore([](SensitiveFileStep step, const QString&) {
        return step == SensitiveFileStep::write ? ENOSPC : 0;
    });
    EXPECT_THROW(makeKeyStore(files).save(kKeychainPair), KIVFileError);
    // The failed save left the earlier file whole: a store with working files still loads
    // kFilePair.
    EXPECT_EQ(makeKeyStore().load(), kFilePair);

    // A failing migration copy still answers the keychain pair.
    QFile::remove(pairFile());
    backend->insert(kNative, kKey, encodeJson(kKeychainPair));
    // A failing copy into the file is not thrown by load, and no file is left behind.
    EXPECT_EQ(makeKeyStore(files).load(), kKeychainPair);
    EXPECT_FALSE(readFile(pairFile()));
}

TEST(WireGuardKeyPairs, Rfc7748PublicKey) {
    // RFC 7748, section 6.1 (Alice).
    const QByteArray priv = QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const QByteArray pub = QByteArray::fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(WireGuardKeyStore::publicKeyForRawPrivateKey(priv), QString::fromLatin1(pub.toBase64()));
    // A private key one byte short of 32 yields no public key.
    EXPECT_FALSE(WireGuardKeyStore::publicKeyForRawPrivateKey(priv.left(31)));
}

TEST(WireGuardKeyPairs, GeneratedPairsAreConsistentAndFresh) {
    const WireGuardKeyPair a = WireGuardKeyStore::generateKeyPair(1);
    const WireGuardKeyPair b = WireGuardKeyStore::generateKeyPair(4);
    for (const auto& pair : {a, b}) {
        // 32 bytes in base64 take 11 groups of four characters, 44 in all, with one padding
        // character.
        EXPECT_EQ(pair.privateKey.size(), 44);
        EXPECT_EQ(pair.publicKey.size(), 44);
        EXPECT_EQ(QByteArray::fromBase64(pair.privateKey.toLatin1()).size(), 32);
        EXPECT_EQ(WireGuardKeyStore::publicKeyForRawPrivateKey(QByteArray::fromBase64(pair.privateKey.toLatin1())),
                  pair.publicKey);
    }
    EXPECT_EQ(a.keyEpoch, 1);
    EXPECT_EQ(b.keyEpoch, 4);
    // Two generated pairs must not share a private key.
    EXPECT_NE(a.privateKey, b.privateKey);
}

}  // namespace
