// The payment rows: status table, amounts in the ru_RU currency form (checked against ICU's
// own number formatter), the plan line, dates in the current zone (checked against ICU's C
// date formatter), the receipt-link table and the rows' model with its URL opener.
#include "AccountFixtures.h"
#include "ScopedTimeZone.h"

#include "Views/Account/PaymentHistoryModel.h"
#include "Views/Account/PaymentHistoryRules.h"

#include <QSignalSpy>

#include <unicode/numberformatter.h>
#include <unicode/ucurr.h>
#include <unicode/udat.h>

#include <gtest/gtest.h>

namespace {

using Tone = KIVStatusBadge::Tone;
using namespace accounttest;

// ICU and Qt both hold UTF-16, so the code units carry over one for one and the QString gets its
// own copy of the buffer's text.
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// ICU's number formatter for the same amount: the currency's own minimum of fraction
// digits, at most 0 for whole units and 2 otherwise.
QString icuMoney(qint64 amountMinor, const char16_t* code) {
    using namespace icu::number;
    // One status runs through every ICU call below; ICU calls do nothing once it holds a failure,
    // so any failure shows up at the single check after formatting.
    UErrorCode status = U_ZERO_ERROR;
    // This is the currency's own count of fraction digits, for example 2 for RUB and 0 for JPY.
    const int defaultDigits = ucurr_getDefaultFractionDigits(code, &status);
    // For 19900 the range is 0..0, so the amount prints as whole units. For RUB 150 it is
    // min(2,2)..2, giving 1,50. For JPY 150 it is min(0,2)..2, which keeps up to two digits.
    const int maxDigits = amountMinor % 100 == 0 ? 0 : 2;
    const auto formatter = NumberFormatter::withLocale("ru_RU")
                               .unit(icu::CurrencyUnit(code, status))
                               .precision(Precision::minMaxFraction(std::min(defaultDigits, maxDigits), maxDigits));
    // Every code is divided by 100, JPY included, so minor units always count as hundredths here.
    const auto text = formatter.formatDouble(double(amountMinor) / 100.0, status).toString(status);
    // A value-returning helper cannot use ASSERT, so a failure marks the test and the returned
    // text then fails the comparison as well.
    EXPECT_TRUE(U_SUCCESS(status));
    return fromIcu(text);
}

// ICU's C date formatter for the same instant: medium date, short time, ru_RU, in the named
// zone.
QString icuMediumShort(const QDateTime& instant, const char16_t* zone) {
    UErrorCode status = U_ZERO_ERROR;
    // udat_open takes the time style first and then the date style: short time, medium date. The
    // -1 marks the zone id as null-terminated, and the null pattern keeps the locale's own
    // pattern.
    UDateFormat* format = udat_open(UDAT_SHORT, UDAT_MEDIUM, "ru_RU", zone, -1, nullptr, 0, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    UChar buffer[128];
    // UDate is milliseconds since the epoch, so the instant passes as is; the zone comes from the
    // formatter, not from the QDateTime.
    const int32_t length = udat_format(format, UDate(instant.toMSecsSinceEpoch()), buffer, 128, nullptr, &status);
    udat_close(format);
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

// Builds a UTC instant; ms defaults to 0 for texts that have no fraction of a second.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The rows show that matching ignores case but not blanks: " paid" matches nothing and is shown as
// received with the neutral tone, and an empty status gets the placeholder text.
TEST(PaymentHistoryRules, StatusBadgeAndIcon) {
    const QString card = "creditcard.fill";
    struct Row {
        QString status;
        QString text;
        Tone tone;
        QString icon;
    } rows[] = {
        {"paid", "Оплачено", Tone::good, card},
        {"PAID", "Оплачено", Tone::good, card},
        {"Completed", "Оплачено", Tone::good, card},
        {"succeeded", "Оплачено", Tone::good, card},
        {"success", "Оплачено", Tone::good, card},
        {"manual", "Оплачено", Tone::good, card},
        {"pending", "Ожидает", Tone::neutral, card},
        {"Open", "Ожидает", Tone::neutral, card},
        {"Refunded", "Возврат", Tone::warning, "arrow.uturn.backward.circle.fill"},
        {"failed", "Ошибка", Tone::warning, "exclamationmark.triangle.fill"},
        {"Declined", "Ошибка", Tone::warning, "exclamationmark.triangle.fill"},
        {"Chargeback", "Chargeback", Tone::neutral, card},
        {" paid", " paid", Tone::neutral, card},
        {"", "Статус", Tone::neutral, card},
    };
    for (const Row& row : rows) {
        const auto status = PaymentHistory::status(row.status);
        EXPECT_EQ(status.text, row.text) << row.status;
        EXPECT_EQ(status.tone, row.tone) << row.status;
        EXPECT_EQ(status.iconName, row.icon) << row.status;
    }
}

// amountText must equal ICU's text exactly. The currency code matches in any case ("rub", "Eur",
// "jpy"), and the row gives ICU its upper-case form.
TEST(PaymentHistoryRules, AmountInTheRussianCurrencyForm) {
    struct Row {
        qint64 amountMinor;
        const char* currency;
        const char16_t* code;
    } rows[] = {
        {19900, "rub", u"RUB"},   {150, "RUB", u"RUB"},     {-500, "RUB", u"RUB"},     {0, "rub", u"RUB"},
        {-150, "RUB", u"RUB"},    {199999, "usd", u"USD"},  {49900, "Eur", u"EUR"},    {150, "jpy", u"JPY"},
        {123456789, "RUB", u"RUB"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PaymentHistory::amountText(row.amountMinor, row.currency), icuMoney(row.amountMinor, row.code))
            << row.amountMinor << " " << row.currency;
    }
    // Whole units show no fraction digits, others two: the forms differ as the Part says.
    EXPECT_FALSE(PaymentHistory::amountText(19900, "RUB").contains(u','));
    // In ru_RU the decimal separator is a comma, so 150 minor units must read 1,50.
    EXPECT_TRUE(PaymentHistory::amountText(150, "RUB").contains(QStringLiteral("1,50")));
}

TEST(PaymentHistoryRules, AmountWithACodeNoFormatterTakes) {
    // The whole units (toward zero), a blank and the code as received.
    EXPECT_EQ(PaymentHistory::amountText(19999, "рубли"), "199 рубли");
    // -199.99 becomes -199, not -200.
    EXPECT_EQ(PaymentHistory::amountText(-19999, "R"), "-199 R");
    // 50 minor units is less than one whole unit, so the number shown is 0.
    EXPECT_EQ(PaymentHistory::amountText(50, "12"), "0 12");
}

// Underscores turn into blanks and hyphens stay. A missing plan becomes "Подписка", an empty plan
// stays empty, and an empty provider becomes "платеж". So "__" gives two blanks plus the blank
// before the separator.
TEST(PaymentHistoryRules, PlanLine) {
    struct Row {
        std::optional<QString> planId;
        QString provider;
        QString line;
    } rows[] = {
        {"pro_monthly", "", "pro monthly · платеж"},
        {"pro-monthly", "yookassa", "pro-monthly · yookassa"},
        {std::nullopt, "yookassa", "Подписка · yookassa"},
        {"", "stripe", " · stripe"},
        {"__", "", "   · платеж"},
    };
    for (const Row& row : rows) EXPECT_EQ(PaymentHistory::planLine(row.planId, row.provider), row.line) << row.line;
}

// The fraction of a second is optional, offsets convert to UTC (12:30+03:00 is 09:30Z), and outer
// whitespace is dropped. A date with no time, a time with no zone, or a blank in place of T all
// give nothing.
TEST(PaymentHistoryRules, FlexibleIsoDates) {
    struct Row {
        const char* text;
        std::optional<QDateTime> date;
    } rows[] = {
        {"2026-12-14T09:30:00.123Z", utc(2026, 12, 14, 9, 30, 0, 123)},
        {"2026-12-14T09:30:00Z", utc(2026, 12, 14, 9, 30, 0)},
        {"2026-12-14T12:30:00+03:00", utc(2026, 12, 14, 9, 30, 0)},
        {"  2026-12-14T09:30:00Z \n", utc(2026, 12, 14, 9, 30, 0)},
        {"2026-12-14", std::nullopt},
        {"2026-12-14T09:30:00", std::nullopt},
        {"2026-12-14 09:30:00Z", std::nullopt},
        {"", std::nullopt},
        {"вчера", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(PaymentHistory::flexibleISO8601Date(row.text), row.date) << row.text;
}

TEST(PaymentHistoryRules, ShortDateTimeInTheCurrentZoneAsIcuWritesIt) {
    // One zone with a quarter-hour offset and one with daylight saving, so a fixed-offset shortcut
    // would fail at least one of them.
    const std::pair<const char*, const char16_t*> zones[] = {{"Asia/Kathmandu", u"Asia/Kathmandu"},
                                                             {"America/New_York", u"America/New_York"}};
    // The second text carries half a second and +02:00. The third is local midnight at -05:00,
    // which is 05:00Z on the first of January.
    const char* texts[] = {"2026-12-14T09:30:00Z", "2026-07-01T23:45:10.5+02:00", "2027-01-01T00:00:00-05:00"};
    std::optional<QString> firstZone;
    for (const auto& [zone, zoneId] : zones) {
        ScopedTimeZone scoped(zone);
        for (const char* text : texts) {
            const auto instant = PaymentHistory::flexibleISO8601Date(text);
            // ASSERT stops the test here, because the next line dereferences the parsed instant.
            ASSERT_TRUE(instant) << text;
            // shortDateTime takes no zone argument, so its text has to follow the zone set in this
            // scope to match ICU's text for that zone.
            EXPECT_EQ(PaymentHistory::shortDateTime(text), icuMediumShort(*instant, zoneId)) << zone << " " << text;
        }
        // Nothing is kept between calls: another zone writes another time.
        if (!firstZone) {
            // In this order, 09:30Z reads 15:15 in Kathmandu and 04:30 in New York.
            firstZone = PaymentHistory::shortDateTime(texts[0]);
        } else {
            EXPECT_NE(PaymentHistory::shortDateTime(texts[0]), firstZone);
        }
    }
}

TEST(PaymentHistoryRules, DateTextPrefersPaidAt) {
    ScopedTimeZone scoped("Europe/Moscow");
    const QString created = "2026-12-14T09:29:12Z";
    const QString paid = "2026-12-15T10:00:00.250Z";
    const QString createdText = *PaymentHistory::shortDateTime(created);
    const QString paidText = *PaymentHistory::shortDateTime(paid);
    // The two texts must differ, or a row that picks the wrong field would still pass.
    ASSERT_NE(createdText, paidText);
    struct Row {
        const char* name;
        std::optional<QString> paidAt;
        QString createdAt;
        QString shown;
    } rows[] = {
        {"paid", paid, created, paidText},
        {"no paidAt", std::nullopt, created, createdText},
        {"unreadable paidAt", "2026-12-15", created, "Дата"},
        {"empty paidAt", "", created, "Дата"},
        {"nothing readable", std::nullopt, "never", "Дата"},
    };
    // A paidAt that is present but unreadable or empty does not fall back to createdAt; it shows
    // the placeholder.
    for (const Row& row : rows) EXPECT_EQ(PaymentHistory::dateText(row.paidAt, row.createdAt), row.shown) << row.name;
}

// Only absolute http or https addresses with a host pass. Scheme and host come back in lower case,
// while a port and a query are kept.
TEST(PaymentHistoryRules, ReceiptOnlyForAbsoluteWebAddressesWithAHost) {
    struct Row {
        std::optional<QString> link;
        std::optional<QUrl> url;
    } rows[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"  \n", std::nullopt},
        {"/receipts/pay_0003", std::nullopt},
        {"receipts/pay_0003", std::nullopt},
        {"//pay.kiv.example/receipts/pay_0003", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"kiv://callback?code=1", std::nullopt},
        {"mailto:billing@kiv.example", std::nullopt},
        {"ftp://pay.kiv.example/r", std::nullopt},
        {"https:///receipts/pay_0003", std::nullopt},
        {"https://pay.kiv example/r", std::nullopt},
        // Parsed as received: blanks around a good link make it no link.
        {" https://pay.kiv.example/receipts/pay_0003 ", std::nullopt},
        {"http://127.0.0.1:8080/receipts/pay_0003", QUrl("http://127.0.0.1:8080/receipts/pay_0003")},
        {"https://pay.kiv.example/receipts/pay_0003?lang=ru",
         QUrl("https://pay.kiv.example/receipts/pay_0003?lang=ru")},
        {"HTTPS://Pay.Kiv.Example/r", QUrl("https://pay.kiv.example/r")},
    };
    for (const Row& row : rows) {
        // value_or names the missing link in the failure message.
        EXPECT_EQ(PaymentHistory::receiptURL(row.link), row.url) << row.link.value_or("<none>");
    }
}

TEST(PaymentHistoryModel, RowsAndReceiptsThroughTheOpener) {
    PaymentHistoryModel model;
    QList<QUrl> opened;
    // The opener records each URL it is given and reports success.
    model.setURLOpener([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    // The expectations for row 0 rely on payment()'s row being paid, 49900 RUB, plan pro_monthly
    // via yookassa, and created at 2026-12-14T09:29:12Z.
    BillingPayment withReceipt = payment("pay_1");
    withReceipt.receiptUrl = "https://pay.kiv.example/receipts/pay_1";
    BillingPayment script = payment("pay_2", "failed");
    script.receiptUrl = "javascript:alert(1)";
    BillingPayment none = payment("pay_3", "refunded");
    model.setPayments({withReceipt, script, none});

    // ASSERT so that the three rows read below exist.
    ASSERT_EQ(model.rowCount(), 3);
    const auto role = [&model](int row, int role) { return model.data(model.index(row), role); };
    EXPECT_EQ(role(0, PaymentHistoryModel::PaymentIdRole).toString(), "pay_1");
    EXPECT_EQ(role(0, PaymentHistoryModel::StatusTextRole).toString(), "Оплачено");
    // The tone comes out as its name, not as the enum value.
    EXPECT_EQ(role(0, PaymentHistoryModel::StatusToneRole).toString(), "good");
    EXPECT_EQ(role(0, PaymentHistoryModel::AmountTextRole).toString(), PaymentHistory::amountText(49900, "RUB"));
    EXPECT_EQ(role(0, PaymentHistoryModel::PlanLineRole).toString(), "pro monthly · yookassa");
    EXPECT_EQ(role(0, PaymentHistoryModel::DateTextRole).toString(),
              *PaymentHistory::shortDateTime("2026-12-14T09:29:12Z"));
    EXPECT_TRUE(role(0, PaymentHistoryModel::HasReceiptRole).toBool());
    // The receipt link that fails receiptURL leaves the row with no receipt.
    EXPECT_FALSE(role(1, PaymentHistoryModel::HasReceiptRole).toBool());
    EXPECT_EQ(role(1, PaymentHistoryModel::IconNameRole).toString(), "exclamationmark.triangle.fill");
    EXPECT_FALSE(role(2, PaymentHistoryModel::HasReceiptRole).toBool());
    EXPECT_EQ(role(2, PaymentHistoryModel::StatusToneRole).toString(), "warning");

    EXPECT_TRUE(model.openReceipt("pay_1"));
    // A row with an unusable link, one with no link, and an unknown id all return false without
    // calling the opener.
    EXPECT_FALSE(model.openReceipt("pay_2"));
    EXPECT_FALSE(model.openReceipt("pay_3"));
    EXPECT_FALSE(model.openReceipt("pay_9"));
    // Only the valid receipt reached the opener, and only once.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://pay.kiv.example/receipts/pay_1")});

    // The same ids with a changed status redraw that row only; other ids lay the list out anew.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    BillingPayment refunded = withReceipt;
    refunded.status = "refunded";
    model.setPayments({refunded, script, none});
    // The same ids in the same order with one status changed give a single dataChanged, for row 0.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(reset.size(), 0);
    // A different set of ids resets the model instead.
    model.setPayments({none});
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.rowCount(), 1);
}

}  // namespace
