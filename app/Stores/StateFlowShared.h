#pragma once

// What several of the state object's flow files share.

#include <QMap>
#include <QString>

// The status line when the service no longer takes the session.
inline const QString kSessionExpiredText = QStringLiteral("Сессия истекла. Войдите снова.");

// Adds a diagnostics sample only where the map has none of that key.
inline void fillMissingSample(QMap<QString, QString>& samples, const QString& key, const QString& value) {
    if (!samples.contains(key)) samples.insert(key, value);
}
