#pragma once

#include "Services/HelperLink/VpnStatus.h"

#include <QString>

// The tunnel state's symbol, the same wherever it appears (the sidebar's power row, the
// settings page's VPN row).
inline QString tunnelStateSymbol(VpnConnectionState state) {
    switch (state) {
        case VpnConnectionState::connected:
            return QStringLiteral("checkmark.shield.fill");
        case VpnConnectionState::connecting:
        case VpnConnectionState::disconnecting:
            return QStringLiteral("hourglass");
        case VpnConnectionState::disconnected:
            return QStringLiteral("xmark.shield");
    }
    return QStringLiteral("xmark.shield");
}
