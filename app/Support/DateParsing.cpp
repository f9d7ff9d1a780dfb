/*
 * Parses an RFC 3339 timestamp with one anchored regular expression, builds the date and time from
 * its groups, rejects impossible values, and shifts the result by the written offset to UTC.
 */
#include "Support/DateParsing.h"

#include <QRegularExpression>
#include <QTimeZone>

std::optional<QDateTime> parseRfc3339(const QString& text) {
    // \A and \z: "$" would also match before a final line feed.
    static const QRegularExpression pattern(QStringLiteral(
        R"(\A(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))\z)"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;

    const QDate date(m.capturedView(1).toInt(), m.capturedView(2).toInt(),
                     m.capturedView(3).toInt());
    int msec = 0;
    // Pads or cuts the fraction to three digits, so ".5" gives 500 ms and ".123456" gives 123 ms.
    if (m.hasCaptured(7)) {
        // Only the first three digits matter at millisecond precision.
        const QString digits = (m.captured(7) + QStringLiteral("00")).left(3);
        msec = digits.toInt();
    }
    const QTime time(m.capturedView(4).toInt(), m.capturedView(5).toInt(),
                     m.capturedView(6).toInt(), msec);
    // An impossible date such as 02-30, or a second of 60, ends here with nothing.
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    int offsetSeconds = 0;
    // Group 8 is the "Z"; without it the sign and offset groups are set, so "+03:00" gives 10800
    // seconds.
    if (!m.hasCaptured(8)) {
        const int hours = m.capturedView(10).toInt();
        const int minutes = m.capturedView(11).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (m.capturedView(9) == QLatin1String("-")) offsetSeconds = -offsetSeconds;
    }
    // Reads the wall time as UTC and then subtracts the offset, so 12:00+03:00 becomes 09:00Z.
    QDateTime local(date, time, Qt::UTC);
    return local.addSecs(-offsetSeconds);
}
