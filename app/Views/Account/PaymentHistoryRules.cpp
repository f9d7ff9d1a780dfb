/*
 * Turns the raw fields of one billing payment into the texts of a payment-history row: the status
 * badge, the amount, the plan line, the date and a usable receipt link. Each function stands alone
 * and reads nothing but its arguments, except the date path, which also reads the machine's
 * current time zone. dateText calls shortDateTime, which parses through flexibleISO8601Date and
 * then formats with ICU for ru_RU. receiptURL is the filter a receipt link must pass before
 * anything hands it to the system.
 */
#include "Views/Account/PaymentHistoryRules.h"

#include "Services/Storage/BillingService.h"
#include "Support/DateParsing.h"
#include "Support/TextHelpers.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

using Tone = KIVStatusBadge::Tone;

namespace PaymentHistory {

// The match is exact against the lower-cased word, so a value with blanks around it, such as "
// paid", misses every list and is shown as received.
Status status(const QString& status) {
    const QString word = KIVText::lowercased(status);
    const auto is = [&word](std::initializer_list<const char*> words) {
        for (const char* w : words) {
            if (word == QLatin1String(w)) return true;
        }
        return false;
    };
    const QString card = QStringLiteral("creditcard.fill");
    if (is({"paid", "succeeded", "success", "completed", "manual"})) return {QStringLiteral("Оплачено"), Tone::good, card};
    if (is({"pending", "open"})) return {QStringLiteral("Ожидает"), Tone::neutral, card};
    if (is({"refunded"})) {
        return {QStringLiteral("Возврат"), Tone::warning, QStringLiteral("arrow.uturn.backward.circle.fill")};
    }
    if (is({"failed", "declined"})) {
        return {QStringLiteral("Ошибка"), Tone::warning, QStringLiteral("exclamationmark.triangle.fill")};
    }
    // An unknown word is shown in its original case, not lower-cased: "Chargeback" stays
    // "Chargeback".
    if (!status.isEmpty()) return {status, Tone::neutral, card};
    return {QStringLiteral("Статус"), Tone::neutral, card};
}

QString amountText(qint64 amountMinor, const QString& currency) {
    if (auto money = BillingService::formattedMoney(amountMinor, currency)) return *money;
    // The fallback divides by 100 for every currency and truncates toward zero. For example, 12345
    // with "XYZ" gives 123.45, which becomes "123 XYZ", and -150 gives -1.5, which becomes "-1
    // XYZ".
    const double value = double(amountMinor) / 100.0;
    return QString::number(qint64(std::trunc(value))) + u' ' + currency;
}

QString planLine(const std::optional<QString>& planId, const QString& provider) {
    // The copy is needed because replace works in place and planId is const. Only underscores
    // change, so "pro_yearly" becomes "pro yearly". A present but empty planId gives an empty
    // plan, not "Подписка".
    QString plan = planId ? QString(*planId).replace(u'_', u' ') : QStringLiteral("Подписка");
    return plan + QStringLiteral(" \u00B7 ") + (provider.isEmpty() ? QStringLiteral("платеж") : provider);
}

QString dateText(const std::optional<QString>& paidAt, const QString& createdAt) {
    // A present paidAt that does not read is not replaced by createdAt.
    return shortDateTime(paidAt ? *paidAt : createdAt).value_or(QStringLiteral("Дата"));
}

std::optional<QUrl> receiptURL(const std::optional<QString>& receiptUrl) {
    // Trimming is used only for the blank test. The URL itself is built from the untrimmed text,
    // so any blanks around it are left to QUrl's strict parse.
    if (!receiptUrl || KIVText::trimmedWhitespaceAndNewlines(*receiptUrl).isEmpty()) return std::nullopt;
    const QUrl url(*receiptUrl, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme();  // QUrl keeps schemes lower-case
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<QDateTime> flexibleISO8601Date(const QString& text) {
    const QString trimmed = KIVText::trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) return std::nullopt;
    // One reader takes both internet forms, with and without fractional seconds.
    return parseRfc3339(trimmed);
}

std::optional<QString> shortDateTime(const QString& text) {
    const auto date = flexibleISO8601Date(text);
    if (!date) return std::nullopt;
    // Qt decides the current zone (as everywhere else in the application); ICU writes the
    // local wall time, which therefore goes to it as a time in GMT. Made on every call, so
    // a change of the machine's zone shows at once.
    const QDateTime local = date->toLocalTime();
    // For example, 12:00Z in a +03:00 zone: the offset of 10800 s adds 10,800,000 ms. ICU,
    // formatting in GMT, then prints 15:00, which is the local wall time.
    const UDate wallTime = UDate(local.toMSecsSinceEpoch()) + UDate(local.offsetFromUtc()) * 1000.0;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale("ru_RU")));
    // createDateTimeInstance can return null, and that case gives no text rather than a crash.
    if (!format) return std::nullopt;
    format->setTimeZone(*icu::TimeZone::getGMT());
    icu::UnicodeString out;
    format->format(wallTime, out);
    if (out.isEmpty()) return std::nullopt;
    // UnicodeString holds UTF-16 like QChar, so its buffer is copied directly with its own length.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace PaymentHistory
