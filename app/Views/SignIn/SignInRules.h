#pragma once

#include <QString>

#include <optional>

// The sign-in screen's two faces: the sign-in buttons while no browser sign-in runs, the
// waiting view with its cancel button while one does. The error line is shown in either
// face while there is an error text, an empty one included.
namespace SignInRules {

struct Face {
    QString title;
    QString subtitle;
    // The waiting view instead of the sign-in button, and no register row.
    bool waiting = false;
    // Sign-in, register and cancel alike.
    bool buttonsEnabled = true;
    std::optional<QString> error;

    bool operator==(const Face&) const = default;
};

Face face(bool isWaitingForWebAuth, bool isAuthBusy, const std::optional<QString>& authError);

}  // namespace SignInRules
