#pragma once

#include <QUrl>

// Hands a page to the user's browser through the desktop's URL handler (no shell). Needs a
// Qt GUI application; kept apart so the sign-in service and its tests stay headless.
bool openInDesktopBrowser(const QUrl& url);
