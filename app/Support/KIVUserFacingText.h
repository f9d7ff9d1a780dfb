#pragma once

#include <QString>

#include <optional>

// The one mapping from raw helper and API texts to the short Russian lines users read.
class KIVUserFacingText {
public:
    KIVUserFacingText() = delete;

    // Nothing for nothing, for blank text and for texts that should not be shown; a fixed
    // message for the known texts; otherwise the text trimmed, its letter case kept.
    static std::optional<QString> status(const std::optional<QString>& text);
};
