#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Addresses the service hands the application to show in the user's browser (a payment
// page, a download). Only web pages are opened: another scheme would start some other
// program (a file, a script, another application's link), and a relative text names no page.
namespace KIVWebAddress {

// The text as an absolute "http" or "https" URL with a host; nothing for anything else.
std::optional<QUrl> openable(const QString& text);

}  // namespace KIVWebAddress
