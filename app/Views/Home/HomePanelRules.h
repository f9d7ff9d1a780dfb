#pragma once

#include "Models/VpnRecords.h"
#include "Services/HelperLink/VpnStatus.h"

#include <QList>
#include <QString>

#include <optional>

// What the home screen shows of the state object and the helper model: the server chip's
// title and latency pill, the traffic texts and the footer line. Pure functions of their
// inputs, recomputed whenever one of them changes.
namespace HomePanelRules {

// The chip's title: the manually chosen location's name while it is listed; else the
// helper's endpoint when it is not empty (blanks count); else the stored id upper-cased.
// Ids compare exactly.
QString serverTitle(const QString& serverSelectionMode, const QString& storedSelectedLocationId,
                    const QList<VpnLocation>& locations, const std::optional<QString>& endpoint);

// The pill's text ("13 мс") for the stored location, whatever the selection mode; nothing
// when that location is not listed or its latency has no whole number.
std::optional<QString> latencyPill(const QString& storedSelectedLocationId, const QList<VpnLocation>& locations);

// A traffic counter as the panel shows it.
QString trafficText(quint64 bytes);

// The footer: the status message when it maps to a text; else, while the tunnel is not
// connected, the helper's message as it maps (which may be nothing); else nothing.
std::optional<QString> footerMessage(const std::optional<QString>& statusMessage, VpnConnectionState state,
                                     const std::optional<QString>& helperMessage);

}  // namespace HomePanelRules
