/*
 * Pulls the message out of a failed reply's body: the JSON "message" string when there is one,
 * else the whole body read as strict UTF-8.
 */
#include "Services/APIClient/APIReplies.h"

#include <QStringDecoder>

namespace APIReplies {

QString errorMessage(const QByteArray& body) {
    try {
        const Json json = jsoncodec::parse(body);
        if (json.is_object()) {
            const auto it = json.find("message");
            if (it != json.end() && it->is_string()) {
                const auto& s = it->get_ref<const std::string&>();
                return QString::fromUtf8(s.data(), qsizetype(s.size()));
            }
        }
    } catch (const std::exception&) {
        // Not JSON: the body's text is the message.
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    // A body that is not valid UTF-8 yields the fixed text instead of replacement characters.
    if (decoder.hasError()) return QStringLiteral("HTTP request failed");
    return text;
}

}  // namespace APIReplies
