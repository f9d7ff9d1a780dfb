/*
 * Works out the home header's access badge from the sign-in state and the entitlement,
 * capitalising a tier word by word on the way. The presenter only reads appState() and hands the
 * values to the rule. QML reads the result as text and tone.
 */
#include "Views/Shell/KIVHeaderPresenter.h"

#include "Support/TextHelpers.h"

#include <QTextBoundaryFinder>

namespace KIVHeaderRules {

using Tone = KIVStatusBadge::Tone;

Badge badge(bool isAuthenticated, const std::optional<Entitlement>& entitlement) {
    if (!isAuthenticated) return {QStringLiteral("Native"), Tone::neutral};
    if (!entitlement) return {QStringLiteral("..."), Tone::neutral};
    // Both must be false for "Free"; an inactive entitlement that still has VPN access goes on to
    // the tier checks.
    if (!entitlement->active && !entitlement->vpnAccess) return {QStringLiteral("Free"), Tone::warning};
    // Example: tier "PRO plan" gives "Pro Plan".
    if (entitlement->tier) return {capitalizedWords(*entitlement->tier), Tone::good};
    if (entitlement->displayName) return {*entitlement->displayName, Tone::good};
    return {QStringLiteral("Team"), Tone::good};
}

namespace {

bool isWordSeparator(QChar c) { return c == u' ' || c == u'\t' || KIVText::isWhitespaceOrNewline(c); }

// The first user-perceived character upper-case, the rest lower-case.
QString capitalizedWord(const QString& word) {
    // Grapheme boundaries keep a base letter together with its combining marks, so the whole first
    // character is upper-cased.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype firstEnd = finder.toNextBoundary();
    // An empty word has no boundary past zero and is returned unchanged.
    if (firstEnd <= 0) return word;
    return KIVText::uppercased(word.left(firstEnd)) + KIVText::lowercased(word.mid(firstEnd));
}

}  // namespace

QString capitalizedWords(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (isWordSeparator(text.at(i))) {
            out += text.at(i++);
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && !isWordSeparator(text.at(i))) ++i;
        out += capitalizedWord(text.mid(start, i - start));
    }
    return out;
}

}  // namespace KIVHeaderRules

KIVHeaderRules::Badge KIVHeaderPresenter::badge() const {
    const KIVAppState* state = appState();
    // No app state reads as signed out, so the badge is "Native".
    if (!state) return KIVHeaderRules::badge(false, std::nullopt);
    return KIVHeaderRules::badge(state->isAuthenticated(), state->entitlement());
}
