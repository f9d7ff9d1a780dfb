#pragma once

#include <QString>

// The application's version facts, from the bundle's information dictionary; sent with every
// API request and report. A plain value: the program reads its bundle once, tests make their
// own.
struct KIVAppInfo {
    // "CFBundleShortVersionString" when it is a text (an empty one included), else "0.1.0".
    QString version = QStringLiteral("0.1.0");
    // "CFBundleVersion" when it is a text, else "1", parsed by parseBuildNumber.
    qint64 buildNumber = 1;

    // The facts of the information file at `path`; the fallbacks for anything missing.
    // Never fails.
    static KIVAppInfo fromInfoFile(const QString& path);
    // An optional sign and one or more ASCII digits, nothing else, in 64-bit signed range;
    // anything else (an empty text included) gives 1.
    static qint64 parseBuildNumber(const QString& text);

    bool operator==(const KIVAppInfo&) const = default;
};
