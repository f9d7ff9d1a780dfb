#pragma once

#include <QMetaType>
#include <QString>

#include <functional>

// Whether biometrics can be used for the device owner now, and what they are called in texts
// ("Touch ID", "Face ID", "Optic ID", or "биометрии" when the kind is unknown).
struct BiometricAuthAvailability {
    Q_GADGET
    Q_PROPERTY(bool isAvailable MEMBER isAvailable)
    Q_PROPERTY(QString label MEMBER label)

public:
    bool isAvailable = false;
    QString label = QStringLiteral("биометрии");

    bool operator==(const BiometricAuthAvailability&) const = default;
};

Q_DECLARE_METATYPE(BiometricAuthAvailability)

// Asks the platform, without any prompt.
using BiometricProbe = std::function<BiometricAuthAvailability()>;

// This platform has no biometric authentication to offer.
inline BiometricAuthAvailability noBiometricsAvailable() { return {}; }
