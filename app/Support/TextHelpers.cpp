/*
 * Implements the shared text rules: two character predicates, one end-trimming template that takes
 * either predicate, case mapping through QString, and grapheme counting and truncation through
 * QTextBoundaryFinder.
 */
#include "Support/TextHelpers.h"

#include <QTextBoundaryFinder>

namespace {

bool isSpaceOrTab(QChar c) {
    // Only tab and category Zs count here, so line breaks such as U+000A or U+2028 survive
    // trimmedSpacesAndTabs.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(QChar c) {
    const ushort u = c.unicode();
    // Tab, the U+000A to U+000D breaks and U+0085 are control characters with no Z category, so
    // they are listed by code.
    if (u == 0x09 || (u >= 0x0A && u <= 0x0D) || u == 0x85) return true;
    switch (c.category()) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

// Every character of both sets lies in the basic plane, so surrogate halves never match.
template <class Pred>
QString trimmed(const QString& text, Pred pred) {
    // Both ends move inward, and the second loop stops at begin, so an all-blank text gives an
    // empty result; "  a " gives begin 2, end 3 and "a".
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && pred(text.at(begin))) ++begin;
    while (end > begin && pred(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

namespace KIVText {

// The global qualification picks the anonymous-namespace helper; an unqualified name would find
// this function itself.
bool isWhitespaceOrNewline(QChar c) { return ::isWhitespaceOrNewline(c); }

QString trimmedWhitespaceAndNewlines(const QString& text) {
    return trimmed(text, ::isWhitespaceOrNewline);
}

QString trimmedSpacesAndTabs(const QString& text) { return trimmed(text, isSpaceOrTab); }

QString uppercased(const QString& text) { return text.toUpper(); }

QString lowercased(const QString& text) { return text.toLower(); }

qsizetype graphemeCount(const QString& text) {
    // Returns before any finder is built for an empty text.
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString leadingGraphemes(const QString& text, qsizetype count) {
    if (count <= 0) return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        // A text shorter than `count` clusters is returned whole.
        if (next == -1) return text;
        end = next;
    }
    // `end` is the code-unit position of the count-th boundary.
    return text.left(end);
}

}  // namespace KIVText
