/*
 * Builds the power control's look for each tunnel state and turns a platform spring into Qt
 * SpringAnimation constants. of() fills the fields from a fixed per-state table. It then derives
 * the accent, the breathing step count from the chosen ranges, the accessibility label, the
 * spinner flag and the label identity. qtSpringSteps makes the 16 ms step recurrence decay and
 * swing at the spring's own rates.
 */
#include "Views/Home/PowerHeroLook.h"

#include "Views/Kit/KIVTheme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QtSpringSteps qtSpringSteps(double responseSeconds, double dampingFraction) {
    // Seconds per step, the 16 ms of the header's step.
    constexpr double step = 0.016;
    // A non-positive response or a negative damping fraction gives spring and damping of 0.
    if (responseSeconds <= 0 || dampingFraction < 0) return {};
    // The steps' two poles are the platform spring's, sampled every step: per step the motion
    // decays by exp(-zeta w h) and turns by w sqrt(1 - zeta^2) h (a critically or over-damped
    // spring does not turn but decays along two rates).
    const double w = 2 * std::numbers::pi / responseSeconds;
    // Step matrix, with e = value - target: v' = (1 - damping) v - spring e, e' = e + step v'. Its
    // determinant is 1 - damping and its trace is 2 - damping - spring × step. Setting these equal
    // to decay² and to the sum of the poles gives the last two lines. Example: response 0.24 s,
    // damping fraction 0.85 gives decay ≈ 0.700, damping ≈ 0.51, spring ≈ 7.7.
    const double decay = std::exp(-dampingFraction * w * step);
    // abs keeps the root real for an over-damped spring, whose poles then take cosh. At a damping
    // fraction of exactly 1 the spread is 0 and cosh(0) = 1, so the trace is 2 × decay.
    const double spread = w * std::sqrt(std::abs(1 - dampingFraction * dampingFraction)) * step;
    const double trace = 2 * decay * (dampingFraction < 1 ? std::cos(spread) : std::cosh(spread));
    const double damping = 1 - decay * decay;
    return {(2 - damping - trace) / step, damping};
}

QColor powerHeroSystemGreen() {
    return QColor(48, 209, 88);
}

PowerHeroLook PowerHeroLook::of(VpnConnectionState state, bool busy) {
    using KIVTheme::kivCyan;
    using KIVTheme::srgb;
    using KIVTheme::withOpacity;
    // The steady ring goes to connected and disconnected, the cyan one at 0.92 opacity to the two
    // moving states.
    const QColor steadyRing = srgb(0.207, 0.902, 0.957);
    const QColor movingRing = withOpacity(kivCyan(), 0.92);

    PowerHeroLook look;
    switch (state) {
    case VpnConnectionState::connected:
        look.title = QStringLiteral("Отключить");
        look.subtitle = QStringLiteral("VPN активен");
        look.swingMs = 1900;
        look.orbitTurnMs = 1050;
        look.discFillOpacity = 0.16;
        look.discShadowOpacity = 0.26;
        look.discShadowRadius = 12;
        look.pulseScaleAtRest = 0.99;
        look.pulseScaleSwung = 1.025;
        look.haloScaleAtRest = 1.0;
        look.haloScaleSwung = 1.04;
        look.haloOpacityAtRest = 0.38;
        look.haloOpacitySwung = 0.64;
        look.orbitArcOpacity = 0;
        look.ringColor = steadyRing;
        look.ringWidth = 7;
        look.buttonShadowOpacity = 0.34;
        look.buttonShadowRadius = 12;
        look.buttonScale = 1.0;
        look.springResponseSeconds = 0.24;
        look.springDampingFraction = 0.85;
        break;
    case VpnConnectionState::connecting:
        look.title = QStringLiteral("Отменить");
        look.subtitle = QStringLiteral("Ждем handshake");
        look.swingMs = 820;
        look.orbitTurnMs = 1050;
        look.discFillOpacity = 0.1;
        look.discShadowOpacity = 0.34;
        look.discShadowRadius = 20;
        look.pulseScaleAtRest = 0.97;
        look.pulseScaleSwung = 1.055;
        look.haloScaleAtRest = 0.98;
        look.haloScaleSwung = 1.08;
        look.haloOpacityAtRest = 0.34;
        look.haloOpacitySwung = 0.86;
        look.orbitArcOpacity = 0.96;
        look.ringColor = movingRing;
        look.ringWidth = 8;
        look.buttonShadowOpacity = 0.42;
        look.buttonShadowRadius = 18;
        look.buttonScale = 1.02;
        look.springResponseSeconds = 0.32;
        look.springDampingFraction = 0.68;
        break;
    case VpnConnectionState::disconnecting:
        look.title = QStringLiteral("Подключить");
        look.subtitle = QStringLiteral("Завершаем");
        look.swingMs = 1050;
        look.orbitTurnMs = 1450;
        look.discFillOpacity = 0.1;
        look.discShadowOpacity = 0.34;
        look.discShadowRadius = 20;
        // The other way round: smaller and fainter with `pulse` true.
        look.pulseScaleAtRest = 1.045;
        look.pulseScaleSwung = 0.985;
        look.haloScaleAtRest = 1.1;
        look.haloScaleSwung = 1.02;
        look.haloOpacityAtRest = 0.84;
        look.haloOpacitySwung = 0.52;
        look.orbitArcOpacity = 0.96;
        look.ringColor = movingRing;
        look.ringWidth = 8;
        look.buttonShadowOpacity = 0.42;
        look.buttonShadowRadius = 18;
        look.buttonScale = 0.985;
        look.springResponseSeconds = 0.36;
        look.springDampingFraction = 0.78;
        break;
    case VpnConnectionState::disconnected:
        look.title = QStringLiteral("Подключить");
        look.subtitle = QStringLiteral("VPN выключен");
        look.swingMs = 2400;
        look.orbitTurnMs = 1050;
        look.discFillOpacity = 0.1;
        look.discShadowOpacity = 0.26;
        look.discShadowRadius = 12;
        look.pulseScaleAtRest = 0.985;
        look.pulseScaleSwung = 1.01;
        look.haloScaleAtRest = 0.99;
        look.haloScaleSwung = 1.03;
        look.haloOpacityAtRest = 0.22;
        look.haloOpacitySwung = 0.34;
        look.orbitArcOpacity = 0;
        look.ringColor = steadyRing;
        look.ringWidth = 7;
        look.buttonShadowOpacity = 0.34;
        look.buttonShadowRadius = 12;
        look.buttonScale = 1.0;
        look.springResponseSeconds = 0.24;
        look.springDampingFraction = 0.85;
        break;
    }
    const bool connected = state == VpnConnectionState::connected;
    // The accent is set after the switch because every state but connected shares the same cyan.
    look.accent = connected ? powerHeroSystemGreen() : kivCyan();

    // The disc's edge lies 111 from the centre, the halo's 114.5; the halo is the accent at a
    // third of its opacity (0.34), so a change of opacity changes its brightest channel by that much.
    const double discTravel = 111 * std::abs(look.pulseScaleSwung - look.pulseScaleAtRest);
    const double haloTravel = 114.5 * std::abs(look.haloScaleSwung - look.haloScaleAtRest);
    const double brightest = std::max({look.accent.redF(), look.accent.greenF(), look.accent.blueF()});
    const double haloShades = 255 * 0.34 * brightest * std::abs(look.haloOpacitySwung - look.haloOpacityAtRest);
    // Example, connected (green, brightest channel 209/255 ≈ 0.82): the disc moves 111 × 0.035 ≈
    // 3.89 px, giving 7.8 steps; the halo moves 114.5 × 0.04 = 4.58 px, giving 9.2 steps; the halo
    // shades are 255 × 0.34 × 0.82 × 0.26 ≈ 18.5. The largest, rounded up, is 19 steps. The outer
    // max keeps at least 1 when nothing swings.
    look.breathingSteps = std::max(1, int(std::ceil(std::max({discTravel / 0.5, haloTravel / 0.5, haloShades}))));
    look.accessibilityLabel = connected ? QStringLiteral("Отключить VPN") : QStringLiteral("Подключить VPN");
    look.showsSpinner = busy;
    // Both the state and busy go into the identity, so a change of either one swaps the label
    // column.
    look.labelIdentity = rawValue(state) + (busy ? QStringLiteral("-true") : QStringLiteral("-false"));
    return look;
}
