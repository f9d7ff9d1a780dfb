/*
 * Builds the session error from the platform's domain and code, with text that quotes the code as
 * a number.
 */
#include "Platform/WebAuthSession.h"

WebAuthSessionError::WebAuthSessionError(Code code)
    : PlatformError(domainName(), code,
                    QStringLiteral("The operation couldn\u2019t be completed. "
                                   "(com.apple.AuthenticationServices.WebAuthenticationSession "
                                   "error %1.)")
                        .arg(qint64(code))) {}
