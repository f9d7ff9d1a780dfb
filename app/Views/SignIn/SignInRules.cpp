/*
 * Maps the sign-in flags to the screen's face. The waiting flag chooses title and subtitle, busy
 * disables every button, and the error text passes through unchanged.
 */
#include "Views/SignIn/SignInRules.h"

namespace SignInRules {

Face face(bool isWaitingForWebAuth, bool isAuthBusy, const std::optional<QString>& authError) {
    Face f;
    f.waiting = isWaitingForWebAuth;
    f.title = isWaitingForWebAuth ? QStringLiteral("Подтвердите вход") : QStringLiteral("Вход в KIV");
    f.subtitle = isWaitingForWebAuth ? QStringLiteral("Окно KIV ожидает разрешение на сайте.")
                                     : QStringLiteral("Продолжите в браузере.");
    f.buttonsEnabled = !isAuthBusy;
    f.error = authError;
    return f;
}

}  // namespace SignInRules
