/*
 * Gives each transport error the NSURLErrorDomain domain, its numeric code and the fixed English
 * text the system uses for that code, so later layers can match on either the code or the wording.
 */
#include "Services/APIClient/URLError.h"

// The code stored in the base is the enum value itself, so code() and urlCode() agree; for
// example, timedOut gives -1001.
URLError::URLError(Code code) : PlatformError(domainName(), code, descriptionFor(code)), code_(code) {}

QString URLError::descriptionFor(Code code) {
    switch (code) {
    case cancelled: return QStringLiteral("cancelled");
    case badURL: return QStringLiteral("bad URL");
    case timedOut: return QStringLiteral("The request timed out.");
    case unsupportedURL: return QStringLiteral("unsupported URL");
    case cannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case cannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case networkConnectionLost: return QStringLiteral("The network connection was lost.");
    case httpTooManyRedirects: return QStringLiteral("too many HTTP redirects");
    case notConnectedToInternet:
        return QStringLiteral("The Internet connection appears to be offline.");
    case badServerResponse: return QStringLiteral("bad server response");
    case dataLengthExceedsMaximum: return QStringLiteral("resource exceeds maximum size");
    case secureConnectionFailed:
        return QStringLiteral(
            "An SSL error has occurred and a secure connection to the server cannot be made.");
    // Both unknown and any value outside the listed codes fall through the switch to the generic
    // text.
    case unknown: break;
    }
    return QStringLiteral("unknown error");
}
