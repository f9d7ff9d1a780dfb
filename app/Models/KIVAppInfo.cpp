/*
 * Reads the version text and the build number from the bundle's information file. Missing or
 * non-text entries fall back to fixed values. The build number is parsed by hand, with overflow
 * checks.
 */
#include "Models/KIVAppInfo.h"

#include "Platform/BundleInfo.h"

#include <limits>

namespace {

std::optional<QString> textValue(const char* key, const QString& path) {
    const auto v = BundleInfo::value(QString::fromLatin1(key), path);
    if (!v) return std::nullopt;
    // A value of another kind, such as a number, counts as missing.
    if (const auto* text = std::get_if<QString>(&*v)) return *text;
    return std::nullopt;
}

}  // namespace

KIVAppInfo KIVAppInfo::fromInfoFile(const QString& path) {
    KIVAppInfo info;
    info.version = textValue("CFBundleShortVersionString", path).value_or(QStringLiteral("0.1.0"));
    info.buildNumber = parseBuildNumber(textValue("CFBundleVersion", path).value_or(QStringLiteral("1")));
    return info;
}

qint64 KIVAppInfo::parseBuildNumber(const QString& text) {
    constexpr qint64 fallback = 1;
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) return fallback;
    // Accumulate towards the negative side so that the most negative value still fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return fallback;
        const int digit = c - u'0';
        // Checked before multiplying, so value * 10 - digit never goes below the 64-bit minimum. A
        // longer digit run returns 1 instead of wrapping.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) return fallback;
        value = value * 10 - digit;
    }
    if (!negative) {
        // "9223372036854775808" reaches the minimum but has no positive counterpart, so it gives
        // 1. "-9223372036854775808" is kept.
        if (value == std::numeric_limits<qint64>::min()) return fallback;
        value = -value;
    }
    return value;
}
