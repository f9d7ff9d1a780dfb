/*
 * Redaction runs before truncation, so a secret lying across the 2800-character limit is still
 * matched whole and replaced before the cut. Each pattern is compiled anew on every call to
 * redacted, and a pattern that fails to compile stops the whole pass instead of being skipped.
 */
#include "Stores/KIVSupportText.h"

#include "Support/TextHelpers.h"

#include <QRegularExpression>

namespace KIVSupportText {

QString truncationSuffix() { return QStringLiteral("\n...[truncated]"); }

QString redactionFailedText() { return QStringLiteral("redaction failed"); }

QString subjectFromBody(const QString& body) {
    QString subject = body;
    subject.replace(u'\n', u' ');
    return KIVText::leadingGraphemes(subject, subjectLength);
}

const QStringList& redactionPatterns() {
    static const QStringList patterns = {
        QStringLiteral(R"((?i)(privatekey|private_key|token|authorization|password)\s*[:=]\s*[^\s]+)"),
        QStringLiteral(R"((?i)(bearer)\s+[a-z0-9._~+/=-]+)"),
        QStringLiteral(R"([A-Za-z0-9+/]{40,}={0,2})"),
    };
    return patterns;
}

std::optional<QString> redacted(const QString& text, const QStringList& patterns) {
    if (!text.isValidUtf16()) return std::nullopt;
    QString out = text;
    for (const QString& pattern : patterns) {
        // White space in the Unicode sense, as the report may carry any of it.
        const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
        if (!expression.isValid()) return std::nullopt;
        out.replace(expression, QStringLiteral("[redacted]"));
    }
    return out;
}

QString truncated(const QString& text, qsizetype length) {
    const QString head = KIVText::leadingGraphemes(text, length);
    // Equal sizes mean no character was dropped, so the text comes back as is, with no suffix; a
    // 10-character text with length 42 is returned unchanged.
    if (head.size() == text.size()) return text;
    return head + truncationSuffix();
}

QString attachment(const QString& helperReport, const QStringList& patterns) {
    const std::optional<QString> clean = redacted(helperReport, patterns);
    return truncated(clean ? *clean : redactionFailedText(), attachmentLength);
}

}  // namespace KIVSupportText
