#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Makes this application the desktop's handler of its URL schemes: its desktop entry in the
// user's applications folder names the schemes, and the user's "mimeapps.list" makes it the
// default handler of each. No shell and no desktop tool is run; the files are written
// directly, each replaced in one step. A later launch that the desktop starts with a URL hands
// it to the running instance (Platform/CallbackURLForwarder).
namespace DeepLinkRegistrationService {

// In this order.
inline const QStringList schemes{QStringLiteral("tarnholm"), QStringLiteral("kiv")};

// The desktop entry's file name, also the handler's name in "mimeapps.list".
inline const QString desktopEntryName = QStringLiteral("app.kiv.vpn.native.desktop");

struct Locations {
    QString applicationPath;  // the running program; its path goes into the entry's Exec
    QString xdgDataHome;      // the entry goes to <xdgDataHome>/applications
    QString xdgConfigHome;    // <xdgConfigHome>/mimeapps.list
};

// Receives one line for each scheme that could not be registered (the system log in the
// program).
using Log = std::function<void(const QString& line)>;

// The entry, then the default handler of each scheme. A failure is logged as
// "KIV failed to register <scheme> deep link handler at <application path>: <reason>" and the
// next scheme is still tried; nothing is thrown.
void registerPreferredHandlers(const Locations& locations, const Log& log);

// The entry's text for a program path; empty when the path cannot be written in an entry
// (empty, relative, control characters).
QByteArray desktopEntry(const QString& applicationPath);

// `mimeapps` with `scheme`'s default handler set to this application in its
// "[Default Applications]" group (added when missing); every other line stays as it was.
QByteArray withDefaultHandler(const QByteArray& mimeapps, const QString& scheme);

}  // namespace DeepLinkRegistrationService
