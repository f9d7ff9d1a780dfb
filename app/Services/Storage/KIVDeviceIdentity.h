#pragma once

#include "Models/VpnRecords.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

// The installation's device identity: a P-256 ECDSA signing key. Its public half travels
// as a compact JSON Web Key; it signs the service's device-binding challenges.
class KIVDeviceIdentity {
public:
    // The key of a 32-byte raw private scalar (big-endian, 1 <= d < n); nothing otherwise.
    static std::optional<KIVDeviceIdentity> fromRawPrivateKey(const QByteArray& raw);

    // A new key whose public point's y is the smaller of y and p - y (compact representable).
    // Throws KIVKeychainError::status(KeychainStatus::internalComponent) when the random
    // source or the curve arithmetic fails.
    static KIVDeviceIdentity generateCompactRepresentable();

    // The 32-byte private scalar, big-endian. A secret.
    QByteArray rawPrivateKey() const;

    // x then y, 32 bytes each, big-endian, without the point prefix byte.
    QByteArray rawPublicKey() const;

    // {"crv":"P-256","kty":"EC","x":…,"y":…} with unpadded Base64URL coordinates.
    QString publicKeyJWK() const;

    // ECDSA over SHA-256 of `message`, as the 64-byte raw form r then s; nothing on failure.
    std::optional<QByteArray> signature(const QByteArray& message) const;

    // The seven trimmed lines that a device-binding signature covers.
    static QString signaturePayload(const DeviceIdentityChallenge& challenge,
                                    const QString& installationId,
                                    const QString& identityPublicKey,
                                    const QString& wireGuardPublicKey);

private:
    KIVDeviceIdentity(std::shared_ptr<EVP_PKEY> key, QByteArray rawPrivate, QByteArray rawPublic);

    std::shared_ptr<EVP_PKEY> privateKey_;
    QByteArray rawPrivate_;
    QByteArray rawPublic_;
};
