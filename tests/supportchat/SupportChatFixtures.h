#pragma once

#include "QtPrinters.h"

#include "Models/SupportRecords.h"
#include "ScopedTimeZone.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Readable failure messages for Qt texts, dates and messages.
inline void PrintTo(const QDateTime& d, std::ostream* os) {
    *os << (d.isValid() ? d.toString(Qt::ISODateWithMs).toStdString() : "invalid date");
}
inline void PrintTo(const SupportMessage& m, std::ostream* os) {
    *os << "{" << m.id << " " << m.ticketId << " " << m.sender << " " << m.createdAt << " "
        << m.body << "}";
}

namespace supportchat {

// An automatic diagnostics report as the client files it.
inline const QString kReport = "generated_at: 2024-05-06T10:00:00Z\nstatus: degraded\nreason: dns";

inline SupportMessage msg(const QString& id, const QString& sender, const QString& body,
                          const QString& createdAt, const QString& ticketId = "t1") {
    return {id, ticketId, sender, std::nullopt, body, createdAt};
}

inline SupportTicket ticket(const QString& id, std::optional<QList<SupportMessage>> messages,
                            const QString& status = "open") {
    SupportTicket t;
    t.id = id;
    t.subject = "Тема";
    t.messages = std::move(messages);
    t.status = status;
    t.source = "macos-native";
    t.createdAt = "2024-05-06T10:00:00Z";
    t.updatedAt = "2024-05-06T10:00:00Z";
    return t;
}

// "2024-05-06T10:00:00Z" plus the given seconds, with milliseconds when they are fractional.
inline QString at(double seconds) {
    const QDateTime base(QDate(2024, 5, 6), QTime(10, 0), Qt::UTC);
    return base.addMSecs(qRound64(seconds * 1000)).toString(Qt::ISODateWithMs);
}

// The clock time ICU writes for an instant in the named zone, "HH:mm" in "ru_RU".
inline QString icuClockTime(const QDateTime& instant, const char* zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"HH:mm"), icu::Locale("ru_RU"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    format.adoptTimeZone(icu::TimeZone::createTimeZone(zone));
    icu::UnicodeString out;
    format.format(UDate(instant.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace supportchat
