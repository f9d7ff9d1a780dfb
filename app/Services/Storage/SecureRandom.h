#pragma once

#include <QByteArray>
#include <QString>

// Random values from the system's secure generator, through OpenSSL.
namespace SecureRandom {

// `count` random bytes. Aborts the program if the generator fails: a predictable value
// in place of a key or an id would be worse than stopping.
QByteArray bytes(int count);

// A new random (version 4) UUID in its canonical 36-character lower-case form.
QString uuidLowercase();

}  // namespace SecureRandom
