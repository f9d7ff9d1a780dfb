#include "Views/Kit/KIVMotion.h"

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KIVMotion {
namespace {

constexpr double kSettled = 0.001;
// Qt's Bézier easing holds at most ten segments.
constexpr int kSegments = 10;

double angularFrequency(Spring spring) { return 2 * std::numbers::pi / std::max(spring.response, 1e-3); }
double damping(Spring spring) { return std::max(spring.dampingFraction, 1e-3); }

// The spring's speed (units per second) after `seconds`.
double springVelocity(Spring spring, double t) {
    const double w = angularFrequency(spring);
    const double z = damping(spring);
    if (z >= 1) {  // treated as critically damped
        return w * w * t * std::exp(-w * t);
    }
    const double wd = w * std::sqrt(1 - z * z);
    return w * w / wd * std::exp(-z * w * t) * std::sin(wd * t);
}

}  // namespace

double springValue(Spring spring, double t) {
    if (t <= 0) return 0;
    const double w = angularFrequency(spring);
    const double z = damping(spring);
    if (z >= 1) return 1 - std::exp(-w * t) * (1 + w * t);
    const double root = std::sqrt(1 - z * z);
    const double wd = w * root;
    return 1 - std::exp(-z * w * t) * (std::cos(wd * t) + z / root * std::sin(wd * t));
}

int settleMilliseconds(Spring spring) {
    const double w = angularFrequency(spring);
    const double z = damping(spring);
    double seconds = 0;
    if (z >= 1) {
        // e^(-wt)(1 + wt) falls below the bound; found by stepping, it has no closed form.
        seconds = 0;
        while (std::exp(-w * seconds) * (1 + w * seconds) > kSettled) seconds += 0.001;
    } else {
        // The envelope of the oscillation bounds the distance to the target.
        seconds = std::log(1 / (kSettled * std::sqrt(1 - z * z))) / (z * w);
    }
    return std::max(1, int(std::ceil(seconds * 1000)));
}

QEasingCurve springEasing(Spring spring) {
    // Cubic segments that meet the spring's value and slope at their ends (Hermite, written as
    // Bézier control points); time runs evenly along each segment's x. The segments are shorter
    // at the start, where the spring bends most.
    const double duration = settleMilliseconds(spring) / 1000.0;
    QEasingCurve curve(QEasingCurve::BezierSpline);
    const auto value = [&](double p) { return p >= 1 ? 1.0 : springValue(spring, p * duration); };
    const auto slope = [&](double p) { return springVelocity(spring, p * duration) * duration; };
    for (int i = 0; i < kSegments; ++i) {
        const double p0 = std::pow(double(i) / kSegments, 1.5);
        const double p1 = std::pow(double(i + 1) / kSegments, 1.5);
        const double third = (p1 - p0) / 3;
        curve.addCubicBezierSegment(QPointF(p0 + third, value(p0) + third * slope(p0)),
                                    QPointF(p1 - third, value(p1) - third * slope(p1)), QPointF(p1, value(p1)));
    }
    return curve;
}

}  // namespace KIVMotion
