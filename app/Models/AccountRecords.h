#pragma once

#include "Models/JsonCodec.h"
#include "Support/Clock.h"

#include <QString>

#include <optional>

// The account's user: part of a session and the reply of the current-user request.
struct KIVUser {
    QString id;
    QString email;
    QString status;

    static KIVUser fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const KIVUser&) const = default;
};

// The signed-in session, in the application's own stored form (keys are the field names).
struct AuthSession {
    KIVUser user;
    QString accessToken;
    std::optional<QString> expiresAt;     // RFC 3339 text, kept unparsed
    std::optional<QString> refreshToken;  // carried through from older stored sessions

    // Due for refresh: `expiresAt` parses and lies at or before now + 300 s.
    bool shouldRefreshSoon(const KIVClock& clock = KIVClock::system()) const;

    static AuthSession fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const AuthSession&) const = default;
};
