#pragma once

#include "Models/VpnRecords.h"
#include "Services/HelperLink/VpnStatus.h"

#include <QList>
#include <QString>

#include <optional>

// What the status item's menu shows for one moment of the helper model and the state object.
struct KIVStatusItemMenu {
    QString stateTitle;                    // "KIV: подключено", ...
    std::optional<QString> detailTitle;    // the second line, when there is one
    std::optional<QString> locationTitle;  // "Сервер: <name>", when there is one
    QString vpnTitle;                      // "Отключить VPN", "Отменить подключение", "Подключить VPN"
    bool vpnDisconnects = false;           // the VPN item runs the disconnect path
    bool vpnEnabled = true;                // only while the helper runs no command

    struct Inputs {
        VpnStatus status;
        bool helperBusy = false;
        std::optional<QString> statusMessage;
        QList<VpnLocation> locations;
        QString storedSelectedLocationId;
    };
    static KIVStatusItemMenu build(const Inputs& inputs);

    bool operator==(const KIVStatusItemMenu&) const = default;
};
