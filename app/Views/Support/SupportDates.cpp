#include "Views/Support/SupportDates.h"

#include "Support/DateParsing.h"
#include "Support/TextHelpers.h"

#include <QLocale>

namespace SupportDateParser {

std::optional<QDateTime> parse(const QString& text) {
    const QString trimmed = KIVText::trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) return std::nullopt;
    // One reader covers both internet forms, with and without fractional seconds.
    if (auto date = parseRfc3339(trimmed)) return date;
    // The fixed local form: the C locale reads digits only, two per field (four for the
    // year); a wall time that the current zone skips is no date.
    const QDateTime local = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!local.isValid()) return std::nullopt;
    return local.toUTC();
}

}  // namespace SupportDateParser

std::optional<QString> kivSupportTime(const QString& dateText) {
    const auto date = SupportDateParser::parse(dateText);
    if (!date) return std::nullopt;
    // Built on every call so a change of the machine's time zone shows at once.
    return QLocale(QStringLiteral("ru_RU")).toString(date->toLocalTime(), QStringLiteral("HH:mm"));
}
