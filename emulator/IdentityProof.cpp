/*
 * Checks the device-binding proof: an ECDSA P-256 signature over a fixed seven-line payload.
 * deviceBindingPayload builds those bytes. deviceBindingRefusal parses the JSON Web Key, decodes
 * and checks its coordinates and the signature, rebuilds the OpenSSL key, converts r||s to DER and
 * verifies with SHA-256. Each step that fails returns its own reason text, and an empty string
 * means the proof holds. OpenSSL objects are held in unique_ptr aliases whose deleters call the
 * matching free function.
 */
#include "IdentityProof.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace kivemu {

namespace {

// Binds an OpenSSL free function as a type parameter so each handle alias frees with the right
// call.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// OPENSSL_free is a macro, so a real function is needed to use it as a template argument.
void freeOpenSslBytes(unsigned char* p) {
    OPENSSL_free(p);
}
using OsslBytes = std::unique_ptr<unsigned char, Deleter<unsigned char, freeOpenSslBytes>>;

// Unpadded Base64URL of exactly `bytes` bytes; empty when the text is anything else.
QByteArray decodeBase64Url(const QByteArray& text, int bytes) {
    // Unpadded length in characters: 32 bytes give (256 + 5) / 6 = 43, and 64 bytes give 86.
    const int expectedLength = (bytes * 8 + 5) / 6;
    if (text.size() != expectedLength)
        return {};
    // Only the URL-safe alphabet is allowed, so '=' padding and the standard '+' and '/' are
    // refused before decoding.
    for (const char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!alphabet)
            return {};
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // The length check stops a string of the right length from decoding to the wrong number of
    // bytes.
    if (!decoded || decoded.decoded.size() != bytes)
        return {};
    return decoded.decoded;
}

// The P-256 public key of x||y; null when the point is not on the curve.
Pkey publicKeyOf(const QByteArray& x, const QByteArray& y) {
    // The 0x04 prefix marks the uncompressed SEC1 point form: 1 + 32 + 32 = 65 bytes.
    const QByteArray point = QByteArray(1, '\x04') + x + y;
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                         size_t(point.size())) != 1) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    Pkey key(raw);
    // Building from data does not prove the point lies on the curve; the public check does.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return key;
}

// r||s as the DER form the verifier takes; empty on failure.
QByteArray derSignature(const QByteArray& raw) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    Sig sig(ECDSA_SIG_new());
    // Needs 64 bytes, which the caller ensures: bytes 0 to 31 become r and 32 to 63 become s.
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are freed here only
    // on failure.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    unsigned char* der = nullptr;
    // i2d allocates the DER buffer, which the OsslBytes handle frees once it has been copied.
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    OsslBytes owned(der);
    if (length <= 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(der), length);
}

}  // namespace

QByteArray deviceBindingPayload(const QString& challengeId, const QString& nonce,
                                const QString& purpose, const QString& installationId,
                                const QString& identityPublicKey,
                                const QString& wireGuardPublicKey) {
    // A version line followed by the six values makes seven lines.
    QStringList lines{QStringLiteral("kiv-device-binding-v1")};
    for (const QString* value : {&challengeId, &nonce, &purpose, &installationId,
                                 &identityPublicKey, &wireGuardPublicKey}) {
        // Each value is trimmed, so stray spaces or line breaks at its ends do not change the
        // signed bytes.
        lines << value->trimmed();
    }
    return lines.join(u'\n').toUtf8();
}

QString deviceBindingRefusal(const QByteArray& jwkText, const QByteArray& payload,
                             const QByteArray& signature) {
    using Json = nlohmann::json;
    // Exceptions are off, so bad JSON becomes a discarded value instead of throwing.
    const Json jwk = Json::parse(jwkText.constBegin(), jwkText.constEnd(), nullptr, false);
    if (jwk.is_discarded() || !jwk.is_object())
        return QStringLiteral("identity_public_key is not a JSON Web Key");
    // A member that is missing or not a string reads as empty, which fails the comparisons below.
    const auto member = [&](const char* name) {
        return jwk.contains(name) && jwk[name].is_string()
                   ? QByteArray::fromStdString(jwk[name].get<std::string>())
                   : QByteArray();
    };
    if (member("kty") != "EC" || member("crv") != "P-256") {
        return QStringLiteral("identity_public_key is not a P-256 key");
    }
    const QByteArray x = decodeBase64Url(member("x"), 32);
    const QByteArray y = decodeBase64Url(member("y"), 32);
    if (x.isEmpty() || y.isEmpty())
        return QStringLiteral("identity_public_key has malformed coordinates");
    const Pkey key = publicKeyOf(x, y);
    if (!key)
        return QStringLiteral("identity_public_key is not a point of P-256");

    // The signature must be exactly 86 characters decoding to 64 bytes, the raw r||s form.
    const QByteArray raw = decodeBase64Url(signature, 64);
    if (raw.isEmpty())
        return QStringLiteral("identity_signature is not 64 bytes in unpadded Base64URL");
    const QByteArray der = derSignature(raw);
    MdCtx md(EVP_MD_CTX_new());
    // Verification hashes the payload with SHA-256 inside OpenSSL and checks the DER signature
    // against it; an empty DER from a failed conversion counts as a failed check.
    const bool verified =
        !der.isEmpty() && md &&
        EVP_DigestVerifyInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key.get(),
                                nullptr) == 1 &&
        EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(der.constData()),
                         size_t(der.size()),
                         reinterpret_cast<const unsigned char*>(payload.constData()),
                         size_t(payload.size())) == 1;
    return verified ? QString() : QStringLiteral("identity_signature does not verify");
}

}  // namespace kivemu
