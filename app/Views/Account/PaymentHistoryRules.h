#pragma once

#include "Models/BillingRecords.h"
#include "Views/Kit/KIVStatusBadge.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// What a row of the payment history shows of one payment. Money and dates are written for
// "ru_RU"; dates in the current time zone.
namespace PaymentHistory {

struct Status {
    QString text;
    KIVStatusBadge::Tone tone = KIVStatusBadge::Tone::neutral;
    QString iconName;
    bool operator==(const Status&) const = default;
};

// The badge and icon for the service's status word (compared lower-cased, untrimmed); an
// unknown word is shown as received, an empty one as "Статус".
Status status(const QString& status);

// The amount in the currency's ru_RU form, without fraction digits for whole units; when the
// code cannot be formatted, the whole units and the code as received.
QString amountText(qint64 amountMinor, const QString& currency);

// "<plan id with blanks for underscores> · <provider>", with "Подписка" and "платеж" for
// what is missing.
QString planLine(const std::optional<QString>& planId, const QString& provider);

// The payment's date as a medium date and a short time; "Дата" when the chosen text (paidAt
// when present, else createdAt) does not read.
QString dateText(const std::optional<QString>& paidAt, const QString& createdAt);

// The receipt's address, only when it is an absolute http or https URL with a host: the
// link is the service's text, and anything else (a file, a script, another program's
// scheme) must not be handed to the system. Parsed as received, untrimmed.
std::optional<QUrl> receiptURL(const std::optional<QString>& receiptUrl);

// An internet date-time (with or without fractional seconds, "Z" or an offset) after
// trimming; nothing for anything else.
std::optional<QDateTime> flexibleISO8601Date(const QString& text);

// The date of `text` as ru_RU writes a medium date and a short time in the current zone.
std::optional<QString> shortDateTime(const QString& text);

}  // namespace PaymentHistory
