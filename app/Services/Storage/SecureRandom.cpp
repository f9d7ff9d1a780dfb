/*
 * Draws random bytes from OpenSSL's RAND_bytes and shapes sixteen of them into a version-4 UUID; a
 * generator failure is thrown as the keychain store's internal-component status error.
 */
#include "Services/Storage/SecureRandom.h"

#include "Services/Storage/KIVKeychainStore.h"

#include <QUuid>

#include <openssl/rand.h>

namespace SecureRandom {

QByteArray bytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    // A count of zero skips the generator and returns an empty array.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        throw KIVKeychainError::status(KeychainStatus::internalComponent);
    }
    return out;
}

QString uuidLowercase() {
    QByteArray raw = bytes(16);
    raw[6] = char((uchar(raw[6]) & 0x0F) | 0x40);  // version 4
    raw[8] = char((uchar(raw[8]) & 0x3F) | 0x80);  // RFC 4122 variant
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces).toLower();
}

}  // namespace SecureRandom
