#pragma once

#include <QEasingCurve>

// The platform's spring animations (a response and a damping fraction) as Qt animations: the
// spring's step response over the time it takes to settle, drawn as an easing curve.
namespace KIVMotion {

struct Spring {
    double response = 0.5;         // seconds for one undamped oscillation
    double dampingFraction = 1.0;  // 1: critically damped; below 1 it overshoots a little
};

// Where a spring that starts at rest at 0 and is pulled to 1 stands after `seconds`.
double springValue(Spring spring, double seconds);

// Milliseconds until the spring stays within 0.1 % of its target.
int settleMilliseconds(Spring spring);

// springValue over settleMilliseconds, as the progress of an animation of that length;
// from exactly 0 to exactly 1.
QEasingCurve springEasing(Spring spring);

}  // namespace KIVMotion
