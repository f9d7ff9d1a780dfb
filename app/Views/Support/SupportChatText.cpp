/*
 * Counts lines and grapheme clusters for the bubble text rules. Lines come from a scan of UTF-16
 * code units for break characters. Character limits come from walking grapheme boundaries with
 * QTextBoundaryFinder, stopping as soon as the wanted count is reached.
 */
#include "Views/Support/SupportChatText.h"

#include <QTextBoundaryFinder>

namespace {

// End of the first `count` grapheme clusters, or -1 when the text has fewer.
qsizetype endOfCharacters(const QString& text, qsizetype count) {
    // A zero or negative count ends at offset 0, so firstCharacters returns an empty string and
    // hasAtLeastCharacters holds.
    if (count <= 0) return 0;
    // Every cluster takes one code unit at least.
    if (text.size() < count) return -1;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    // The finder starts at 0, so each next boundary closes one cluster. For "e" plus a combining
    // accent followed by "a", the boundaries are 2 and 3, so a count of 1 ends at 2.
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary()) {
        if (++seen == count) return pos;
    }
    return -1;
}

}  // namespace

namespace SupportChatText {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList lines(const QString& text) {
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The piece after the last break is always added, so "a\r\n" gives "a", "" and "", which
    // agrees with lineCount's 3.
    pieces.append(text.mid(start));
    return pieces;
}

qsizetype lineCount(const QString& text) {
    qsizetype breaks = 0;
    for (QChar c : text) breaks += isLineBreak(c) ? 1 : 0;
    return breaks + 1;
}

bool hasAtLeastCharacters(const QString& text, qsizetype count) {
    return endOfCharacters(text, count) != -1;
}

QString firstCharacters(const QString& text, qsizetype count) {
    const qsizetype end = endOfCharacters(text, count);
    return end == -1 ? text : text.left(end);
}

bool isLongBody(const QString& body) {
    // Nine lines (eight breaks) make a body long, and so do 361 clusters; 360 clusters on 8 lines
    // do not.
    return lineCount(body) > 8 || hasAtLeastCharacters(body, 361);
}

}  // namespace SupportChatText
