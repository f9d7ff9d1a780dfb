/*
 * Supplies gtest printers so that failed comparisons of badge tones and optional Qt strings read
 * clearly. Also supplies a payment builder whose plan, provider, amount, currency, method and time
 * are fixed, so tests vary only the id and the status.
 */
#pragma once

#include "QtPrinters.h"

#include "Models/BillingRecords.h"
#include "Views/Kit/KIVStatusBadge.h"

#include <QString>

#include <ostream>
#include <optional>

// Readable failure messages for Qt texts and tones.
inline void PrintTo(KIVStatusBadge::Tone tone, std::ostream* os) {
    *os << EnumText<KIVStatusBadge::Tone>::raw(tone).toStdString();
}
// An empty optional prints as 'nothing'.
inline void PrintTo(const std::optional<QString>& s, std::ostream* os) {
    if (s) {
        *os << *s;
    } else {
        *os << "nothing";
    }
}

namespace accounttest {

inline BillingPayment payment(const QString& id, const QString& status = QStringLiteral("succeeded")) {
    BillingPayment p;
    p.id = id;
    p.planId = QStringLiteral("pro_monthly");
    p.provider = QStringLiteral("yookassa");
    p.amountMinor = 49900;
    p.currency = QStringLiteral("RUB");
    p.method = QStringLiteral("card");
    p.status = status;
    p.createdAt = QStringLiteral("2026-12-14T09:29:12Z");
    return p;
}

}  // namespace accounttest
