#pragma once

// How the API client reads a reply once it has arrived: the status rule, the service's
// message in a failed reply, and the decoding of the operation's record (the records of the
// model and the replies only this client reads). Nothing here knows the transport, so the
// reading is built and fuzzed on its own, exactly as the client runs it.

#include "Models/AccountRecords.h"
#include "Models/JsonCodec.h"
#include "Models/VpnRecords.h"
#include "Services/APIClient/KIVAPIError.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <type_traits>

// The reply of operations whose body is not used: any JSON, or no body at all.
struct EmptyResponse {
    bool operator==(const EmptyResponse&) const = default;
};

namespace APIReplies {

// Replies that only this client reads.
struct AuthSessionPayload {
    QString accessToken;
    std::optional<QString> expiresAt;
    static AuthSessionPayload fromJson(const JsonObjectReader& r) {
        return {r.required<QString>("access_token"), r.optional<QString>("expires_at")};
    }
};

struct AuthResponse {
    KIVUser user;
    AuthSessionPayload session;
    static AuthResponse fromJson(const JsonObjectReader& r) {
        return {r.required<KIVUser>("user"), r.required<AuthSessionPayload>("session")};
    }
    AuthSession toSession() const {
        return AuthSession{user, session.accessToken, session.expiresAt, std::nullopt};
    }
};

struct NativeDeviceRegistrationResponse {
    VpnDevice device;
    static NativeDeviceRegistrationResponse fromJson(const JsonObjectReader& r) {
        return {r.required<VpnDevice>("device")};
    }
};

struct SupportSocketTicketResponse {
    std::optional<QString> ticket;
    static SupportSocketTicketResponse fromJson(const JsonObjectReader& r) {
        return {r.optional<QString>("ticket")};
    }
};

// The message of a failed reply: its JSON "message" text, else the body as UTF-8 text,
// else "HTTP request failed". Never throws.
QString errorMessage(const QByteArray& body);

// A reply as an operation's result. No status: not an HTTP reply, KIVAPIError::invalidResponse.
// A status outside 200 to 299: KIVAPIError::http with the service's message. Otherwise the
// body decoded as T (JsonDecodeError); an empty body is an EmptyResponse, and any well-formed
// JSON too.
template <class T>
T read(std::optional<int> status, const QByteArray& body) {
    if (!status) throw KIVAPIError::invalidResponse();
    if (*status < 200 || *status > 299) throw KIVAPIError::http(*status, errorMessage(body));
    if constexpr (std::is_same_v<T, EmptyResponse>) {
        if (!body.isEmpty()) jsoncodec::parse(body);
        return EmptyResponse{};
    } else {
        return decodeJson<T>(body);
    }
}

}  // namespace APIReplies
