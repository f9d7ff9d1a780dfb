/*
 * Maps each badge tone to its text colour, its fill colour and its raw text name, and maps raw
 * text back to a tone.
 */
#include "Views/Kit/KIVStatusBadge.h"

#include "Views/Kit/KIVTheme.h"

using Tone = KIVStatusBadge::Tone;
using namespace KIVTheme;

QColor KIVStatusBadge::textColor(Tone tone) {
    switch (tone) {
    case Tone::good: return kivCyanLight();
    case Tone::warning: return srgb(1.0, 0.76, 0.36);
    case Tone::neutral: return kivSecondaryText();
    case Tone::danger: return srgb(1.0, 0.48, 0.48);
    }
    // This line is reached only for a value outside the four enumerators, and it falls back to the
    // neutral colour, as the other switches do.
    return kivSecondaryText();
}

QColor KIVStatusBadge::fill(Tone tone) {
    switch (tone) {
    case Tone::good: return withOpacity(kivCyan(), 0.16);
    case Tone::warning: return withOpacity(srgb(1.0, 0.62, 0.18), 0.15);
    case Tone::neutral: return withOpacity(Qt::white, 0.08);
    case Tone::danger: return withOpacity(srgb(1.0, 0.22, 0.22), 0.14);
    }
    return withOpacity(Qt::white, 0.08);
}

QString EnumText<Tone>::raw(Tone tone) {
    switch (tone) {
    case Tone::good: return QStringLiteral("good");
    case Tone::warning: return QStringLiteral("warning");
    case Tone::neutral: return QStringLiteral("neutral");
    case Tone::danger: return QStringLiteral("danger");
    }
    return QStringLiteral("neutral");
}

// Matches each tone's raw() text exactly, so the two directions always agree; any other text,
// including a change of letter case, gives nothing.
std::optional<Tone> EnumText<Tone>::fromRaw(const QString& raw) {
    for (Tone tone : {Tone::good, Tone::warning, Tone::neutral, Tone::danger}) {
        if (raw == EnumText<Tone>::raw(tone)) return tone;
    }
    return std::nullopt;
}
