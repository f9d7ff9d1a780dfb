/*
 * Parses text in strict mode and returns it only as an absolute http or https URL with a host.
 */
#include "Support/WebAddress.h"

namespace KIVWebAddress {

std::optional<QUrl> openable(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    // Lower-cased first, so "HTTPS" also passes.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    return url;
}

}  // namespace KIVWebAddress
