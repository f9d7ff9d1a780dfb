#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Stored values that must be UTF-8 text.
namespace StoredText {

// The text of `bytes` when they are valid UTF-8 throughout, else nothing.
std::optional<QString> utf8(const QByteArray& bytes);

// The bytes to store for `text`: `data` taken as UTF-8 text and encoded again. Throws
// KIVKeychainError::invalidValue when `data` is not valid UTF-8.
QByteArray utf8RoundTrip(const QByteArray& data);

}  // namespace StoredText
