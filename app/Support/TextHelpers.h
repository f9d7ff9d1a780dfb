#pragma once

#include <QString>

// The Unicode text rules the application's records and views share, written once.
namespace KIVText {

// White space or a line break: general category Z*, tab and U+000A to U+000D, U+0085.
bool isWhitespaceOrNewline(QChar c);

// Strips white space and line breaks (as above) from both ends.
QString trimmedWhitespaceAndNewlines(const QString& text);

// Strips spaces and tabs only (general category Zs and U+0009); line breaks stay.
QString trimmedSpacesAndTabs(const QString& text);

// Full Unicode case mapping ("ß" upper-cases to "SS").
QString uppercased(const QString& text);
QString lowercased(const QString& text);

// Number of user-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);

// The first `count` user-perceived characters; a character is never split, so the result
// stays well-formed however many code units its characters take.
QString leadingGraphemes(const QString& text, qsizetype count);

}  // namespace KIVText
