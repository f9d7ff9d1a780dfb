#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The texts the support actions make from what the user and the helper hand them: the
// subject taken from a message, and the helper's diagnostics report as an attachment with
// its secrets redacted and its length bounded. Lengths count user-perceived characters, and
// a cut never splits one.
namespace KIVSupportText {

inline constexpr qsizetype subjectLength = 42;
inline constexpr qsizetype attachmentLength = 2800;
inline constexpr qsizetype reportSampleLength = 900;

// Appended to a text that was cut.
QString truncationSuffix();
// What the attachment says instead of the report when the redaction could not run: the
// report is never sent unredacted.
QString redactionFailedText();

// A subject from the (trimmed) body: line feeds become blanks, at most 42 characters.
QString subjectFromBody(const QString& body);

// The three patterns, in the order they are applied: key words followed by a value, bearer
// tokens, long Base64 runs.
const QStringList& redactionPatterns();

// Every match of each pattern, in order, replaced by "[redacted]". Nothing when a pattern
// does not compile or the text is no well-formed UTF-16 (the matcher would skip it and leave
// the secrets in place).
std::optional<QString> redacted(const QString& text, const QStringList& patterns = redactionPatterns());

// The text when it has at most `length` characters, else its first `length` characters and
// the truncation suffix.
QString truncated(const QString& text, qsizetype length);

// The attachment made of the helper's report: redacted (or the fixed failure text), then
// bounded to 2800 characters.
QString attachment(const QString& helperReport, const QStringList& patterns = redactionPatterns());

}  // namespace KIVSupportText
