/*
 * Lists the main window's sections and maps each one to its lowercase text and back through
 * EnumText. JSON and settings code can then store a section by name.
 */
#pragma once

#include "Models/EnumText.h"

#include <QString>

#include <array>
#include <optional>

// The main window's sections, in the order the sidebar lists them.
enum class AppSection { home, account, support, settings };

inline constexpr std::array<AppSection, 4> allAppSections{AppSection::home, AppSection::account,
                                                          AppSection::support, AppSection::settings};

template <>
struct EnumText<AppSection> {
    static QString raw(AppSection section) {
        switch (section) {
            case AppSection::home:
                return QStringLiteral("home");
            case AppSection::account:
                return QStringLiteral("account");
            case AppSection::support:
                return QStringLiteral("support");
            case AppSection::settings:
                return QStringLiteral("settings");
        }
        // Reached only for a value outside the four enumerators, such as one cast from an integer.
        // It falls back to home.
        return QStringLiteral("home");
    }
    // Exactly one of the four texts; "Settings" names no section.
    static std::optional<AppSection> fromRaw(const QString& raw) {
        // Compares against raw() of each section, so the two directions cannot drift apart.
        for (AppSection section : allAppSections) {
            if (raw == EnumText::raw(section)) return section;
        }
        return std::nullopt;
    }
};
