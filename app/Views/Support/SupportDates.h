#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Dates of the support chat. The service sends RFC 3339 texts; older tickets carry
// "yyyy-MM-dd HH:mm:ss" in the machine's own time zone.
namespace SupportDateParser {

// The text trimmed of white space and line breaks, read as an RFC 3339 date-time (with or
// without fractional seconds, "Z" or a ±hh:mm offset), else as "yyyy-MM-dd HH:mm:ss" in
// the current time zone. Nothing for a blank or any other text. The result is in UTC.
std::optional<QDateTime> parse(const QString& text);

}  // namespace SupportDateParser

// The time of day of a chat date text, "HH:mm" as written in "ru_RU" in the current time
// zone; nothing when the text does not parse.
std::optional<QString> kivSupportTime(const QString& dateText);
