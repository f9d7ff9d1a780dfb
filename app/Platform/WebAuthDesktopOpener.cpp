/*
 * Passes the URL to QDesktopServices and returns whether a handler took it.
 */
#include "Platform/WebAuthDesktopOpener.h"

#include <QDesktopServices>

bool openInDesktopBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }
