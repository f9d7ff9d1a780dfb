/*
 * Turns an optional latency in milliseconds into display text: it rounds to a whole number, gives
 * nothing for non-finite or out-of-range values, and then appends the unit.
 */
#include "Views/Kit/KIVLatencyFormatter.h"

#include <cmath>

namespace KIVLatencyFormatter {

std::optional<qint64> wholeMilliseconds(double latencyMs) {
    if (!std::isfinite(latencyMs)) return std::nullopt;
    const double rounded = std::round(latencyMs);
    // -2^63 and 2^63 are exact doubles; the signed range is [-2^63, 2^63).
    constexpr double bound = 9223372036854775808.0;
    if (rounded < -bound || rounded >= bound) return std::nullopt;
    return qint64(rounded);
}

std::optional<QString> text(std::optional<double> latencyMs) {
    if (!latencyMs) return std::nullopt;
    const std::optional<qint64> whole = wholeMilliseconds(*latencyMs);
    if (!whole) return std::nullopt;
    // For example, 12.5 rounds to 13 because halves go away from zero, which gives "13 мс".
    return QString::number(*whole) + QStringLiteral(" мс");
}

}  // namespace KIVLatencyFormatter
