/*
 * Holds one freshly generated P-256 key per instance and offers it in the two forms the tests
 * need: the public point as a JSON Web Key text with x and y coordinates, and signatures as 64 raw
 * bytes, r then s, in unpadded Base64URL. OpenSSL signs in DER, so sign unpacks that into the
 * fixed-width form. Every failing OpenSSL step throws std::runtime_error.
 */
#pragma once

// A P-256 signing key for the tests, made and used with OpenSSL directly (independent of
// the emulator's verifier): its public half as a compact JSON Web Key, and raw r||s
// signatures in unpadded Base64URL.

#include <QByteArray>
#include <QString>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace emutest {

class TestIdentityKey {
public:
    // The key sits in a shared_ptr with EVP_PKEY_free as deleter, so copies of the object share
    // and sign with the same key.
    TestIdentityKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free) {
        if (!key_)
            throw std::runtime_error("P-256 key generation failed");
    }

    QString jwk() const {
        // An uncompressed P-256 point is 65 bytes: the 0x04 marker, a 32-byte x and a 32-byte y,
        // hence offsets 1 and 33 below.
        unsigned char point[65];
        size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                            sizeof point, &length) != 1 ||
            length != 65 || point[0] != 0x04) {
            throw std::runtime_error("no uncompressed public point");
        }
        const auto coordinate = [&](int offset) {
            return QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(point + offset), 32)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        // A fixed member order with no white space gives the same text for the same key each time;
        // that exact text is part of what the tests sign.
        return QStringLiteral(R"({"crv":"P-256","kty":"EC","x":"%1","y":"%2"})")
            .arg(coordinate(1), coordinate(33));
    }

    QByteArray sign(const QByteArray& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
        // Two-pass signing: the call with no output buffer reports the largest DER size, and the
        // second call writes the signature and lowers length to its real size.
        size_t length = 0;
        if (EVP_DigestSignInit_ex(md.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(),
                                  nullptr) != 1 ||
            EVP_DigestSign(md.get(), nullptr, &length,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           size_t(message.size())) != 1) {
            throw std::runtime_error("signing failed");
        }
        QByteArray der(qsizetype(length), '\0');
        if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           size_t(message.size())) != 1) {
            throw std::runtime_error("signing failed");
        }
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
            d2i_ECDSA_SIG(nullptr, &p, long(length)), ECDSA_SIG_free);
        // r and s are left-padded to 32 bytes each, since either can be a shorter number; any size
        // other than 32 counts as malformed.
        QByteArray raw(64, '\0');
        if (!sig ||
            BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()),
                         32) != 32 ||
            BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()),
                         reinterpret_cast<unsigned char*>(raw.data()) + 32, 32) != 32) {
            throw std::runtime_error("malformed signature");
        }
        return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    }

private:
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace emutest
