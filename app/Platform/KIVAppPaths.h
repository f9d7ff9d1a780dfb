#pragma once

#include <QString>

// Where the application keeps its per-user files. The shipped program takes `standard()`;
// tests build their own value around a temporary folder.
struct KIVAppPaths {
    // The user's Application Support folder.
    QString applicationSupport;

    // The platform's per-user data folder, or "Library/Application Support" in the home
    // folder when the platform names none.
    static KIVAppPaths standard();

    // "KIV Native" inside the Application Support folder: the application's own files.
    QString nativeFolder() const;
};
