#pragma once

#include <QString>

#include <optional>

// The application's version facts, from the bundle's information dictionary. Each read
// consults the dictionary again; nothing is cached. Safe from any thread; never fails.
namespace KIVAppInfo {

// "CFBundleShortVersionString" when it is a text (an empty one included), else "0.1.0".
QString version();

// "CFBundleVersion" when it is a text, else "1", parsed by parseBuildNumber.
qint64 buildNumber();

// An optional sign and one or more ASCII digits, nothing else, in 64-bit signed range;
// anything else (an empty text included) gives 1.
qint64 parseBuildNumber(const QString& text);

}  // namespace KIVAppInfo
