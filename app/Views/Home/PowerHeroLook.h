#pragma once

#include "Services/HelperLink/VpnStatus.h"

#include <QColor>
#include <QString>

// Everything the power control shows for one tunnel state and busy flag: its texts, its
// accent, and the values its layers take and swing between. The control itself is never
// disabled: what a press means in each state belongs to the state object's power toggle.
struct PowerHeroLook {
    QString title;
    QString subtitle;
    // The whole control is one accessibility element with this label.
    QString accessibilityLabel;
    QColor accent;
    bool showsSpinner = false;
    // Identifies the label column ("connecting-true"): a new identity replaces the column
    // with the scale-and-fade transition.
    QString labelIdentity;

    // The disc and the halo swing between their values for `pulse` false and true, one way
    // per swing.
    int swingMs = 0;
    // One turn of the orbit arc.
    int orbitTurnMs = 0;
    double discFillOpacity = 0;
    double discShadowOpacity = 0;
    double discShadowRadius = 0;
    double pulseScaleAtRest = 0;   // `pulse` false
    double pulseScaleSwung = 0;    // `pulse` true
    double haloScaleAtRest = 0;
    double haloScaleSwung = 0;
    double haloOpacityAtRest = 0;
    double haloOpacitySwung = 0;
    double orbitArcOpacity = 0;
    // Steps to a swing of the breathing: as many as it takes for no step to move the disc's
    // or the halo's edge by more than half a pixel, nor change the halo's colour by more than a
    // shade. A frame drawn between them would look like the last one.
    int breathingSteps = 1;

    QColor ringColor;
    double ringWidth = 0;
    double buttonShadowOpacity = 0;
    double buttonShadowRadius = 0;
    double buttonScale = 1;
    double springResponseSeconds = 0;
    double springDampingFraction = 0;

    static PowerHeroLook of(VpnConnectionState state, bool busy);

    bool operator==(const PowerHeroLook&) const = default;
};

// A spring of the platform (its response time and damping fraction, unit mass) as Qt's
// SpringAnimation steps it: every 16 ms the velocity gains `spring` × (target - value) and
// loses `damping` × itself, and the value moves by velocity × 0.016. The constants give the
// steps the platform spring's own decay and swing, so the two move alike.
struct QtSpringSteps {
    double spring = 0;
    double damping = 0;
};
QtSpringSteps qtSpringSteps(double responseSeconds, double dampingFraction);

// The desktop has no system green; this is the green of the platform's dark appearance,
// which the application's dark ground matches.
QColor powerHeroSystemGreen();
