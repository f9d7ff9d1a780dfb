/*
 * Turns one snapshot of the VPN status, the helper's busy flag, the status message and the
 * location list into the menu's titles and flags. The connection state picks the state, detail and
 * VPN-item titles, the busy flag alone decides whether the item is enabled, and the stored
 * location id picks the server line.
 */
#include "Shell/KIVStatusItemMenu.h"

#include "Support/KIVUserFacingText.h"
#include "Views/Kit/KIVByteCountFormatter.h"

KIVStatusItemMenu KIVStatusItemMenu::build(const Inputs& in) {
    KIVStatusItemMenu menu;
    switch (in.status.state) {
        case VpnConnectionState::connected:
            menu.stateTitle = QStringLiteral("KIV: подключено");
            menu.detailTitle = QStringLiteral("RX ") + KIVByteCountFormatter::fileStyle(in.status.rxBytes) +
                               QStringLiteral(" · TX ") + KIVByteCountFormatter::fileStyle(in.status.txBytes);
            menu.vpnTitle = QStringLiteral("Отключить VPN");
            menu.vpnDisconnects = true;
            break;
        case VpnConnectionState::connecting:
            menu.stateTitle = QStringLiteral("KIV: подключение");
            menu.detailTitle = QStringLiteral("Операция выполняется");
            menu.vpnTitle = QStringLiteral("Отменить подключение");
            // While connecting, the VPN item also takes the disconnect path, so pressing it
            // cancels the attempt.
            menu.vpnDisconnects = true;
            break;
        case VpnConnectionState::disconnecting:
            menu.stateTitle = QStringLiteral("KIV: отключение");
            menu.detailTitle = QStringLiteral("Операция выполняется");
            // While disconnecting, vpnDisconnects stays false, so the item offers to connect
            // again.
            menu.vpnTitle = QStringLiteral("Подключить VPN");
            break;
        case VpnConnectionState::disconnected:
            menu.stateTitle = QStringLiteral("KIV: отключено");
            menu.detailTitle = KIVUserFacingText::status(in.statusMessage);
            menu.vpnTitle = QStringLiteral("Подключить VPN");
            break;
    }
    menu.vpnEnabled = !in.helperBusy;

    for (const VpnLocation& location : in.locations) {
        // The id must match exactly. The loop stops at the first match, even if that location's
        // display name is empty, and then no server line is shown.
        if (location.id != in.storedSelectedLocationId) continue;
        const QString name = location.displayName();
        if (!name.isEmpty()) menu.locationTitle = QStringLiteral("Сервер: ") + name;
        break;
    }
    return menu;
}
