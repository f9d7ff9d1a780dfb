#pragma once

// What several of the state object's flow files share.

#include <QMap>
#include <QString>

// The status line when the service no longer takes the session.
inline const QString kSessionExpiredText = QStringLiteral("Сессия истекла. Войдите снова.");

// The VPN flows' status texts that one file writes and another reads back: the work a cancel
// or a disconnect announces, and how each ends (KIVAppState::settleVpnStatusText).
inline const QString kCancellingConnectText = QStringLiteral("Отменяем подключение VPN.");
inline const QString kConnectCancelledText = QStringLiteral("Подключение VPN отменено.");
inline const QString kDisconnectingText = QStringLiteral("Отключаем VPN.");
inline const QString kDisconnectedText = QStringLiteral("VPN отключен.");

// Adds a diagnostics sample only where the map has none of that key.
inline void fillMissingSample(QMap<QString, QString>& samples, const QString& key, const QString& value) {
    if (!samples.contains(key)) samples.insert(key, value);
}
