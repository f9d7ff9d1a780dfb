#pragma once

#include "Models/EnumText.h"

#include <QColor>
#include <QHashFunctions>
#include <QString>

#include <optional>

// The status badge's rules: its tones and the colours of each. Screens also use the tone
// for the value of a row (settings, payments, account). QML names a tone by its raw text.
class KIVStatusBadge {
public:
    KIVStatusBadge() = delete;

    enum class Tone { good, warning, neutral, danger };

    static QColor textColor(Tone tone);
    static QColor fill(Tone tone);
};

// "good", "warning", "neutral", "danger".
template <>
struct EnumText<KIVStatusBadge::Tone> {
    static QString raw(KIVStatusBadge::Tone tone);
    static std::optional<KIVStatusBadge::Tone> fromRaw(const QString& raw);
};

inline size_t qHash(KIVStatusBadge::Tone tone, size_t seed = 0) {
    return qHash(int(tone), seed);
}
