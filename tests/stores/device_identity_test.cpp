// Device id, identity key (P-256) and the signature payload.

// The test swaps OpenSSL's random method, which the 3.0 interface marks as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Platform/InMemoryKeychainBackend.h"
#include "Services/Storage/KIVDeviceIdentityStore.h"
#include "Services/Storage/SecureRandom.h"
#include "Services/Storage/WireGuardKeyStore.h"
#include "HangLimit.h"
#include "StoreTestSupport.h"

#include <QRegularExpression>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace storetest;

namespace {

using Op = InMemoryKeychainBackend::Operation;
// The id key names both a keychain item and a file in the store; the identity key is used only in
// the keychain.
const QString kDeviceIdKey = QStringLiteral("kiv.auth.device_id");
const QString kIdentityKey = QStringLiteral("kiv.auth.device_identity.v1");
// A new id is "kivd_" followed by a lowercase version-4 UUID, with 4 opening the third group and
// 8, 9, a or b opening the fourth. That makes 41 characters in all.
const QRegularExpression kNewId(QStringLiteral(
    "^kivd_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

// RFC 6979, appendix A.2.5: the P-256 key pair (private scalar, public x and y).
const QByteArray kRfcD = QByteArray::fromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
// The public key is x followed by y, 32 bytes each, with no point-format prefix byte.
const QByteArray kRfcPublic = QByteArray::fromHex(
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
// The expected JWK for that point lists its members in sorted order and writes x and y as unpadded
// base64url.
const char* kRfcJwk =
    "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"YP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Y\","
    "\"y\":\"eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk\"}";

// Tests reassign backend to start from an empty keychain. makeIdentityStore reads the member at
// call time, so a store built after the reassignment uses the new backend.
class DeviceIdentityTest : public TempStoreTest {
protected:
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    KIVDeviceIdentityStore makeIdentityStore(AppSensitiveFileStore files) const {
        return KIVDeviceIdentityStore(std::move(files), KIVKeychainStore(kNative, backend));
    }
    KIVDeviceIdentityStore makeIdentityStore() const { return makeIdentityStore(makeStore()); }
    QString idFile() const { return makeStore().filePath(kDeviceIdKey); }
};

// In every row the file wins if it holds a "kivd_" or "macos-native-" value, and it is then left
// byte for byte as it is. Otherwise a keychain item with one of those prefixes is trimmed and
// copied to the file. Otherwise a new id is made and written. Text that is not UTF-8 counts as
// unusable in either place.
TEST_F(DeviceIdentityTest, DeviceIdSources) {
    const QByteArray uuid = "0f8b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d";
    struct Row {
        const char* name;
        std::optional<QByteArray> file;
        std::optional<QByteArray> keychain;
        std::optional<QByteArray> expected;  // nothing: a new id
        // When true, the file must still hold its original bytes, line end included; otherwise it
        // must hold exactly the returned id.
        bool fileUnchanged;
    } rows[] = {
        {"native id with a line end", "kivd_" + uuid + "\n", std::nullopt, "kivd_" + uuid, true},
        {"legacy id kept as found", QByteArray("macos-native-ABC 123"), QByteArray("kivd_other"),
         QByteArray("macos-native-ABC 123"), true},
        {"wrong letter case of the prefix", "KIVD_" + uuid, std::nullopt, std::nullopt, false},
        {"foreign id", QByteArray("device-1"), std::nullopt, std::nullopt, false},
        {"keychain copy moves to the file", std::nullopt, QByteArray("  kivd_from-keychain \n"),
         QByteArray("kivd_from-keychain"), false},
        {"keychain copy replaces a foreign file", QByteArray(""), QByteArray("macos-native-7"),
         QByteArray("macos-native-7"), false},
        {"keychain copy without a prefix is ignored", std::nullopt, QByteArray("other-7"), std::nullopt, false},
        {"file that is not UTF-8", QByteArray("kivd_\xff"), std::nullopt, std::nullopt, false},
        {"keychain item that is not UTF-8", std::nullopt, QByteArray("kivd_\xc3"), std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with no id file and an empty keychain.
        QFile::remove(idFile());
        backend = std::make_shared<InMemoryKeychainBackend>();
        if (row.file) writeFile(idFile(), *row.file);
        if (row.keychain) backend->insert(kNative, kDeviceIdKey, *row.keychain);
        const QString id = makeIdentityStore().getOrCreateDeviceId();
        if (row.expected) {
            EXPECT_EQ(id, QString::fromUtf8(*row.expected));
        } else {
            EXPECT_TRUE(kNewId.match(id).hasMatch()) << id.toStdString();
            // The length is 5 for the prefix plus 36 for the UUID with its dashes.
            EXPECT_EQ(id.size(), 41);
        }
        if (row.fileUnchanged) {
            EXPECT_EQ(readFile(idFile()), row.file);
        } else {
            EXPECT_EQ(readFile(idFile()), id.toUtf8());
            // Whenever the store writes the id file, the file gets mode 0600.
            EXPECT_EQ(modeOf(idFile()), 0600);
        }
        EXPECT_EQ(makeIdentityStore().getOrCreateDeviceId(), id);  // kept from now on
        EXPECT_EQ(backend->calls(Op::update) + backend->calls(Op::add), 0);  // keychain never written
    }
}

// When the replace step fails, getOrCreateDeviceId still returns a well-formed id instead of
// throwing. Nothing is kept, so each call makes a different id and no file remains.
TEST_F(DeviceIdentityTest, AnIdThatCannotBeStoredIsStillAnsweredAndNotKept) {
    AppSensitiveFileStore files = makeStore([](SensitiveFileStep step, const QString&) {
        return step == SensitiveFileStep::replace ? ENOSPC : 0;
    });
    const auto store = makeIdentityStore(files);
    const QString first = store.getOrCreateDeviceId();
    const QString second = store.getOrCreateDeviceId();
    EXPECT_TRUE(kNewId.match(first).hasMatch());
    EXPECT_TRUE(kNewId.match(second).hasMatch());
    EXPECT_NE(first, second);
    EXPECT_FALSE(readFile(idFile()));
}

TEST_F(DeviceIdentityTest, StoredKeyGivesTheKnownJwk) {
    // The item holds the 32-byte private scalar in standard base64, and surrounding whitespace is
    // accepted. The public key and JWK are derived from it, and a readable item is never
    // rewritten.
    backend->insert(kNative, kIdentityKey, " " + kRfcD.toBase64() + "\n");
    const KIVDeviceIdentity identity = makeIdentityStore().getOrCreateDeviceIdentity();
    EXPECT_EQ(identity.publicKeyJWK(), QString::fromLatin1(kRfcJwk));
    EXPECT_EQ(identity.rawPrivateKey(), kRfcD);
    EXPECT_EQ(identity.rawPublicKey(), kRfcPublic);
    EXPECT_EQ(backend->calls(Op::update) + backend->calls(Op::add), 0);
}

// No row holds a usable P-256 private scalar. The faults are a wrong length, a line break inside
// the base64, the URL alphabet, missing padding, zero, the group order itself, bytes that are not
// UTF-8, and no item at all. The first call stores one new key and the second call reuses it.
TEST_F(DeviceIdentityTest, UnreadableStoredKeysAreReplacedOnce) {
    const QByteArray& d = kRfcD;
    const QByteArray order = QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    struct Row {
        const char* name;
        std::optional<QByteArray> stored;
    } rows[] = {
        {"no item", std::nullopt},
        {"31 bytes", QByteArray(31, '\x01').toBase64()},
        {"33 bytes", QByteArray(33, '\x01').toBase64()},
        {"line break inside", d.toBase64().insert(20, '\n')},
        {"URL alphabet", d.toBase64(QByteArray::Base64UrlEncoding)},
        {"missing padding", d.toBase64(QByteArray::OmitTrailingEquals)},
        {"zero scalar", QByteArray(32, '\0').toBase64()},
        {"scalar equal to the order", order.toBase64()},
        {"not UTF-8", QByteArray("\xff\xfe")},
        {"empty", QByteArray()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend = std::make_shared<InMemoryKeychainBackend>();
        if (row.stored) backend->insert(kNative, kIdentityKey, *row.stored);
        const auto store = makeIdentityStore();
        const KIVDeviceIdentity first = store.getOrCreateDeviceIdentity();
        const auto stored = backend->item(kNative, kIdentityKey);
        ASSERT_TRUE(stored);
        // 32 bytes encode to 4 × ceil(32 / 3) = 44 base64 characters, one of them a padding sign.
        EXPECT_EQ(stored->size(), 44);
        EXPECT_EQ(QByteArray::fromBase64(*stored), first.rawPrivateKey());
        const KIVDeviceIdentity second = store.getOrCreateDeviceIdentity();
        EXPECT_EQ(second.publicKeyJWK(), first.publicKeyJWK());
        EXPECT_EQ(backend->itemCount(), 1);
    }
}

// A failed write of a new key throws KIVKeychainError carrying the backend's status and a generic
// description, instead of returning a key the keychain does not hold.
TEST_F(DeviceIdentityTest, ANewKeyThatCannotBeStoredIsNotReturned) {
    backend->setStatus(Op::update, -25308);
    try {
        makeIdentityStore().getOrCreateDeviceIdentity();
        FAIL() << "no error";
    } catch (const KIVKeychainError& e) {
        EXPECT_EQ(e.statusCode(), -25308);
        EXPECT_EQ(e.description(), QStringLiteral("Keychain error -25308."));
    }
}

// A keychain whose first `meetings` reads of an item each wait (a while at most) until that
// many readers have arrived, so first calls on several threads all see the item missing.
class RendezvousKeychain : public KeychainBackend {
public:
    RendezvousKeychain(std::shared_ptr<InMemoryKeychainBackend> items, int meetings)
        : items_(std::move(items)), meetings_(meetings) {}

    // The first meetings_ calls count themselves in and wait until meetings_ calls have arrived or
    // the hang limit passes; later calls go straight through. The bounded wait keeps a test with
    // too few threads from blocking forever.
    CopyResult copyMatching(const QString& service, const QString& account, bool allowUI) override {
        {
            std::unique_lock lock(mutex_);
            if (arrived_ < meetings_) {
                ++arrived_;
                // Wakes the earlier arrivals so they recheck the count; the last arrival's
                // notification releases all of them.
                arrival_.notify_all();
                arrival_.wait_for(lock, kivtest::hangLimit, [this] { return arrived_ >= meetings_; });
            }
        }
        // The lock is released before delegating, so the gated reads are not serialised.
        return items_->copyMatching(service, account, allowUI);
    }
    // Writes and removals pass straight through, so items_ counts every write the store makes.
    std::int32_t update(const QString& s, const QString& a, const QByteArray& d) override {
        return items_->update(s, a, d);
    }
    std::int32_t add(const QString& s, const QString& a, const QByteArray& d) override {
        return items_->add(s, a, d);
    }
    std::int32_t remove(const QString& s, const QString& a) override { return items_->remove(s, a); }

private:
    std::shared_ptr<InMemoryKeychainBackend> items_;
    const int meetings_;
    std::mutex mutex_;
    std::condition_variable arrival_;
    // Counts the gated reads so far, guarded by mutex_; it stops growing at meetings_.
    int arrived_ = 0;
};

// Every copy of the store, on any thread, ends up with the one key that is stored: a
// registration is never signed with a key the keychain no longer holds.
TEST_F(DeviceIdentityTest, FirstCallsOnSeveralThreadsCreateOneKey) {
    constexpr int kThreads = 4;
    // There are two starting states: no item at all, and an item that cannot be decoded as a key.
    for (const bool unreadableItem : {false, true}) {
        SCOPED_TRACE(unreadableItem ? "an unreadable item in place" : "no item");
        backend = std::make_shared<InMemoryKeychainBackend>();
        if (unreadableItem) backend->insert(kNative, kIdentityKey, "not a key");
        const auto meeting = std::make_shared<RendezvousKeychain>(backend, kThreads);
        const KIVDeviceIdentityStore store(makeStore(), KIVKeychainStore(kNative, meeting));

        // Each slot is written only by its own thread, and join makes the results visible, so no
        // lock is needed.
        std::vector<QByteArray> keys(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // Each thread works with its own copy, as the services do.
            threads.emplace_back([copy = store, &keys, i] { keys[i] = copy.getOrCreateDeviceIdentity().rawPrivateKey(); });
        }
        for (auto& thread : threads) thread.join();

        const auto stored = backend->item(kNative, kIdentityKey);
        ASSERT_TRUE(stored);
        // Every thread must return the key that ended up stored, compared in base64 because that
        // is the stored form.
        for (const QByteArray& key : keys) EXPECT_EQ(key.toBase64(), *stored);
        EXPECT_EQ(backend->calls(Op::update) + backend->calls(Op::add), unreadableItem ? 1 : 2);  // one key written
    }
}

// Makes OpenSSL's random source fail while it lives.
class FailingRandomSource {
public:
    // Saves the current method and installs one whose bytes and status callbacks both return 0,
    // which OpenSSL reads as failure. The destructor restores the saved method, so the failure
    // lasts only for the object's lifetime.
    FailingRandomSource() : saved_(RAND_get_rand_method()) {
        method_.bytes = [](unsigned char*, int) { return 0; };
        method_.status = [] { return 0; };
        RAND_set_rand_method(&method_);
    }
    ~FailingRandomSource() { RAND_set_rand_method(saved_); }

private:
    const RAND_METHOD* saved_;
    // Value-initialised, so every callback except the two set in the constructor stays null.
    RAND_METHOD method_{};
};

// Nothing predictable takes the place of a key or an id, and the program goes on: the
// store's error reaches the caller.
TEST_F(DeviceIdentityTest, AFailingRandomSourceIsReportedAsTheStoresError) {
    const auto store = makeIdentityStore();
    const struct {
        const char* name;
        std::function<void()> call;
    } rows[] = {
        {"random bytes", [] { SecureRandom::bytes(16); }},
        {"new device id", [&] { store.getOrCreateDeviceId(); }},
        {"new identity key", [&] { store.getOrCreateDeviceIdentity(); }},
        {"identity key alone", [] { KIVDeviceIdentity::generateCompactRepresentable(); }},
        {"tunnel key pair", [] { WireGuardKeyStore::generateKeyPair(1); }},
    };
    {
        // While randomness fails, every operation that needs fresh bytes must throw
        // KIVKeychainError with internalComponent. That includes the generators outside the store.
        const FailingRandomSource failing;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            try {
                row.call();
                ADD_FAILURE() << "no error";
            } catch (const KIVKeychainError& e) {
                EXPECT_EQ(e.statusCode(), KeychainStatus::internalComponent);
            }
        }
        // Nothing partial is written to the keychain or the id file during the failures.
        EXPECT_EQ(backend->itemCount(), 0);
        EXPECT_FALSE(readFile(idFile()));
    }
    // Stored values need no random bytes.
    const QString id = store.getOrCreateDeviceId();
    const QByteArray key = store.getOrCreateDeviceIdentity().rawPrivateKey();
    // The random source fails again, yet both getters return the stored values, so neither draws
    // random bytes when a value is already stored.
    const FailingRandomSource failing;
    EXPECT_EQ(store.getOrCreateDeviceId(), id);
    EXPECT_EQ(store.getOrCreateDeviceIdentity().rawPrivateKey(), key);
}

// The y coordinate of a generated key is the smaller of y and p - y.
TEST(KIVDeviceIdentity, GeneratedKeysAreCompactRepresentable) {
    // Fetches the field prime p of P-256 so each generated y can be compared with p - y.
    BIGNUM* p = BN_new();
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    ASSERT_EQ(EC_GROUP_get_curve(group, p, nullptr, nullptr, nullptr), 1);
    BIGNUM* y = BN_new();
    BIGNUM* py = BN_new();
    const QRegularExpression jwk(QStringLiteral(
        "^\\{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"[A-Za-z0-9_-]{43}\",\"y\":\"[A-Za-z0-9_-]{43}\"\\}$"));
    for (int i = 0; i < 32; ++i) {
        const auto identity = KIVDeviceIdentity::generateCompactRepresentable();
        const QByteArray pub = identity.rawPublicKey();
        ASSERT_EQ(pub.size(), 64);
        // rawPublicKey is x then y, so bytes 32 to 63 are y, read big-endian.
        BN_bin2bn(reinterpret_cast<const unsigned char*>(pub.constData()) + 32, 32, y);
        BN_sub(py, p, y);
        // This passes when y <= p - y, meaning y is the smaller of the two candidates.
        EXPECT_LE(BN_cmp(y, py), 0);
        EXPECT_TRUE(jwk.match(identity.publicKeyJWK()).hasMatch()) << identity.publicKeyJWK().toStdString();
        // The public key follows from the private one.
        const auto reloaded = KIVDeviceIdentity::fromRawPrivateKey(identity.rawPrivateKey());
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->rawPublicKey(), pub);
    }
    BN_free(y);
    BN_free(py);
    BN_free(p);
    EC_GROUP_free(group);
}

// Verifies a raw r‖s signature with the public key alone.
bool verifies(const QByteArray& rawPublic, const QByteArray& message, const QByteArray& rawSignature) {
    // OpenSSL takes an uncompressed point as the byte 0x04 followed by x and y.
    const QByteArray point = QByteArray(1, '\x04') + rawPublic;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), size_t(point.size()));
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // Builds an EC public key from the curve name and the point. If this fails, key stays null and
    // ok below is false.
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);

    ECDSA_SIG* sig = ECDSA_SIG_new();
    const auto* raw = reinterpret_cast<const unsigned char*>(rawSignature.constData());
    // The raw signature is r then s, 32 bytes each. It is re-encoded as DER because
    // EVP_DigestVerify checks DER-encoded ECDSA signatures.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw, 32, nullptr), BN_bin2bn(raw + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The message is hashed with SHA-256 during verification, so true means the signature covers
    // the SHA-256 digest of the message.
    const bool ok = key && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der, size_t(derLength),
                                     reinterpret_cast<const unsigned char*>(message.constData()),
                                     size_t(message.size())) == 1;
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return ok;
}

// The signature must be 64 bytes, r then s. It must verify under the signer's public key and fail
// for a changed message or a different key.
TEST(KIVDeviceIdentity, SignsAsRawRThenS) {
    const auto identity = KIVDeviceIdentity::fromRawPrivateKey(kRfcD);
    ASSERT_TRUE(identity);
    const QByteArray message = QStringLiteral("kiv-device-binding-v1\nid\nnonce").toUtf8();
    const auto signature = identity->signature(message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 64);
    EXPECT_TRUE(verifies(identity->rawPublicKey(), message, *signature));
    EXPECT_FALSE(verifies(identity->rawPublicKey(), message + "x", *signature));
    const auto other = KIVDeviceIdentity::generateCompactRepresentable();
    EXPECT_FALSE(verifies(other.rawPublicKey(), message, *signature));
}

// signaturePayload starts with the "kiv-device-binding-v1" line, then joins these trimmed fields
// with "\n": the first three challenge fields, the device id, the JWK and the last argument. Inner
// spaces are kept and the challenge's fourth field is left out.
TEST(KIVDeviceIdentity, SignaturePayloadLines) {
    const DeviceIdentityChallenge challenge{QStringLiteral(" ch-1\n"), QStringLiteral("  n o n c e  "),
                                            QStringLiteral("register"), QStringLiteral("2030-01-01T00:00:00Z")};
    const QString payload = KIVDeviceIdentity::signaturePayload(
        challenge, QStringLiteral("\tkivd_x "), QStringLiteral("{\"crv\":\"P-256\"}\n"), QStringLiteral(" AAA= "));
    EXPECT_EQ(payload, QStringLiteral("kiv-device-binding-v1\nch-1\nn o n c e\nregister\nkivd_x\n{\"crv\":\"P-256\"}\nAAA="));
    // The result has seven lines, so six separators, and empty input still yields the header
    // followed by six line breaks.
    EXPECT_EQ(payload.count(u'\n'), 6);
    EXPECT_FALSE(payload.contains(QStringLiteral("2030")));

    const QString empty = KIVDeviceIdentity::signaturePayload(DeviceIdentityChallenge{}, {}, {}, {});
    EXPECT_EQ(empty, QStringLiteral("kiv-device-binding-v1\n\n\n\n\n\n"));
}

}  // namespace
