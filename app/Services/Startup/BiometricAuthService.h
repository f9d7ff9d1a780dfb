#pragma once

#include "Platform/Biometrics.h"

// Tells whether biometrics can be used for the device owner now and what they are called.
// Asks the platform's probe and never shows a prompt; this platform's probe offers none.
class BiometricAuthService {
public:
    explicit BiometricAuthService(BiometricProbe probe = noBiometricsAvailable) : probe_(std::move(probe)) {}

    BiometricAuthAvailability availability() const { return probe_ ? probe_() : noBiometricsAvailable(); }

private:
    BiometricProbe probe_;
};
