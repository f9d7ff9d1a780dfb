#include "Stores/KIVAppSettings.h"

#include <QSettings>

KIVAppSettings::KIVAppSettings(QString file) : file_(std::move(file)) {}

KIVAppSettings::~KIVAppSettings() = default;

QSettings& KIVAppSettings::settings() const {
    if (!settings_) {
        settings_ = file_.isEmpty()
                        ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                      QStringLiteral("app.kiv.vpn.native"))
                        : std::make_unique<QSettings>(file_, QSettings::IniFormat);
    }
    return *settings_;
}

QVariant KIVAppSettings::storedValue(const QString& key) const {
    return settings().contains(key) ? settings().value(key) : QVariant();
}

QString KIVAppSettings::text(const QString& key, const QString& fallback) const {
    const QVariant value = storedValue(key);
    // Only a text counts; a value of another kind reads as absent.
    if (value.typeId() != QMetaType::QString) return fallback;
    return value.toString();
}

bool KIVAppSettings::flag(const QString& key, bool fallback) const {
    const QVariant value = storedValue(key);
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    // The INI form keeps every value as text.
    if (value.typeId() == QMetaType::QString) {
        const QString t = value.toString();
        if (t == QLatin1String("true")) return true;
        if (t == QLatin1String("false")) return false;
    }
    return fallback;
}

// Every reader in the process sees the value at once; the file follows from the event loop
// (and at the latest when the object goes), as the platform's user settings do.
void KIVAppSettings::setText(const QString& key, const QString& value) { settings().setValue(key, value); }

void KIVAppSettings::setFlag(const QString& key, bool value) { settings().setValue(key, value); }
