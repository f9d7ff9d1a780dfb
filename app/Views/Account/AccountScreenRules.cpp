/*
 * Pure functions that turn the session flag, the entitlement and the billing summary into the
 * account screen's texts, tones and flags. Each tests its inputs in a fixed order, returns at the
 * first case that fits and ends with a fixed text or flag; nothing is kept between calls.
 */
#include "Views/Account/AccountScreenRules.h"

#include "Support/TextHelpers.h"

using Tone = KIVStatusBadge::Tone;

namespace AccountScreen {

namespace {

// Here, unlike the name fields in accessTitle, a present but empty text counts as absent.
bool presentAndNotEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

}  // namespace

bool hasAccess(const std::optional<Entitlement>& entitlement) {
    return entitlement && entitlement->hasAccess();
}

Badge accessBadge(bool signedIn, const std::optional<Entitlement>& entitlement) {
    // Signed out wins over any entitlement: a signed-out user with an active entitlement still
    // gets the neutral "Нет".
    if (!signedIn) return {QStringLiteral("Нет"), Tone::neutral};
    if (!entitlement) return {QStringLiteral("Проверка"), Tone::neutral};
    if (hasAccess(entitlement)) return {QStringLiteral("Активен"), Tone::good};
    return {QStringLiteral("Нет"), Tone::warning};
}

QString accessTitle(bool signedIn, const std::optional<Entitlement>& entitlement) {
    if (!signedIn) return QStringLiteral("Требуется вход");
    if (!entitlement) return QStringLiteral("Проверяем");
    if (!hasAccess(entitlement)) return QStringLiteral("Нет активной подписки");
    // Only absence moves on: a present empty name is shown, empty.
    if (entitlement->displayName) return *entitlement->displayName;
    if (entitlement->subscriptionTitle) return *entitlement->subscriptionTitle;
    // A tier such as "premium plus" is shown as "Premium Plus".
    if (entitlement->tier) return capitalizedWords(*entitlement->tier);
    return QStringLiteral("Активна");
}

std::optional<QString> accessSubtitle(bool signedIn, const std::optional<Entitlement>& entitlement) {
    // The entitlement decides first; the session matters only without one.
    if (!entitlement) {
        if (signedIn) return QStringLiteral("Данные обновятся автоматически");
        return std::nullopt;
    }
    // The remaining time beats the period end; either one is skipped when empty.
    if (presentAndNotEmpty(entitlement->remainingText)) return *entitlement->remainingText;
    if (presentAndNotEmpty(entitlement->currentPeriodEnd)) {
        // The date is appended as received, with no parsing or formatting.
        return QStringLiteral("Оплачен до ") + *entitlement->currentPeriodEnd;
    }
    if (hasAccess(entitlement)) return QStringLiteral("VPN-доступ активен");
    return QStringLiteral("Оформите подписку для VPN-доступа");
}

QString capitalizedWords(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool atWordStart = true;
    qsizetype i = 0;
    while (i < text.size()) {
        // One code point at a time, so a letter outside the BMP keeps its surrogate pair.
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(i, width);
        // Only a single unit is tested for white space; a surrogate pair always counts as part of
        // a word.
        if (width == 1 && KIVText::isWhitespaceOrNewline(text.at(i))) {
            out += piece;
            atWordStart = true;
        } else {
            // Upper-casing can lengthen a piece, as "ß" becomes "SS" at a word start; the reserve
            // above is only a hint.
            out += atWordStart ? KIVText::uppercased(piece) : KIVText::lowercased(piece);
            atWordStart = false;
        }
        i += width;
    }
    return out;
}

bool showsRenew(const std::optional<BillingSummary>& summary) {
    return summary && summary->currentPlan.has_value();
}

bool renewEnabled(const std::optional<BillingSummary>& summary) {
    return showsRenew(summary) && !summary->currentPlan->disabled;
}

bool canCancelSubscription(const std::optional<BillingSummary>& summary) {
    // Only a summary with an active entitlement status can offer cancelling.
    if (!summary || summary->entitlementStatus != BillingEntitlementStatus::active) return false;
    // A missing status compares as empty and allows cancelling; "Canceled" and "CANCELED" block it
    // like "canceled".
    return KIVText::lowercased(summary->status.value_or(QString())) != QLatin1String("canceled");
}

std::optional<QString> visibleBillingError(const std::optional<QString>& error) {
    if (!error) return std::nullopt;
    // Trimmed before the checks, so an error made only of white space and line breaks is hidden.
    const QString trimmed = KIVText::trimmedWhitespaceAndNewlines(*error);
    // A proxy's page in place of the service says nothing the user can act on.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1String("404 page not found"))) return std::nullopt;
    return trimmed;
}

QString planName(const std::optional<BillingSummary>& summary, const QString& accessTitle) {
    // A current plan's name is used even when it is empty.
    if (summary && summary->currentPlan) return summary->currentPlan->name;
    return accessTitle;
}

QString subscriptionSubtitle(const std::optional<BillingSummary>& summary,
                             const std::optional<QString>& accessSubtitle) {
    // The summary's subtitle wins even when it is empty.
    if (summary) return summary->subtitle;
    if (accessSubtitle) return *accessSubtitle;
    return QStringLiteral("Управление тарифом и платежами.");
}

QList<BillingPayment> visiblePayments(const QList<BillingPayment>& payments) {
    // first() needs a count no larger than the list, so it is clamped: nine payments give six
    // rows, three give three.
    return payments.first(std::min(payments.size(), kMaxPaymentRows));
}

}  // namespace AccountScreen
