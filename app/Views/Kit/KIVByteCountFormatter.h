#pragma once

#include <QString>
#include <QtGlobal>

// The application's one byte-count formatter, for the home screen's traffic counters and
// the status item's detail line.
namespace KIVByteCountFormatter {

// The count as a file-style byte formatter writes it: decimal units (1 kB = 1000 bytes) in
// the current locale's words, whole kilobytes, megabytes with one decimal, larger units
// with two. The counters are unsigned; one above the largest signed 64-bit value is shown
// as that value.
QString fileStyle(quint64 bytes);

// The traffic panel's text: fileStyle() with the English unit words "bytes", then "byte",
// replaced by "Б" (exact, case-sensitive). Other languages' words stay as they are.
QString trafficText(quint64 bytes);

}  // namespace KIVByteCountFormatter
