#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The application's one latency formatter: the server chip's pill, the picker's rows and the
// sidebar's server row.
namespace KIVLatencyFormatter {

// The latency rounded to the nearest whole millisecond, halves away from zero; nothing when
// it is not finite or the rounded value does not fit a signed 64-bit integer.
std::optional<qint64> wholeMilliseconds(double latencyMs);

// That number in decimal followed by " мс"; nothing when there is no latency or no whole
// number for it.
std::optional<QString> text(std::optional<double> latencyMs);

}  // namespace KIVLatencyFormatter
