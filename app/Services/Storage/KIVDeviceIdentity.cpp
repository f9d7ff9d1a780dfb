/*
 * Creates, loads and uses a P-256 ECDSA key with OpenSSL. fromRawPrivateKey checks a 32-byte
 * scalar, derives its public point and wraps both in an EVP_PKEY. generateCompactRepresentable
 * draws a scalar, negates it when needed so the point's y is the smaller root, and then goes
 * through fromRawPrivateKey. Each instance holds the EVP key plus the raw private and public
 * bytes. signature turns OpenSSL's DER output into fixed-width r and s.
 */
#include "Services/Storage/KIVDeviceIdentity.h"

#include "Services/Storage/KIVKeychainStore.h"
#include "Support/TextHelpers.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>


namespace {

// Lets unique_ptr call the matching OpenSSL free function; Bn uses BN_clear_free, so scalars are
// wiped when released.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Byte width of a P-256 coordinate, of the private scalar and of each of r and s.
constexpr int kFieldBytes = 32;

const unsigned char* u8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

QByteArray bnBytes(const BIGNUM* n) {
    QByteArray out(kFieldBytes, '\0');
    // Left-pads with zeros to exactly 32 bytes, so values with leading zero bytes keep a fixed
    // width; a value that does not fit yields empty.
    if (BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), kFieldBytes) != kFieldBytes) {
        return {};
    }
    return out;
}

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// d·G as x‖y; empty on failure.
QByteArray publicPointFor(const EC_GROUP* group, const BIGNUM* d, BN_CTX* ctx) {
    Point point(EC_POINT_new(group));
    if (!point || EC_POINT_mul(group, point.get(), d, nullptr, nullptr, ctx) != 1) return {};
    unsigned char encoded[1 + 2 * kFieldBytes];
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded,
                           sizeof encoded, ctx) != sizeof encoded) {
        return {};
    }
    // Drops the leading 0x04 uncompressed-form byte, leaving 64 bytes: x, then y.
    return QByteArray(reinterpret_cast<const char*>(encoded + 1), 2 * kFieldBytes);
}

std::shared_ptr<EVP_PKEY> keyFrom(const BIGNUM* d, const QByteArray& rawPublic) {
    // OpenSSL's public key parameter takes the 65-byte uncompressed encoding, so the prefix byte
    // is put back.
    QByteArray uncompressed = QByteArray(1, '\x04') + rawPublic;
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, uncompressed.constData(),
                                         size_t(uncompressed.size())) != 1) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // Importing as a key pair keeps the private scalar that signing needs, together with the given
    // public point.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

}  // namespace

KIVDeviceIdentity::KIVDeviceIdentity(std::shared_ptr<EVP_PKEY> key, QByteArray rawPrivate,
                                     QByteArray rawPublic)
    : privateKey_(std::move(key)), rawPrivate_(std::move(rawPrivate)), rawPublic_(std::move(rawPublic)) {}

std::optional<KIVDeviceIdentity> KIVDeviceIdentity::fromRawPrivateKey(const QByteArray& raw) {
    if (raw.size() != kFieldBytes) return std::nullopt;
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    BnCtx ctx(BN_CTX_new());
    Bn d(BN_bin2bn(u8(raw), kFieldBytes, nullptr));
    if (!group || !ctx || !d) return std::nullopt;
    // A usable scalar lies in 1..n-1, so zero and anything at or above the group order are
    // refused.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return std::nullopt;
    QByteArray rawPublic = publicPointFor(group.get(), d.get(), ctx.get());
    if (rawPublic.isEmpty()) return std::nullopt;
    auto key = keyFrom(d.get(), rawPublic);
    if (!key) return std::nullopt;
    return KIVDeviceIdentity(std::move(key), raw, rawPublic);
}

KIVDeviceIdentity KIVDeviceIdentity::generateCompactRepresentable() {
    // Nothing predictable may stand in for the key: every failure is the store's error.
    const auto failed = [] { return KIVKeychainError::status(KeychainStatus::internalComponent); };
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    BnCtx ctx(BN_CTX_new());
    // The secret scalar is allocated with BN_secure_new. p is the field prime, needed to compare y
    // with p - y.
    Bn d(BN_secure_new());
    Bn p(BN_new());
    Bn y(BN_new());
    Bn py(BN_new());
    if (!group || !ctx || !d || !p || !y || !py ||
        EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, ctx.get()) != 1) {
        throw failed();
    }
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    for (;;) {
        // BN_priv_rand_range draws from the private DRBG: uniform in [0, n).
        if (BN_priv_rand_range(d.get(), order) != 1) throw failed();
        if (BN_is_zero(d.get())) continue;
        QByteArray rawPublic = publicPointFor(group.get(), d.get(), ctx.get());
        if (rawPublic.isEmpty()) throw failed();
        // y is the second 32 bytes of the raw public point.
        if (!BN_bin2bn(u8(rawPublic) + kFieldBytes, kFieldBytes, y.get()) ||
            BN_sub(py.get(), p.get(), y.get()) != 1) {
            throw failed();
        }
        // -P = (x, p - y) belongs to n - d.
        if (BN_cmp(y.get(), py.get()) > 0 && BN_sub(d.get(), order, d.get()) != 1) throw failed();
        // Rebuilding through fromRawPrivateKey recomputes the public bytes for the final scalar
        // and builds the EVP key.
        auto identity = fromRawPrivateKey(bnBytes(d.get()));
        if (!identity) throw failed();
        return *identity;
    }
}

QByteArray KIVDeviceIdentity::rawPrivateKey() const { return rawPrivate_; }

QByteArray KIVDeviceIdentity::rawPublicKey() const { return rawPublic_; }

QString KIVDeviceIdentity::publicKeyJWK() const {
    // Members in sorted order, no white space.
    return QStringLiteral("{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"%1\",\"y\":\"%2\"}")
        .arg(base64Url(rawPublic_.left(kFieldBytes)), base64Url(rawPublic_.mid(kFieldBytes)));
}

// Signs in two calls. The first only reports the maximum DER length; the second writes the
// signature and sets its actual length, which can be shorter.
std::optional<QByteArray> KIVDeviceIdentity::signature(const QByteArray& message) const {
    MdCtx md(EVP_MD_CTX_new());
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, privateKey_.get()) != 1) {
        return std::nullopt;
    }
    size_t length = 0;
    if (EVP_DigestSign(md.get(), nullptr, &length, u8(message), size_t(message.size())) != 1) {
        return std::nullopt;
    }
    QByteArray der(qsizetype(length), '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &length, u8(message),
                       size_t(message.size())) != 1) {
        return std::nullopt;
    }
    const unsigned char* p = u8(der);
    // Only the bytes the second call wrote are parsed, to take r and s out of the DER sequence.
    Sig sig(d2i_ECDSA_SIG(nullptr, &p, long(length)));
    if (!sig) return std::nullopt;
    // Each half is padded to 32 bytes, so the result is 64 bytes even when r or s has leading
    // zeros.
    QByteArray r = bnBytes(ECDSA_SIG_get0_r(sig.get()));
    QByteArray s = bnBytes(ECDSA_SIG_get0_s(sig.get()));
    if (r.isEmpty() || s.isEmpty()) return std::nullopt;
    return r + s;
}

QString KIVDeviceIdentity::signaturePayload(const DeviceIdentityChallenge& challenge,
                                            const QString& installationId,
                                            const QString& identityPublicKey,
                                            const QString& wireGuardPublicKey) {
    // The first line names the payload format. The line order is fixed, each line is trimmed, and
    // they are joined with newlines, with none at the end.
    const QString lines[] = {
        QStringLiteral("kiv-device-binding-v1"), challenge.id, challenge.nonce, challenge.purpose,
        installationId, identityPublicKey, wireGuardPublicKey,
    };
    QStringList out;
    for (const QString& line : lines) out << KIVText::trimmedWhitespaceAndNewlines(line);
    return out.join(u'\n');
}
