#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// RFC 3339 internet date-time: date, "T", time with optional fractional seconds, and a zone
// ("Z" or a ±hh:mm offset). Anything else, a blank for "T" or a bare date included, is
// rejected. The result is in UTC, to the millisecond.
std::optional<QDateTime> parseRfc3339(const QString& text);
