#pragma once

#include "Models/EnumText.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The main window's sections, in the order the sidebar lists them. A section is known by
// its text value: "home", "account", "support", "settings".
enum class AppSection { home, account, support, settings };

// Every section, in order.
inline const QList<AppSection>& allAppSections() {
    static const QList<AppSection> sections{AppSection::home, AppSection::account, AppSection::support,
                                            AppSection::settings};
    return sections;
}

// Exactly the four texts, letter case included: "Settings" names no section.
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
        return QStringLiteral("home");
    }
    static std::optional<AppSection> fromRaw(const QString& raw) {
        for (AppSection section : allAppSections()) {
            if (raw == EnumText::raw(section)) return section;
        }
        return std::nullopt;
    }
};

inline size_t qHash(AppSection section, size_t seed = 0) { return qHash(int(section), seed); }
