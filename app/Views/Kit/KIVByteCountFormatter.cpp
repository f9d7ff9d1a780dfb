#include "Views/Kit/KIVByteCountFormatter.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace KIVByteCountFormatter {

QString fileStyle(quint64 bytes) {
    constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
    const qint64 count = qint64(std::min(bytes, largest));
    // The unit's power as QLocale picks it, so the precision goes with the unit it shows.
    const int power = count == 0 ? 0 : int(std::log10(double(count)) / 3);
    const int decimals = power <= 1 ? 0 : power == 2 ? 1 : 2;
    return QLocale().formattedDataSize(count, decimals, QLocale::DataSizeSIFormat);
}

QString trafficText(quint64 bytes) {
    QString text = fileStyle(bytes);
    text.replace(QStringLiteral("bytes"), QStringLiteral("Б"));
    text.replace(QStringLiteral("byte"), QStringLiteral("Б"));
    return text;
}

}  // namespace KIVByteCountFormatter
