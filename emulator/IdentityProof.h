#pragma once

// The device-binding proof a registration carries: an ECDSA P-256 / SHA-256 signature,
// raw r||s in unpadded Base64URL, over seven lines, made with the key the registration
// names as a JSON Web Key.

#include <QByteArray>
#include <QString>

namespace kivemu {

// The seven lines, each trimmed, joined by line feeds, no final line feed.
QByteArray deviceBindingPayload(const QString& challengeId, const QString& nonce,
                                const QString& purpose, const QString& installationId,
                                const QString& identityPublicKey,
                                const QString& wireGuardPublicKey);

// Empty when `signature` (unpadded Base64URL of r||s) is a valid signature of `payload`
// by the P-256 key of `jwkText` ({"crv":"P-256","kty":"EC","x":…,"y":…}); otherwise why not.
QString deviceBindingRefusal(const QByteArray& jwkText, const QByteArray& payload,
                             const QByteArray& signature);

}  // namespace kivemu
