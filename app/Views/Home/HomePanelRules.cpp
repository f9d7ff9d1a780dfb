/*
 * Derives the home panel's texts from the location list, the selection mode, the helper's status
 * and the two messages. Each function depends only on its arguments. Locations are found by a
 * linear scan with exact id comparison, and blank messages are trimmed away before they are mapped
 * to user-facing text.
 */
#include "Views/Home/HomePanelRules.h"

#include "Support/KIVUserFacingText.h"
#include "Support/TextHelpers.h"
#include "Views/Kit/KIVByteCountFormatter.h"
#include "Views/Kit/KIVLatencyFormatter.h"

namespace HomePanelRules {
namespace {

// Returns a pointer into the caller's list, which is valid only while that list lives unchanged.
// When ids repeat, the first match wins.
const VpnLocation* findLocation(const QList<VpnLocation>& locations, const QString& id) {
    for (const VpnLocation& location : locations) {
        if (location.id == id) return &location;
    }
    return nullptr;
}

// A text that is still there once white space and line breaks are trimmed away.
std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString trimmed = KIVText::trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

}  // namespace

QString serverTitle(const QString& serverSelectionMode, const QString& storedSelectedLocationId,
                    const QList<VpnLocation>& locations, const std::optional<QString>& endpoint) {
    // Only the exact word "manual" looks up the location. Any other mode, or a manual id that is
    // not listed, falls through to the endpoint.
    if (serverSelectionMode == u"manual") {
        if (const VpnLocation* chosen = findLocation(locations, storedSelectedLocationId)) {
            return chosen->displayName();
        }
    }
    if (endpoint && !endpoint->isEmpty()) return *endpoint;
    // When the stored id is empty, the title is empty too.
    return KIVText::uppercased(storedSelectedLocationId);
}

std::optional<QString> latencyPill(const QString& storedSelectedLocationId, const QList<VpnLocation>& locations) {
    const VpnLocation* stored = findLocation(locations, storedSelectedLocationId);
    if (!stored) return std::nullopt;
    return KIVLatencyFormatter::text(stored->latencyMs);
}

QString trafficText(quint64 bytes) {
    return KIVByteCountFormatter::trafficText(bytes);
}

std::optional<QString> footerMessage(const std::optional<QString>& statusMessage, VpnConnectionState state,
                                     const std::optional<QString>& helperMessage) {
    // A non-blank status message that maps to nothing does not block the fallback; the helper's
    // message may still be shown.
    if (const auto status = nonBlankTrimmed(statusMessage)) {
        if (auto shown = KIVUserFacingText::status(*status)) return shown;
    }
    if (state != VpnConnectionState::connected) {
        // While connected, the helper's message is never shown, even when no status message
        // applies.
        if (const auto message = nonBlankTrimmed(helperMessage)) return KIVUserFacingText::status(*message);
    }
    return std::nullopt;
}

}  // namespace HomePanelRules
