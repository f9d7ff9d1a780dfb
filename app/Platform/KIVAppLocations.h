#pragma once

#include <QString>

// Every place on disk the application reads, writes or runs. The shipped program takes
// `standard()`, the only code that asks the process where things are; tests build their own
// value around a temporary folder. The system paths default to the platform's exact ones;
// every other field starts empty, so a value may name only the fields it sets.
struct KIVAppLocations {
    // The running user's home folder (from the user database), absolute.
    QString home{};
    // The running user's login name.
    QString userName{};
    // The user's Application Support folder: the platform's per-user data folder.
    QString applicationSupport{};
    // The desktop's per-user configuration and data folders (autostart and application
    // entries live there).
    QString xdgConfigHome{};
    QString xdgDataHome{};
    // The private folder of the socket on which the running instance takes the URLs of later
    // launches.
    QString callbackSocketFolder{};
    // The user settings file; empty: the platform's standard settings of this application.
    QString settingsFile{};
    // The running program, and its bundle's resources folder and information file (empty
    // when the program does not run from a bundle).
    QString applicationPath{};
    QString bundleResources{};
    QString bundleInfoFile{};

    // The privileged helper and the system tools that install and check it.
    QString helperSocket = QStringLiteral("/var/run/kiv-helper.sock");
    QString helperDir = QStringLiteral("/Library/Application Support/KIV VPN/helper");
    QString helperPlist = QStringLiteral("/Library/LaunchDaemons/app.kiv.vpn.helper.plist");
    QString codesign = QStringLiteral("/usr/bin/codesign");
    QString launchctl = QStringLiteral("/bin/launchctl");
    QString osascript = QStringLiteral("/usr/bin/osascript");
    QString installLog = QStringLiteral("/tmp/kiv-vpn-install.log");

    // "KIV Native" inside the Application Support folder: the application's own files.
    QString nativeFolder() const;
    // The tunnel configuration the helper reads: ".kiv/kiv.conf" in the home folder. Always
    // absolute: a relative home is taken from the root.
    QString helperConfigPath() const;

    static KIVAppLocations standard();
};
