#pragma once

#include "Models/AccountRecords.h"
#include "Models/BillingRecords.h"
#include "Views/Kit/KIVStatusBadge.h"

#include <QList>
#include <QString>

#include <optional>

// What the account screen shows, derived from the state object's published values. "Signed
// in" means a session is present; "access" means an entitlement with `active` or
// `vpnAccess` set.
namespace AccountScreen {

// The payment list shows at most this many payments, the first ones as published.
inline constexpr qsizetype kMaxPaymentRows = 6;

struct Badge {
    QString text;
    KIVStatusBadge::Tone tone = KIVStatusBadge::Tone::neutral;
    bool operator==(const Badge&) const = default;
};

bool hasAccess(const std::optional<Entitlement>& entitlement);

// "Нет" (neutral) signed out, "Проверка" (neutral) before the entitlement, "Активен" (good)
// with access, else "Нет" (warning).
Badge accessBadge(bool signedIn, const std::optional<Entitlement>& entitlement);

// "Требуется вход", "Проверяем", "Нет активной подписки", or the subscription's name: its
// display name, title or capitalised tier, the first that is present (an empty text
// included), else "Активна".
QString accessTitle(bool signedIn, const std::optional<Entitlement>& entitlement);

// The line under the title: the remaining time, the paid-until date as received, or a fixed
// text; nothing signed out before an entitlement.
std::optional<QString> accessSubtitle(bool signedIn, const std::optional<Entitlement>& entitlement);

// Every white-space-separated word with its first character upper-cased and the rest
// lower-cased ("pro" -> "Pro").
QString capitalizedWords(const QString& text);

// "Продлить" shows with a current plan.
bool showsRenew(const std::optional<BillingSummary>& summary);
// ...and does something only when the checkout takes that plan: it ignores a plan marked as
// not to be chosen, and the summary marks every current plan so. The button is disabled
// then instead of doing nothing when pressed.
bool renewEnabled(const std::optional<BillingSummary>& summary);

// A summary whose entitlement is active and whose status is not "canceled" (any case).
bool canCancelSubscription(const std::optional<BillingSummary>& summary);

// The billing error trimmed; nothing when absent, blank, or a proxy's "404 page not found".
std::optional<QString> visibleBillingError(const std::optional<QString>& error);

// The current plan's name, else the access title.
QString planName(const std::optional<BillingSummary>& summary, const QString& accessTitle);

// The subscription panel's subtitle: the summary's, else the access subtitle, else a fixed
// text.
QString subscriptionSubtitle(const std::optional<BillingSummary>& summary,
                             const std::optional<QString>& accessSubtitle);

// The payments the list shows.
QList<BillingPayment> visiblePayments(const QList<BillingPayment>& payments);

}  // namespace AccountScreen
