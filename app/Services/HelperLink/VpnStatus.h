#pragma once

#include "Models/EnumText.h"

#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// The tunnel's state as the application shows it. `connecting` and `disconnecting` come
// from a running command (and `connecting` from an operation the daemon reports); a status
// reply otherwise yields `connected` or `disconnected`.
enum class VpnConnectionState {
    connected,
    connecting,
    disconnecting,
    disconnected,
};

// Exactly the four raw values, letter case included.
template <>
struct EnumText<VpnConnectionState> {
    static QString raw(VpnConnectionState state);
    static std::optional<VpnConnectionState> fromRaw(const QString& raw);
};

inline size_t qHash(VpnConnectionState state, size_t seed = 0) {
    return qHash(rawValue(state), seed);
}

// The helper's status reply, parsed. The state is derived from the flags and counters,
// never taken from the daemon's own state word.
struct VpnStatus {
    Q_GADGET
    Q_PROPERTY(QString state READ stateText)
    Q_PROPERTY(quint64 rxBytes MEMBER rxBytes)
    Q_PROPERTY(quint64 txBytes MEMBER txBytes)
    Q_PROPERTY(QVariant latestHandshake READ latestHandshakeValue)
    Q_PROPERTY(QString leakProtection MEMBER leakProtection)
    Q_PROPERTY(QVariant interfaceName READ interfaceNameValue)
    Q_PROPERTY(QVariant endpoint READ endpointValue)

public:
    VpnConnectionState state = VpnConnectionState::disconnected;
    quint64 rxBytes = 0;
    quint64 txBytes = 0;
    std::optional<quint64> latestHandshake;  // seconds since 1970
    QString leakProtection = QStringLiteral("off");
    std::optional<QString> interfaceName;
    std::optional<QString> endpoint;

    // Never fails: any text, the empty one included, gives a value.
    static VpnStatus fromHelperResponse(const QString& helperResponse);
    // No tunnel, no counters, leak protection "off".
    static const VpnStatus disconnected;

    bool operator==(const VpnStatus&) const = default;

    // For views: the raw state, and the optionals as null when absent.
    QString stateText() const { return rawValue(state); }
    QVariant latestHandshakeValue() const;
    QVariant interfaceNameValue() const;
    QVariant endpointValue() const;
};

Q_DECLARE_METATYPE(VpnStatus)
