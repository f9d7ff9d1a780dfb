#pragma once

// The counting rules the builder and the chat item share: lines and user-perceived
// characters. Private to the support chat.

#include <QString>
#include <QStringList>

namespace SupportChatText {

// U+000A to U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(QChar c);

// The pieces between line breaks, empty ones included (CR LF gives an empty piece).
QStringList lines(const QString& text);
qsizetype lineCount(const QString& text);

// Whether the text has at least `count` grapheme clusters.
bool hasAtLeastCharacters(const QString& text, qsizetype count);

// The first `count` grapheme clusters, or the whole text when it has no more.
QString firstCharacters(const QString& text, qsizetype count);

// A body that a bubble shows shortened until expanded: 361 characters or more, or more
// than 8 lines.
bool isLongBody(const QString& body);

}  // namespace SupportChatText
