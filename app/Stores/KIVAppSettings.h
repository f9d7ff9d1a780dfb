#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// The user's stored settings: nine keys of the user settings, each with the default that
// applies while the key is absent. A write stores the value under its key at once; the file
// is written from the event loop soon after, off the flow that wrote. The settings file is
// read on first use, never when the object is made.
class KIVAppSettings {
public:
    struct Key {
        static inline const QString selectedLocationId = QStringLiteral("native.selectedLocationId");
        static inline const QString serverSelectionMode = QStringLiteral("native.serverSelectionMode");
        static inline const QString autoLaunchEnabled = QStringLiteral("native.autoLaunchEnabled");
        static inline const QString autoServerEnabled = QStringLiteral("native.autoServerEnabled");
        static inline const QString antiLeakEnabled = QStringLiteral("native.antiLeakEnabled");
        static inline const QString smartRoutingEnabled = QStringLiteral("native.smartRoutingEnabled");
        static inline const QString autoRecoveryEnabled = QStringLiteral("native.autoRecoveryEnabled");
        static inline const QString biometricUnlockRequired = QStringLiteral("native.biometricUnlockRequired");
        static inline const QString interfaceLanguage = QStringLiteral("native.interfaceLanguage");
    };

    // `file`: an INI file of its own; empty: the platform's standard settings of the
    // application ("app.kiv.vpn.native").
    explicit KIVAppSettings(QString file = {});
    ~KIVAppSettings();
    KIVAppSettings(const KIVAppSettings&) = delete;
    KIVAppSettings& operator=(const KIVAppSettings&) = delete;

    QString text(const QString& key, const QString& fallback) const;
    bool flag(const QString& key, bool fallback) const;
    void setText(const QString& key, const QString& value);
    void setFlag(const QString& key, bool value);

    // The stored value of the key, or a null value while it is absent.
    QVariant storedValue(const QString& key) const;

private:
    QSettings& settings() const;

    QString file_;
    mutable std::unique_ptr<QSettings> settings_;
};
