/*
 * Chooses the application's font family once per process. Inter is used when the font database
 * lists it with Cyrillic. Otherwise the fallback is the desktop's general font or the sans-serif
 * alias if either has Cyrillic, then the first proportional Cyrillic family. The weight functions
 * read the chosen family's upright styles and snap a requested weight to the nearest one it has,
 * and install() sets family then fallback as the default.
 */
#include "Views/Kit/KIVFonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>

namespace KIVFonts {
namespace {

bool hasCyrillic(const QString& family) {
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::Cyrillic);
}

constexpr QLatin1String kFamily("Inter");

QString findFallback() {
    // The desktop's own font first, then what the font configuration calls sans-serif.
    const QStringList candidates = {
        QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family(),
        QFontInfo(QFont(QStringLiteral("sans-serif"))).family(),
    };
    for (const QString& candidate : candidates) {
        // Inter is skipped so that the fallback always differs from the primary family.
        if (candidate != kFamily && hasCyrillic(candidate)) return candidate;
    }
    for (const QString& candidate : QFontDatabase::families(QFontDatabase::Cyrillic)) {
        if (candidate != kFamily && !QFontDatabase::isFixedPitch(candidate)) return candidate;
    }
    // If nothing qualifies, the desktop's font is used even without Cyrillic.
    return candidates.first();
}

}  // namespace

QString fallbackFamily() {
    // A function-local static, computed on first call only.
    static const QString found = findFallback();
    return found;
}

QString family() {
    static const QString found = QFontDatabase::families().contains(kFamily) && hasCyrillic(kFamily)
                                     ? QString(kFamily)
                                     : fallbackFamily();
    return found;
}

QList<int> availableWeights() {
    QList<int> weights;
    const QString name = family();
    for (const QString& style : QFontDatabase::styles(name)) {
        if (QFontDatabase::italic(name, style)) continue;
        const int w = QFontDatabase::weight(name, style);
        // Several styles can share a weight, so each weight is kept once; non-positive weights are
        // ignored.
        if (w > 0 && !weights.contains(w)) weights.append(w);
    }
    std::sort(weights.begin(), weights.end());
    // Never empty, so weight() may take first() safely.
    if (weights.isEmpty()) weights.append(QFont::Normal);
    return weights;
}

int weight(int wanted) {
    const QList<int> weights = availableWeights();
    // With weights {400, 600} and wanted 500, both are 100 away and 600 wins as the heavier.
    int best = weights.first();
    for (int w : weights) {
        const int distance = std::abs(w - wanted);
        const int bestDistance = std::abs(best - wanted);
        if (distance < bestDistance || (distance == bestDistance && w > best)) best = w;
    }
    return best;
}

void install() {
    QFont font = QGuiApplication::font();
    font.setFamilies({family(), fallbackFamily()});
    QGuiApplication::setFont(font);
}

}  // namespace KIVFonts
