/*
 * Decodes and encodes the user and session records through the shared JSON reader and writer, and
 * decides whether a session's expiry is close enough to refresh. Keys match the field names, so a
 * session written by toJson reads back through fromJson.
 */
#include "Models/AccountRecords.h"

#include "Support/DateParsing.h"

KIVUser KIVUser::fromJson(const JsonObjectReader& r) {
    return {r.required<QString>("id"), r.required<QString>("email"),
            r.required<QString>("status")};
}

void KIVUser::toJson(JsonObjectWriter& w) const {
    w.put("id", id);
    w.put("email", email);
    w.put("status", status);
}

bool AuthSession::shouldRefreshSoon(const KIVClock& clock) const {
    if (!expiresAt) return false;
    // Text that does not parse counts as not due, the same as a missing expiry. Example: expiry
    // 10:04:00 with now 10:00:00 is 240 s away, which is within 300, so the result is true.
    const auto expiry = parseRfc3339(*expiresAt);
    if (!expiry) return false;
    return *expiry <= clock.now().addSecs(300);
}

AuthSession AuthSession::fromJson(const JsonObjectReader& r) {
    return {r.required<KIVUser>("user"), r.required<QString>("accessToken"),
            r.optional<QString>("expiresAt"), r.optional<QString>("refreshToken")};
}

void AuthSession::toJson(JsonObjectWriter& w) const {
    w.put("user", user);
    w.put("accessToken", accessToken);
    w.put("expiresAt", expiresAt);
    w.put("refreshToken", refreshToken);
}
