#pragma once

#include <QByteArray>
#include <QString>

// Random values from the system's secure generator, through OpenSSL.
namespace SecureRandom {

// `count` random bytes. When the generator fails nothing predictable takes their place:
// throws KIVKeychainError::status(KeychainStatus::internalComponent), the stores' error.
QByteArray bytes(int count);

// A new random (version 4) UUID in its canonical 36-character lower-case form. Throws as
// bytes() does.
QString uuidLowercase();

}  // namespace SecureRandom
