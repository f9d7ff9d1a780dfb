/*
 * Presents the sign-in screen. setAppState connects the state object's three sign-in signals to
 * changed. Each property recomputes SignInRules::face from the current flags and error on every
 * read. The buttons forward to the state object, naming the web flow "login" or "register".
 */
#include "Views/SignIn/SignInPresenter.h"

#include "Views/Kit/KIVMotion.h"

#include <QPointF>

namespace {

constexpr KIVMotion::Spring kFaceSpring{0.18, 0.85};

}  // namespace

void KIVSignInPresenter::setAppState(KIVAppState* state) {
    if (appState_ == state) return;
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    appState_ = state;
    if (state) {
        connections_ = {
            connect(state, &KIVAppState::isWaitingForWebAuthChanged, this, &KIVSignInPresenter::changed),
            connect(state, &KIVAppState::isAuthBusyChanged, this, &KIVSignInPresenter::changed),
            connect(state, &KIVAppState::authErrorChanged, this, &KIVSignInPresenter::changed),
        };
    }
    emit appStateChanged();
    // changed follows the swap so face-based bindings re-read, including after a switch to null.
    emit changed();
}

SignInRules::Face KIVSignInPresenter::face() const {
    // With no state object the face is not waiting, has its buttons enabled and shows no error.
    if (!appState_) return SignInRules::face(false, false, std::nullopt);
    return SignInRules::face(appState_->isWaitingForWebAuth(), appState_->isAuthBusy(), appState_->authError());
}

void KIVSignInPresenter::signIn() {
    if (appState_) appState_->requestBeginWebAuth(QStringLiteral("login"));
}

void KIVSignInPresenter::registerAccount() {
    if (appState_) appState_->requestBeginWebAuth(QStringLiteral("register"));
}

void KIVSignInPresenter::cancel() {
    if (appState_) appState_->cancelWebAuth();
}

QVariantList KIVSignInPresenter::faceEasing() const {
    QVariantList points;
    // Each spline point adds its x and then its y, so n points give 2n numbers.
    for (const QPointF& point : KIVMotion::springEasing(kFaceSpring).toCubicSpline()) points << point.x() << point.y();
    return points;
}

// The same spring drives both this length and the easing curve, so the two stay consistent.
int KIVSignInPresenter::faceDuration() const { return KIVMotion::settleMilliseconds(kFaceSpring); }
