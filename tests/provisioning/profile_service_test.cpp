/*
 * End-to-end tests of VPNProfileService against the in-process ServiceEmulator, with the keychain
 * held in memory and files kept under a temporary folder. The fixture builds a fresh service for
 * each call from the same emulator, backend and folders, so state between calls lives only in the
 * emulator, the keychain backend and the files on disk. Tests drive resolveProfile, rotateKey and
 * prepareProfile through runTask. They then check the recorded request sequence, the bodies and
 * queries, the stored key pair, the profile cache and the helper file. Faults given to the
 * emulator make single replies fail, change or arrive late.
 */
#include "TaskRunner.h"

#include "Platform/InMemoryKeychainBackend.h"
#include "Platform/KIVAppLocations.h"
#include "Services/Provisioning/VPNProfileError.h"
#include "Services/Provisioning/VPNProfileService.h"
#include "ServiceEmulator.h"
#include "SplitRoutes.h"
#include "config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <sys/stat.h>

#include <atomic>

using kivemu::Fault;
using kivemu::RecordedRequest;
using kivemu::ServiceEmulator;

namespace {

// Every keychain item in these tests lives under this service name in the shared in-memory
// backend.
const QString kKeychainService = QStringLiteral("app.kiv.vpn.native.sensitive-storage");

// Returns an empty string when the member is missing or not a string. Comparisons against absent
// members then fail visibly instead of throwing from get().
QString text(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>()) : QString();
}

// Verifies a raw r||s ECDSA P-256 signature over SHA-256 of `message` with the JWK's key.
bool verifiesWithJwk(const QString& jwkText, const QByteArray& message, const QByteArray& rawSignature) {
    // x and y must decode as strict base64url to 32 bytes each, the P-256 coordinate size. The
    // signature must be 64 bytes, r followed by s.
    const Json jwk = Json::parse(jwkText.toStdString());
    const QByteArray x = QByteArray::fromBase64(QByteArray::fromStdString(jwk["x"].get<std::string>()),
                                                QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray y = QByteArray::fromBase64(QByteArray::fromStdString(jwk["y"].get<std::string>()),
                                                QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (x.size() != 32 || y.size() != 32 || rawSignature.size() != 64) return false;
    // The 0x04 prefix marks an uncompressed point, giving 1 + 32 + 32 = 65 bytes as the public
    // key's octet string.
    QByteArray point = QByteArray(1, '\x04') + x + y;

    // Builds an EC public key from the group name and point through OpenSSL's parameter builder.
    // The builder, parameters and context are freed whether or not the build succeeded.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), size_t(point.size()));
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* fromCtx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    const bool built = EVP_PKEY_fromdata_init(fromCtx) == 1 &&
                       EVP_PKEY_fromdata(fromCtx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(fromCtx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    if (!built) return false;

    // The verify call takes a DER signature, so the raw halves are turned into bignums and
    // re-encoded. ECDSA_SIG_set0 takes ownership of both bignums, and ECDSA_SIG_free releases
    // them.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(rawSignature.constData()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(rawSignature.constData()) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // EVP_DigestVerify hashes the message with SHA-256 itself. A failed encoding, init or verify
    // each yield false, and every buffer is freed before returning.
    const bool ok = derLength > 0 && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der, size_t(derLength), reinterpret_cast<const unsigned char*>(message.constData()),
                                     size_t(message.size())) == 1;
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return ok;
}

class ProfileService : public ::testing::Test {
protected:
    // The emulator listens on a free port. The minted access token authorizes every call the tests
    // make.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(emulator.listen(0)) << emulator.errorString().toStdString();
        token = emulator.mintSession().accessToken;
    }
    VPNProfileCache cache() const {
        return VPNProfileCache(KIVAppLocations{.home = dir.filePath(QStringLiteral("home")),
                                               .applicationSupport = dir.filePath(QStringLiteral("Application Support"))});
    }
    AppSensitiveFileStore fileStore() const {
        return AppSensitiveFileStore(KIVAppLocations{.applicationSupport = dir.filePath(QStringLiteral("Application Support"))});
    }
    KIVKeychainStore keychain() const { return KIVKeychainStore(kKeychainService, backend); }
    WireGuardKeyStore keyStore() const { return WireGuardKeyStore(fileStore(), keychain()); }
    KIVDeviceIdentityStore identityStore() const { return KIVDeviceIdentityStore(fileStore(), keychain()); }
    // Built anew on each call, so a requestTimeout or backend changed earlier in a test takes
    // effect. The name resolver given here returns no address for any name.
    VPNProfileService service() const {
        return VPNProfileService(KIVAPIClient(emulator.baseUrl(), KIVClock::system(), {requestTimeout, {}}),
                                 identityStore(), keyStore(), cache(),
                                 [](const QString&) { return std::optional<QString>(); });
    }

    // Hands back the whole outcome so tests can inspect the error. resolved() instead turns an
    // error into a test failure and returns an empty tunnel, letting the test run on.
    Outcome<PreparedTunnel> resolve(const QString& location, VpnRoutingMode mode, bool force) {
        return runTask(service().resolveProfile(token, location, mode, force));
    }
    PreparedTunnel resolved(const QString& location, VpnRoutingMode mode, bool force) {
        auto result = resolve(location, mode, force);
        // Rethrowing recovers what() for the failure message. Only errors derived from
        // std::exception are reported this way.
        if (result.error) {
            try {
                std::rethrow_exception(result.error);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "resolution failed: " << e.what();
            }
            return {};
        }
        return *result.value;
    }

    // "METHOD /path" of every service request so far, control requests left out.
    QStringList calls() const {
        // Requests under "/__control" are left out, so only service calls remain. Each entry is
        // method and path, without the query.
        QStringList out;
        for (const RecordedRequest& r : emulator.requests()) {
            if (r.path.startsWith("/__control")) continue;
            out.append(QString::fromUtf8(r.method + ' ' + r.path));
        }
        return out;
    }
    QList<RecordedRequest> requestsTo(const char* path) const { return emulator.requestsTo(QByteArray(path)); }
    static QList<std::pair<QString, QString>> query(const RecordedRequest& r) {
        // Values are fully decoded so they compare as plain text. The order of the query is kept,
        // which the tests rely on when they read value(4) as known_version.
        return QUrlQuery(QString::fromUtf8(r.query)).queryItems(QUrl::FullyDecoded);
    }
    static Json body(const RecordedRequest& r) { return Json::parse(r.body.toStdString()); }

    // With times set to 1 the fault covers only the next matching request, after which the
    // emulator answers normally again.
    void replyOnce(const char* method, const char* path, int status, const Json& reply) {
        Fault f;
        f.method = method;
        f.path = path;
        f.status = status;
        f.body = QByteArray::fromStdString(reply.dump());
        f.times = 1;
        emulator.addFault(f);
    }
    // Only the next GET to the path is held back, by delayMs milliseconds. Later requests arrive
    // on time.
    void delayOnce(const char* path, int delayMs) {
        Fault f;
        f.method = "GET";
        f.path = path;
        f.delayMs = delayMs;
        f.times = 1;
        emulator.addFault(f);
    }

    // Gives nullopt when the file cannot be opened, which tests use to assert that nothing was
    // written.
    std::optional<QByteArray> helperFile() const {
        QFile f(cache().helperConfigPath());
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    }
    // Gives -1 on a failed stat, so it never equals an expected mode such as 0600.
    static int modeOf(const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
        return int(st.st_mode & 07777);
    }

    // A valid managed profile as the service would send it, for replies the emulator is told to give.
    static Json profileReply() {
        // bypass_ranges holds an empty entry between two ranges. ReplyHandling expects a count of
        // 2, so empty entries are not counted.
        return {{"version", 5},
                {"device_id", "dev-x"},
                {"protocol", "amneziawg"},
                {"server", "198.51.100.10"},
                {"port", 51820},
                {"server_public_key", "c2VydmVyLWtleQ=="},
                {"assigned_ipv4", "10.66.0.9/32"},
                {"bypass_ranges", Json::array({"1.0.0.0/8", "", "2.0.0.0/8"})},
                {"bypass_domains", Json::array({"ya.ru"})}};
    }

    QTemporaryDir dir;
    ServiceEmulator emulator;
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    QString token;
    std::chrono::milliseconds requestTimeout{12000};
};

TEST_F(ProfileService, FreshInstallRegistersTheDeviceAndWritesTheHelperFile) {
    const PreparedTunnel tunnel = resolved(QStringLiteral(" DE "), VpnRoutingMode::allExceptRu, false);
    // A fresh install runs the entitlement check, the device list, the identity challenge, the
    // registration and then the profile fetch, in that order.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("GET /v1/billing/entitlement"), QStringLiteral("GET /v1/devices"),
                                    QStringLiteral("POST /v1/devices/identity-challenge"),
                                    QStringLiteral("POST /v1/devices/register"), QStringLiteral("GET /v1/vpn/profile")}));

    const auto pair = keyStore().load();
    ASSERT_TRUE(pair);
    // A new key pair starts at epoch 1, and its public key decodes to 32 bytes.
    EXPECT_EQ(pair->keyEpoch, 1);
    EXPECT_EQ(QByteArray::fromBase64(pair->publicKey.toLatin1()).size(), 32);
    const QString deviceId = identityStore().getOrCreateDeviceId();

    const Json challenge = body(requestsTo("/v1/devices/identity-challenge").value(0));
    // The challenge names this installation and asks for the "register" purpose.
    EXPECT_EQ(text(challenge, "installation_id"), deviceId);
    EXPECT_EQ(text(challenge, "purpose"), QStringLiteral("register"));

    // The emulator accepted the proof, so the challenge id was one it had just issued.
    const Json reg = body(requestsTo("/v1/devices/register").value(0));
    // Registration sends the installation id as device_id, the normalized location, the new public
    // key and its epoch. It also sends the identity key, the challenge id and an 86-character
    // signature, which is 64 raw bytes as unpadded base64url.
    EXPECT_EQ(text(reg, "device_id"), deviceId);
    EXPECT_EQ(text(reg, "location"), QStringLiteral("de"));
    EXPECT_EQ(text(reg, "public_key"), pair->publicKey);
    EXPECT_EQ(reg["key_epoch"], 1);
    EXPECT_EQ(text(reg, "identity_key_type"), QStringLiteral("p256_jwk"));
    EXPECT_EQ(text(reg, "identity_public_key"), identityStore().getOrCreateDeviceIdentity().publicKeyJWK());
    EXPECT_FALSE(text(reg, "identity_challenge_id").isEmpty());
    EXPECT_EQ(text(reg, "identity_signature").size(), 86);

    const auto profileQuery = query(requestsTo("/v1/vpn/profile").value(0));
    // The query goes device_id, location, routing_mode, then bypass_region. With no cached record,
    // no known_version follows.
    EXPECT_EQ(profileQuery, (QList<std::pair<QString, QString>>{{QStringLiteral("device_id"), tunnel.device.id},
                                                                 {QStringLiteral("location"), QStringLiteral("de")},
                                                                 {QStringLiteral("routing_mode"), QStringLiteral("all_except_ru")},
                                                                 {QStringLiteral("bypass_region"), QStringLiteral("ru")}}));

    EXPECT_EQ(tunnel.locationId, QStringLiteral("de"));
    EXPECT_EQ(tunnel.routingMode, VpnRoutingMode::allExceptRu);
    EXPECT_EQ(tunnel.bypassRegion, QStringLiteral("ru"));
    EXPECT_EQ(tunnel.profileVersion, 1);
    EXPECT_EQ(tunnel.bypassRangesCount, qint64(kivemu::bypassRegionRanges().size()));
    EXPECT_EQ(tunnel.bypassDomainsCount, 3);
    EXPECT_FALSE(tunnel.rotationRequired);
    EXPECT_EQ(tunnel.device.externalDeviceId, deviceId);
    // The endpoint joins the profile's server and port with ":".
    EXPECT_EQ(tunnel.device.endpoint, QStringLiteral("198.51.100.10:51820"));
    EXPECT_TRUE(tunnel.config.startsWith(QStringLiteral("[Interface]\nPrivateKey = ") + pair->privateKey + u'\n'));
    EXPECT_TRUE(tunnel.config.contains(QStringLiteral("\nEndpoint = 198.51.100.10:51820\n")));

    // The helper file holds helperConfig(config), both files are 0600, and the cached record
    // converts back to the returned tunnel.
    EXPECT_EQ(helperFile(), VPNProfileService::TunnelConfigText::helperConfig(tunnel.config).toUtf8());
    EXPECT_EQ(modeOf(cache().helperConfigPath()), 0600);
    EXPECT_EQ(modeOf(cache().cacheFilePath(QStringLiteral("de"), VpnRoutingMode::allExceptRu)), 0600);
    const auto record = cache().load(QStringLiteral("de"), VpnRoutingMode::allExceptRu);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tunnel(), tunnel);
}

TEST_F(ProfileService, SignsTheChallengeWithTheIdentityKey) {
    // The nonce carries surrounding spaces. The expected payload below uses it exactly as sent, so
    // the service must sign it untrimmed.
    replyOnce("POST", "/v1/devices/identity-challenge", 200,
              {{"id", "chl_fixed"}, {"nonce", " n-0123456789 "}, {"purpose", "register"}});
    replyOnce("POST", "/v1/devices/register", 200,
              {{"device", {{"id", "dev-new"}, {"status", "pending"}, {"external_device_id", "x"}}}});
    replyOnce("GET", "/v1/vpn/profile", 200, profileReply());
    const PreparedTunnel tunnel = resolved(QStringLiteral("nl"), VpnRoutingMode::fullTunnel, false);
    // The registered device is used as returned, eligible or not.
    EXPECT_EQ(tunnel.device.id, QStringLiteral("dev-new"));
    EXPECT_EQ(query(requestsTo("/v1/vpn/profile").value(0)).value(0).second, QStringLiteral("dev-new"));

    const Json reg = body(requestsTo("/v1/devices/register").value(0));
    EXPECT_EQ(text(reg, "identity_challenge_id"), QStringLiteral("chl_fixed"));
    const QString jwk = text(reg, "identity_public_key");
    const QString payload = KIVDeviceIdentity::signaturePayload(
        DeviceIdentityChallenge{QStringLiteral("chl_fixed"), QStringLiteral(" n-0123456789 "), QStringLiteral("register"), {}},
        identityStore().getOrCreateDeviceId(), jwk, keyStore().load()->publicKey);
    const QByteArray signature = QByteArray::fromBase64(text(reg, "identity_signature").toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // The signature verifies against the sent JWK. Appending one byte to the payload makes it
    // fail, so the check is not vacuous.
    EXPECT_TRUE(verifiesWithJwk(jwk, payload.toUtf8(), signature));
    EXPECT_FALSE(verifiesWithJwk(jwk, payload.toUtf8() + "x", signature));
}

TEST_F(ProfileService, IdentityFailuresLeaveOnlyTheBaseMembers) {
    // A failed challenge does not stop registration. The body keeps only its 9 base members, with
    // no identity fields.
    replyOnce("POST", "/v1/devices/identity-challenge", 500, {{"message", "down"}});
    resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false);
    Json reg = body(requestsTo("/v1/devices/register").value(0));
    EXPECT_EQ(reg.size(), 9u) << reg.dump();
    EXPECT_FALSE(reg.contains("identity_signature"));

    // A keychain that refuses to store the new identity key: no challenge is asked for.
    emulator.reset();
    token = emulator.mintSession().accessToken;
    QFile::remove(cache().cacheFilePath(QStringLiteral("fi"), VpnRoutingMode::fullTunnel));
    // Replacing the backend takes effect because service() reads the member on each call. Both
    // adding and updating items then fail, so the identity key cannot be stored and no challenge
    // is requested.
    backend = std::make_shared<InMemoryKeychainBackend>();
    backend->setStatus(InMemoryKeychainBackend::Operation::add, -25299);
    backend->setStatus(InMemoryKeychainBackend::Operation::update, -25300);
    resolved(QStringLiteral("fi"), VpnRoutingMode::fullTunnel, false);
    EXPECT_TRUE(requestsTo("/v1/devices/identity-challenge").isEmpty());
    reg = body(requestsTo("/v1/devices/register").value(0));
    EXPECT_EQ(reg.size(), 9u) << reg.dump();
}

TEST_F(ProfileService, CachedTunnelReturnsWithoutAnyRequest) {
    const PreparedTunnel fetched = resolved(QStringLiteral("de"), VpnRoutingMode::allExceptRu, false);
    // The service's smart profile enumerates its split routes, so its record is never
    // returned from the cache in smart-routing mode: the service is asked each time.
    emulator.clearRequests();
    // The request list starting with the entitlement check shows the cached record was not
    // returned as it stood.
    resolved(QStringLiteral("de"), VpnRoutingMode::allExceptRu, false);
    EXPECT_EQ(calls().value(0), QStringLiteral("GET /v1/billing/entitlement"));

    // A smart-routing record whose AllowedIPs line routes everything is returned at once.
    PreparedTunnel first = fetched;
    first.config.replace(QRegularExpression(QStringLiteral("(?m)^AllowedIPs = .*$")),
                         QStringLiteral("AllowedIPs = 0.0.0.0/0"));
    cache().save(first);
    emulator.clearRequests();
    // Removing the helper file shows that a cache hit still rewrites it.
    QFile::remove(cache().helperConfigPath());

    PreparedTunnel expected = first;
    // The flag is not stored in the cache, so the hit comes back with it false. " DE "-style ids
    // like "DE" reach the same record.
    expected.rotationRequired = false;
    EXPECT_EQ(resolved(QStringLiteral("DE"), VpnRoutingMode::allExceptRu, false), expected);
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(helperFile(), VPNProfileService::TunnelConfigText::helperConfig(first.config).toUtf8());

    // A smart-routing record that still lists split routes goes to the service, which is
    // still told the record's version.
    PreparedTunnel legacy = first;
    legacy.config.replace(QStringLiteral("AllowedIPs = 0.0.0.0/0"),
                          QStringLiteral("AllowedIPs = 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16"));
    cache().save(legacy);
    resolved(QStringLiteral("de"), VpnRoutingMode::allExceptRu, false);
    EXPECT_EQ(calls().value(0), QStringLiteral("GET /v1/billing/entitlement"));
    // value(4) is known_version, and it carries the record's version 1.
    EXPECT_EQ(query(requestsTo("/v1/vpn/profile").value(0)).value(4).second, QStringLiteral("1"));

    // The same record in full-tunnel mode is returned at once.
    legacy.routingMode = VpnRoutingMode::fullTunnel;
    // In full-tunnel mode the record is served from the cache whatever its AllowedIPs lines say.
    legacy.bypassRegion.reset();
    cache().save(legacy);
    emulator.clearRequests();
    EXPECT_EQ(resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false).config, legacy.config);
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ProfileService, ForcedRefreshSendsTheKnownVersion) {
    const PreparedTunnel first = resolved(QStringLiteral("de"), VpnRoutingMode::allExceptRu, false);
    ASSERT_EQ(first.profileVersion, 1);
    emulator.clearRequests();

    // The emulator still holds version 1 and answers "unchanged": the cached text comes back.
    const PreparedTunnel again = resolved(QStringLiteral("de"), VpnRoutingMode::allExceptRu, true);
    // A forced refresh skips the cache. There is no challenge or registration, because the device
    // from the list is chosen again.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("GET /v1/billing/entitlement"), QStringLiteral("GET /v1/devices"),
                                    QStringLiteral("GET /v1/vpn/profile")}));
    EXPECT_EQ(query(requestsTo("/v1/vpn/profile").value(0)).value(4),
              std::make_pair(QStringLiteral("known_version"), QStringLiteral("1")));
    EXPECT_EQ(again.config, first.config);
    EXPECT_EQ(again.profileVersion, 1);
    EXPECT_EQ(again.bypassRangesCount, 0);  // counts come from the reply, which has no lists

    // A record of version 0, or without version, sends none.
    for (std::optional<qint64> version : {std::optional<qint64>(0), std::optional<qint64>()}) {
        PreparedTunnel stored = first;
        stored.profileVersion = version;
        cache().save(stored);
        emulator.clearRequests();
        resolved(QStringLiteral("de"), VpnRoutingMode::allExceptRu, true);
        EXPECT_EQ(query(requestsTo("/v1/vpn/profile").value(0)).size(), 4);
    }

    // An unchanged reply that names no version keeps the cached one.
    PreparedTunnel stored = first;
    stored.profileVersion = 7;
    cache().save(stored);
    replyOnce("GET", "/v1/vpn/profile", 200, {{"unchanged", true}});
    // The reply has no version, so 7 comes from the cached record. The policy version equals
    // defaultRoutingPolicyVersion.
    const PreparedTunnel unchanged = resolved(QStringLiteral("de"), VpnRoutingMode::allExceptRu, true);
    EXPECT_EQ(unchanged.profileVersion, 7);
    EXPECT_EQ(unchanged.config, first.config);
    EXPECT_EQ(unchanged.routingPolicyVersion, VPNProfileService::defaultRoutingPolicyVersion);
}

TEST_F(ProfileService, SubscriptionGate) {
    // With the subscription inactive, resolution stops after the entitlement check. No key pair is
    // generated and no helper file is written.
    emulator.setSubscriptionActive(false);
    auto result = resolve(QStringLiteral("de"), VpnRoutingMode::allExceptRu, false);
    auto error = result.errorAs<VPNProfileError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), VPNProfileError::Case::subscriptionInactive);
    EXPECT_EQ(error->description(), QStringLiteral("Подписка не активна."));
    EXPECT_EQ(calls(), QStringList{QStringLiteral("GET /v1/billing/entitlement")});
    EXPECT_FALSE(keyStore().load());
    EXPECT_FALSE(helperFile());

    // VPN access alone is enough.
    replyOnce("GET", "/v1/billing/entitlement", 200, {{"active", false}, {"vpn_access", true}});
    emulator.setSubscriptionActive(true);
    EXPECT_FALSE(resolve(QStringLiteral("de"), VpnRoutingMode::allExceptRu, false).error);
}

TEST_F(ProfileService, SmartRoutingFallsBackToFullTunnelOnTimeOut) {
    // The 400 ms request timeout is read when service() builds the client. The first profile
    // request is delayed 3000 ms, so it times out and one fallback request follows in full-tunnel
    // mode without bypass_region.
    requestTimeout = std::chrono::milliseconds(400);
    delayOnce("/v1/vpn/profile", 3000);
    const PreparedTunnel tunnel = resolved(QStringLiteral("nl"), VpnRoutingMode::allExceptRu, false);
    const auto profiles = requestsTo("/v1/vpn/profile");
    ASSERT_EQ(profiles.size(), 2);
    EXPECT_EQ(query(profiles[1]), (QList<std::pair<QString, QString>>{
                                      {QStringLiteral("device_id"), tunnel.device.id},
                                      {QStringLiteral("location"), QStringLiteral("nl")},
                                      {QStringLiteral("routing_mode"), QStringLiteral("full_tunnel")}}));
    EXPECT_EQ(tunnel.routingMode, VpnRoutingMode::fullTunnel);
    EXPECT_FALSE(tunnel.bypassRegion);
    // The result is cached only under full tunnel, the mode that was actually fetched.
    EXPECT_TRUE(cache().load(QStringLiteral("nl"), VpnRoutingMode::fullTunnel));
    EXPECT_FALSE(cache().load(QStringLiteral("nl"), VpnRoutingMode::allExceptRu));

    // With a full-tunnel record, a time-out returns it without a second request ...
    emulator.clearRequests();
    delayOnce("/v1/vpn/profile", 3000);
    // A time-out with a full-tunnel record present returns that record, so only the delayed
    // request is made.
    EXPECT_EQ(resolved(QStringLiteral("nl"), VpnRoutingMode::allExceptRu, false), tunnel);
    EXPECT_EQ(requestsTo("/v1/vpn/profile").size(), 1);

    // ... unless a refresh is forced.
    emulator.clearRequests();
    delayOnce("/v1/vpn/profile", 3000);
    // A forced refresh ignores that record and makes the fallback request anyway.
    EXPECT_EQ(resolved(QStringLiteral("nl"), VpnRoutingMode::allExceptRu, true).routingMode, VpnRoutingMode::fullTunnel);
    EXPECT_EQ(requestsTo("/v1/vpn/profile").size(), 2);
}

TEST_F(ProfileService, OtherProfileFailuresAreThrown) {
    // A 503 on the profile is thrown as KIVAPIError, and no second request is made.
    replyOnce("GET", "/v1/vpn/profile", 503, {{"message", "busy"}});
    auto result = resolve(QStringLiteral("de"), VpnRoutingMode::allExceptRu, false);
    auto apiError = result.errorAs<KIVAPIError>();
    ASSERT_TRUE(apiError);
    EXPECT_EQ(apiError->status(), 503);
    EXPECT_EQ(requestsTo("/v1/vpn/profile").size(), 1);

    requestTimeout = std::chrono::milliseconds(400);
    // A time-out in full-tunnel mode has no fallback and surfaces as a time-out error. The count
    // of 2 includes the earlier 503 request, since the requests were not cleared, and no helper
    // file is written.
    delayOnce("/v1/vpn/profile", 3000);
    result = resolve(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false);
    EXPECT_TRUE(result.error && isTimeout(result.error));
    EXPECT_EQ(requestsTo("/v1/vpn/profile").size(), 2);
    EXPECT_FALSE(helperFile());
}

TEST_F(ProfileService, ReplyHandling) {
    // Revoked wins over unchanged; nothing is written.
    replyOnce("GET", "/v1/vpn/profile", 200, {{"revoked", true}, {"unchanged", true}});
    auto error = resolve(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false).errorAs<VPNProfileError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Устройство отключено администратором."));
    EXPECT_FALSE(helperFile());
    EXPECT_FALSE(cache().load(QStringLiteral("de"), VpnRoutingMode::fullTunnel));

    // An unchanged reply with no cached record to reuse gives unchangedProfileWithoutCache.
    replyOnce("GET", "/v1/vpn/profile", 200, {{"unchanged", true}, {"version", 2}});
    error = resolve(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false).errorAs<VPNProfileError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), VPNProfileError::Case::unchangedProfileWithoutCache);

    // Without a server the endpoint cannot be built, and the error names "endpoint".
    Json incomplete = profileReply();
    incomplete.erase("server");
    replyOnce("GET", "/v1/vpn/profile", 200, incomplete);
    error = resolve(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false).errorAs<VPNProfileError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Управляемый VPN-профиль неполный: endpoint."));
    EXPECT_FALSE(helperFile());

    // A full text without "[Peer]" is ignored; no policy version gives the default.
    Json reply = profileReply();
    // Because this text lacks "[Peer]", the tunnel text is built from the structured fields, so
    // the server key appears as PublicKey.
    reply["config"] = "[Interface]\nPrivateKey = x\n";
    reply["rotation_required"] = true;
    replyOnce("GET", "/v1/vpn/profile", 200, reply);
    PreparedTunnel tunnel = resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false);
    EXPECT_TRUE(tunnel.config.contains(QStringLiteral("PublicKey = c2VydmVyLWtleQ==\n")));
    EXPECT_EQ(tunnel.routingPolicyVersion, QStringLiteral("2026.06.22.1"));
    EXPECT_EQ(tunnel.profileVersion, 5);
    // The empty entry of bypass_ranges is skipped, leaving 2 ranges and 1 domain.
    EXPECT_EQ(tunnel.bypassRangesCount, 2);
    EXPECT_EQ(tunnel.bypassDomainsCount, 1);
    EXPECT_TRUE(tunnel.rotationRequired);
    EXPECT_FALSE(tunnel.bypassRegion);
    EXPECT_EQ(tunnel.device.assignedIpv4, QStringLiteral("10.66.0.9/32"));

    // A full text is used as sent; an empty policy version stays empty.
    reply = profileReply();
    // A text with "[Peer]" is used byte for byte, CRLF included, and the helper file gets the same
    // bytes.
    reply["config"] = "[Interface]\r\nPrivateKey = a\r\n[Peer]\r\nEndpoint = 198.51.100.20:443\r\n";
    reply["routing_policy_version"] = "";
    replyOnce("GET", "/v1/vpn/profile", 200, reply);
    // Forced, because the previous call cached a full-tunnel "de" record that would otherwise be
    // returned without a request.
    tunnel = resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, true);
    EXPECT_EQ(tunnel.config, QString::fromStdString(reply["config"].get<std::string>()));
    EXPECT_EQ(tunnel.routingPolicyVersion, QString());
    EXPECT_EQ(helperFile(), QByteArray::fromStdString(reply["config"].get<std::string>()));
}

TEST_F(ProfileService, KeySyncReplacesTheDevice) {
    const PreparedTunnel first = resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false);
    const WireGuardKeyPair newer = WireGuardKeyStore::generateKeyPair(2);
    // Saving a newer pair at epoch 2 leaves the registered device holding a stale key.
    keyStore().save(newer);
    emulator.clearRequests();

    replyOnce("POST", "/v1/vpn/rotate-key", 200,
              {{"device", {{"id", "dev-synced"}, {"status", "active"}, {"public_key", newer.publicKey.toStdString()}}}});
    replyOnce("GET", "/v1/vpn/profile", 200, profileReply());
    const PreparedTunnel tunnel = resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, true);
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("GET /v1/billing/entitlement"), QStringLiteral("GET /v1/devices"),
                                    QStringLiteral("POST /v1/vpn/rotate-key"), QStringLiteral("GET /v1/vpn/profile")}));
    const RecordedRequest sync = requestsTo("/v1/vpn/rotate-key").value(0);
    // The forced resolve posts rotate-key with the idempotency key "native-sync-key-" plus device
    // id, epoch and public key. It then uses the device id the reply returns.
    EXPECT_EQ(sync.header("Idempotency-Key"),
              (QStringLiteral("native-sync-key-") + first.device.id + QStringLiteral("-2-") + newer.publicKey).toUtf8());
    EXPECT_EQ(text(body(sync), "device_id"), first.device.id);
    EXPECT_EQ(body(sync)["key_epoch"], 2);
    EXPECT_EQ(query(requestsTo("/v1/vpn/profile").value(0)).value(0).second, QStringLiteral("dev-synced"));
    EXPECT_EQ(tunnel.device.id, QStringLiteral("dev-synced"));
    EXPECT_TRUE(tunnel.config.contains(QStringLiteral("PrivateKey = ") + newer.privateKey + u'\n'));
}

TEST_F(ProfileService, KeyRotation) {
    // Without a tunnel, rotateKey returns false, sends nothing and creates no key.
    auto none = runTask(service().rotateKey(token, std::nullopt));
    ASSERT_FALSE(none.error);
    EXPECT_FALSE(*none.value);
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_FALSE(keyStore().load());

    const PreparedTunnel first = resolved(QStringLiteral("de"), VpnRoutingMode::allExceptRu, false);
    WireGuardKeyPair stored = *keyStore().load();
    // With the stored epoch raised to 3, rotation must produce epoch 4 and a new key.
    stored.keyEpoch = 3;
    keyStore().save(stored);
    emulator.clearRequests();

    auto rotated = runTask(service().rotateKey(token, first));
    ASSERT_FALSE(rotated.error);
    ASSERT_TRUE(*rotated.value);
    const WireGuardKeyPair now = *keyStore().load();
    EXPECT_EQ(now.keyEpoch, 4);
    EXPECT_NE(now.publicKey, stored.publicKey);
    // Rotation is posted first, and the usual resolution sequence then follows.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("POST /v1/vpn/rotate-key"), QStringLiteral("GET /v1/billing/entitlement"),
                                    QStringLiteral("GET /v1/devices"), QStringLiteral("GET /v1/vpn/profile")}));
    const RecordedRequest rotation = requestsTo("/v1/vpn/rotate-key").value(0);
    EXPECT_EQ(rotation.header("Idempotency-Key"),
              (QStringLiteral("native-rotate-key-") + first.device.id + QStringLiteral("-4-") + now.publicKey).toUtf8());
    EXPECT_EQ(body(rotation)["key_epoch"], 4);
    // The service's version moved on with the key, so the known version 1 gets a new profile.
    EXPECT_EQ(query(requestsTo("/v1/vpn/profile").value(0)).value(4).second, QStringLiteral("1"));
    const PreparedTunnel& tunnel = **rotated.value;
    // The profile version moved on from 1 to 2, and the new private key is in the text and the
    // helper file.
    EXPECT_EQ(tunnel.profileVersion, 2);
    EXPECT_TRUE(tunnel.config.contains(QStringLiteral("PrivateKey = ") + now.privateKey + u'\n'));
    EXPECT_EQ(helperFile(), VPNProfileService::TunnelConfigText::helperConfig(tunnel.config).toUtf8());
}

TEST_F(ProfileService, FailedRotationKeepsTheNewKeyForTheNextSync) {
    const PreparedTunnel first = resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false);
    replyOnce("POST", "/v1/vpn/rotate-key", 500, {{"message", "rotation failed"}});
    auto rotated = runTask(service().rotateKey(token, first));
    auto error = rotated.errorAs<KIVAPIError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 500);
    const WireGuardKeyPair now = *keyStore().load();
    // The rotation failed, but the new key at epoch 2 was already saved, and the error is thrown
    // to the caller.
    EXPECT_EQ(now.keyEpoch, 2);

    // Until a refresh the cached text with the old key is handed out.
    emulator.clearRequests();
    // An unforced full-tunnel resolve still returns the cached text with the old key and sends
    // nothing.
    EXPECT_EQ(resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, false).config, first.config);
    EXPECT_TRUE(calls().isEmpty());

    const PreparedTunnel synced = resolved(QStringLiteral("de"), VpnRoutingMode::fullTunnel, true);
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("GET /v1/billing/entitlement"), QStringLiteral("GET /v1/devices"),
                                    QStringLiteral("POST /v1/vpn/rotate-key"), QStringLiteral("GET /v1/vpn/profile")}));
    // The forced resolve syncs the saved key through rotate-key with the "native-sync-key-"
    // idempotency key rather than rotating again.
    EXPECT_EQ(requestsTo("/v1/vpn/rotate-key").value(0).header("Idempotency-Key"),
              (QStringLiteral("native-sync-key-") + first.device.id + QStringLiteral("-2-") + now.publicKey).toUtf8());
    EXPECT_TRUE(synced.config.contains(QStringLiteral("PrivateKey = ") + now.privateKey + u'\n'));
}

// For every location the emulator lists and both routing modes, the helper file must parse with
// the daemon's own parser. The MTU, the address, the endpoint and the allowed ranges are checked,
// along with the first interface and peer key lines.
TEST_F(ProfileService, EveryLocationYieldsAFileTheDaemonAccepts) {
    auto locations = runTask(KIVAPIClient(emulator.baseUrl()).vpnLocations(token));
    ASSERT_FALSE(locations.error);
    ASSERT_GE(locations.value->size(), 2);
    for (const VpnLocation& location : *locations.value) {
        for (VpnRoutingMode mode : {VpnRoutingMode::allExceptRu, VpnRoutingMode::fullTunnel}) {
            const PreparedTunnel tunnel = resolved(location.id, mode, false);
            const auto file = helperFile();
            ASSERT_TRUE(file) << location.id.toStdString();
            // The lookup callback given to the parser returns no value for any call.
            const auto parsed = kiv::parse_tunnel_text(file->toStdString(), [](const std::string&, const std::string&) {
                return std::optional<std::string>();
            });
            ASSERT_TRUE(parsed.ok()) << location.id.toStdString() << ": " << parsed.error().display();
            const kiv::TunnelConfig& config = parsed.value();
            EXPECT_EQ(config.mtu, "1360");
            EXPECT_EQ(config.addresses, std::vector<std::string>{tunnel.device.assignedIpv4->toStdString()});
            EXPECT_EQ(config.endpoint_text, tunnel.device.endpoint->toStdString());
            EXPECT_EQ(config.allowed_cidrs, mode == VpnRoutingMode::allExceptRu
                                                ? kivemu::outsideBypassRegion()
                                                : std::vector<std::string>{"0.0.0.0/0"});
            ASSERT_FALSE(config.interface_lines.empty());
            // 64 hex characters after "private_key=" make a 32-byte key, and the same holds for
            // "public_key=" on the peer.
            EXPECT_EQ(config.interface_lines.front().size(), std::string("private_key=").size() + 64);
            ASSERT_FALSE(config.peer_lines.empty());
            EXPECT_EQ(config.peer_lines.front().size(), std::string("public_key=").size() + 64);
        }
    }
}

TEST_F(ProfileService, PreparingLeavesTheHelperFileAloneAndNamesResolveOffTheMainThread) {
    emulator.setVpnServerAddress(QStringLiteral("vpn-nl.example.test"));
    // The counters are atomic because the resolver may run on another thread.
    std::atomic<int> resolutions{0};
    std::atomic<int> onMainThread{0};
    QThread* const mainThread = QThread::currentThread();
    const VPNProfileService s(KIVAPIClient(emulator.baseUrl()), identityStore(), keyStore(), cache(),
                              [&](const QString&) {
                                  ++resolutions;
                                  if (QThread::currentThread() == mainThread) ++onMainThread;
                                  return std::optional<QString>(QStringLiteral("198.51.100.20"));
                              });
    // A running connect's file, which a warm-up must not touch.
    const QString conf = cache().helperConfigPath();
    QDir().mkpath(QFileInfo(conf).path());
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("in use\n");
    }

    // prepareProfile caches the tunnel but leaves the existing helper file untouched.
    const auto prepared = runTask(s.prepareProfile(token, QStringLiteral("nl"), VpnRoutingMode::fullTunnel, false));
    ASSERT_TRUE(prepared.ok());
    EXPECT_EQ(helperFile(), QByteArray("in use\n"));
    EXPECT_TRUE(cache().load(QStringLiteral("nl"), VpnRoutingMode::fullTunnel));

    // The connect itself takes the prepared tunnel from the cache and writes the file, with
    // the endpoint's name resolved.
    const auto connecting = runTask(s.resolveProfile(token, QStringLiteral("nl"), VpnRoutingMode::fullTunnel, false));
    ASSERT_TRUE(connecting.ok());
    // The connect returns the same tunnel that the warm-up prepared. The file it writes carries
    // the address the resolver returned, and the resolver was called at least once and never on
    // the main thread.
    EXPECT_EQ(*connecting.value, *prepared.value);
    ASSERT_TRUE(helperFile());
    EXPECT_TRUE(helperFile()->contains("Endpoint = 198.51.100.20:51820"));
    EXPECT_GE(resolutions.load(), 1);
    EXPECT_EQ(onMainThread.load(), 0);
}

}  // namespace
