/*
 * Checks that stored bytes are UTF-8 text, using a stateless decoder whose error flag turns any
 * invalid sequence into no text.
 */
#include "Services/Storage/StoredText.h"

#include "Services/Storage/KIVKeychainStore.h"

#include <QStringDecoder>

namespace StoredText {

std::optional<QString> utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QByteArray utf8RoundTrip(const QByteArray& data) {
    auto text = utf8(data);
    // Invalid input is refused rather than stored with replacement characters.
    if (!text) throw KIVKeychainError::invalidValue();
    return text->toUtf8();
}

}  // namespace StoredText
