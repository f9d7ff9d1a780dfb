#pragma once

// The errors the state object's VPN flows throw among themselves.

#include "Support/KIVError.h"

#include <QString>

#include <optional>

// Thrown at a check point once the wish behind a flow is no longer current. Its text is one
// the user-facing mapping drops, so it never reaches the status line.
class VpnOperationCancelled : public KIVError {
public:
    VpnOperationCancelled() : KIVError(QStringLiteral("VPN operation cancelled.")) {}
};

// A tunnel that did not come up; the carried text is what the user reads.
class VpnAutopilotRuntimeError : public KIVError {
public:
    static VpnAutopilotRuntimeError connectFailed(QString text) { return VpnAutopilotRuntimeError(std::move(text)); }

private:
    explicit VpnAutopilotRuntimeError(QString text) : KIVError(std::move(text)) {}
};

// The helper model's last message as the text of a failure, else `fallback`. The model's
// success texts are never a failure's text: after an "ok" reply whose tunnel did not come up,
// or a command skipped while the model was busy, its message still reads as a success.
inline QString helperFailureText(const std::optional<QString>& message, const QString& fallback) {
    if (!message || message->trimmed().isEmpty()) return fallback;
    if (*message == QStringLiteral("VPN подключен.") || *message == QStringLiteral("VPN отключен.")) return fallback;
    return *message;
}
