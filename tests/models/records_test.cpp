// Each record's own quirks: required keys, leniency, derived values and round trips.
#include "Models/AccountRecords.h"
#include "Models/BillingRecords.h"
#include "Models/SupportRecords.h"
#include "Models/VpnRecords.h"

#include <gtest/gtest.h>

namespace {

// Checks each record type's decode and encode rules through decodeJson, encodeJson and
// encodeJsonValue. It covers which keys are required, which bad values are tolerated or rejected,
// what derived values such as shouldRefreshSoon and displayName return, and that round trips
// compare equal. Account, billing, VPN and support records each have their own tests. Some inputs
// are JSON templates where arg fills one field, so the same record can be tried with values of
// different types.
Json encoded(const auto& value) { return encodeJsonValue(value); }

// Every field except id keeps its default, so only the id sets this device apart.
VpnDevice deviceWithId(const QString& id) {
    VpnDevice d;
    d.id = id;
    return d;
}

// A minimal user with id, email and status, reused inside the session inputs.
const char* kUser = R"({"id":"u1","email":"a@b.c","status":"active"})";

TEST(AccountRecords, SessionDecodingAndEncoding) {
    const QByteArray minimal =
        QByteArray(R"({"user":)") + kUser + R"(,"accessToken":"tok","expiresAt":null})";
    // A null expiresAt decodes as absent, and so does the missing refreshToken.
    const auto s = decodeJson<AuthSession>(minimal);
    EXPECT_EQ(s.user.email, "a@b.c");
    EXPECT_FALSE(s.expiresAt);
    EXPECT_FALSE(s.refreshToken);
    // Encoding leaves out both empty optionals, so the null expiresAt is dropped rather than
    // written back as null.
    EXPECT_EQ(encoded(s), Json::parse(QByteArray(R"({"user":)") + kUser +
                                      R"(,"accessToken":"tok"})"));

    const QByteArray withRefresh = QByteArray(R"({"user":)") + kUser +
                                   R"(,"accessToken":"t","expiresAt":"x","refreshToken":"r"})";
    const auto full = decodeJson<AuthSession>(withRefresh);
    EXPECT_EQ(full.refreshToken, "r");
    // A session with every field set survives encode then decode unchanged.
    EXPECT_EQ(decodeJson<AuthSession>(encodeJson(full)), full);
    auto other = full;
    other.refreshToken.reset();
    // refreshToken takes part in equality, so clearing it alone makes the sessions differ.
    EXPECT_NE(other, full);

    // A session without a user fails, and so does a user without status.
    EXPECT_THROW(decodeJson<AuthSession>(R"({"accessToken":"t"})"), JsonDecodeError);
    EXPECT_THROW(decodeJson<AuthSession>(
                     R"({"user":{"id":"u","email":"e"},"accessToken":"t"})"),
                 JsonDecodeError);
}

TEST(AccountRecords, ShouldRefreshSoon) {
    // The clock is fixed, so each expiry is measured from a known now. A refresh is due when the
    // expiry is at most 300 s away or already past. 300 s counts as due, while 300.999 s and 301 s
    // do not. Text without a zone, with a blank instead of T, with leading space, or naming an
    // impossible day is treated as not due.
    const KIVManualClock clock(QDateTime(QDate(2026, 1, 2), QTime(3, 0, 0), Qt::UTC));
    struct Row {
        std::optional<QString> expiresAt;
        bool expected;
    } rows[] = {
        {std::nullopt, false},
        {"2026-01-02T03:05:00Z", true},        // exactly now + 300 s
        {"2026-01-02T03:05:01Z", false},       // now + 301 s
        {"2026-01-02T03:05:00.999Z", false},   // just past the margin
        {"2026-01-02T03:04:59.123Z", true},
        {"2026-01-02T06:05:00+03:00", true},   // same instant as the first, other zone
        {"2026-01-02T01:05:01-02:00", false},
        {"2025-12-31T00:00:00Z", true},        // past
        {"2026-01-02 03:04:05Z", false},       // blank instead of T
        {"2026-01-02", false},
        {"", false},
        {"2026-01-02T03:04:05", false},        // no zone
        {" 2026-01-02T03:04:05Z", false},      // not trimmed
        {"2026-02-30T03:04:05Z", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expiresAt.value_or("<absent>").toStdString());
        // The session is built by position: a user, an access token, the row's expiry and no
        // refresh token.
        AuthSession s{{"u", "e", "s"}, "t", row.expiresAt, std::nullopt};
        EXPECT_EQ(s.shouldRefreshSoon(clock), row.expected);
    }
}

TEST(BillingRecords, EntitlementAndPlans) {
    const auto e = decodeJson<Entitlement>(R"({"active":false,"vpn_access":true})");
    // hasAccess is true here even though active is false.
    EXPECT_TRUE(e.hasAccess());
    EXPECT_FALSE(e.planId);
    EXPECT_FALSE(e.remainingText);
    // vpn_access is required, and active must be a real boolean, not 1.
    EXPECT_THROW(decodeJson<Entitlement>(R"({"active":true})"), JsonDecodeError);
    EXPECT_THROW(decodeJson<Entitlement>(R"({"active":1,"vpn_access":true})"), JsonDecodeError);

    const char* plan =
        R"({"id":"p","amount_cents":%1,"currency":"RUB","interval":"monthly",
            "device_limit":5,"tier":"pro","status":"active"})";
    // The template's %1 is filled with the amount, first as a whole number and then as a fraction.
    const auto p = decodeJson<BillingPlan>(QString::fromLatin1(plan).arg("29900").toUtf8());
    EXPECT_FALSE(p.name);
    EXPECT_FALSE(p.provider);
    EXPECT_EQ(p.amountCents, 29900);
    // 299.5 is not a whole number, so the integer rule rejects amount_cents.
    EXPECT_THROW(decodeJson<BillingPlan>(QString::fromLatin1(plan).arg("299.5").toUtf8()),
                 JsonDecodeError);

    const auto pay = decodeJson<BillingPayment>(
        R"({"id":"x","provider":"card","amount_minor":100,"currency":"RUB","method":"card",
            "status":"refunded","refunded_amount_minor":50,"created_at":"2026-01-01T00:00:00Z"})");
    // The partial refund amount is kept, and the unsent paidAt stays absent.
    EXPECT_EQ(pay.refundedAmountMinor, 50);
    EXPECT_FALSE(pay.paidAt);
}

TEST(BillingRecords, SummaryRoundTripAndEquality) {
    BillingPlanOption option{"p", "card", "Pro", "299 ₽ · 5 устройств", "Выбрать", true, false};
    BillingSummary summary{"Подписка", "sub", "empty", BillingEntitlementStatus::active,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           {option}};
    // Encoding the summary with no current plan leaves out the currentPlan key.
    const Json json = encoded(summary);
    EXPECT_FALSE(json.contains("currentPlan"));
    // The status enum is written as its lowercase text.
    EXPECT_EQ(json["entitlementStatus"], "active");
    // With the plan options in its list, the summary survives encode then decode unchanged.
    EXPECT_EQ(decodeJson<BillingSummary>(encodeJson(summary)), summary);

    auto withPlan = summary;
    withPlan.currentPlan = option;
    // A present currentPlan also survives the round trip.
    EXPECT_EQ(decodeJson<BillingSummary>(encodeJson(withPlan)), withPlan);

    auto flipped = summary;
    flipped.plans[0].disabled = true;
    // Equality reaches into the option list, so flipping one option's disabled flag makes the
    // summaries differ.
    EXPECT_NE(flipped, summary);

    // Status text must match exactly. A capitalized word, an unknown word, an empty string and a
    // number all fail to decode.
    for (const char* word : {"\"Active\"", "\"paused\"", "\"\"", "1"}) {
        Json bad = json;
        bad["entitlementStatus"] = Json::parse(word);
        EXPECT_THROW(decodeJson<BillingSummary>(QByteArray::fromStdString(bad.dump())),
                     JsonDecodeError)
            << word;
    }
    // The missingCheckoutURL case carries a fixed user-facing text.
    EXPECT_EQ(BillingError(BillingError::Case::missingCheckoutURL).description(),
              "Платежная ссылка недоступна.");
}

TEST(VpnRecords, DisplayName) {
    // displayName gives the flag, a space and the city when both are present, and the city alone
    // when there is no flag. A city of only blanks or line breaks gives the uppercased id instead.
    // Otherwise only spaces and tabs are trimmed from the city shown. Uppercasing maps ß to SS.
    struct Row {
        const char* id;
        const char* city;
        std::optional<QString> flag;
        QString expected;
    } rows[] = {
        {"de", "Berlin", QString("🇩🇪"), "🇩🇪 Berlin"},
        {"de", "Berlin", std::nullopt, "Berlin"},
        {"de", " \t ", QString("🇩🇪"), "DE"},
        {"de", "\n", std::nullopt, "DE"},
        {"nl", "\nAmsterdam", std::nullopt, "\nAmsterdam"},  // line breaks survive
        {"nl", "Amsterdam\t", QString("🇳🇱"), "🇳🇱 Amsterdam"},
        {"straße", "", std::nullopt, "STRASSE"},            // full case mapping
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.city);
        // Only the id, city and flag change between rows; every other field is held fixed.
        VpnLocation l{row.id, "XX", row.city, row.flag, "available", "ok", 1, std::nullopt};
        EXPECT_EQ(l.displayName(), row.expected);
    }
}

TEST(VpnRecords, DeviceIsReadLeniently) {
    const auto only = decodeJson<VpnDevice>(R"({"id":"d1"})");
    // Only id is required. Every other field takes its empty default, and hasPushToken is false.
    EXPECT_EQ(only, (VpnDevice{"d1", "", "", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                               false}));

    struct Row {
        const char* json;
        // A non-empty push_token string sets hasPushToken even against an explicit false, and a
        // true flag counts even when the token is not a string. A has_push_token that is not a
        // boolean is ignored, and an empty token string does not count.
        bool hasPushToken;
    } rows[] = {
        {R"({"id":"d","has_push_token":false,"push_token":"x"})", true},
        {R"({"id":"d","has_push_token":"yes"})", false},
        {R"({"id":"d","push_token":" "})", true},
        {R"({"id":"d","push_token":""})", false},
        {R"({"id":"d","has_push_token":true,"push_token":7})", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decodeJson<VpnDevice>(row.json).hasPushToken, row.hasPushToken) << row.json;
    }

    // Wrong-typed optional fields are dropped rather than failing the record. Name and status fall
    // back to empty text, while latency and public key become absent.
    const auto loose = decodeJson<VpnDevice>(
        R"({"id":"d","name":5,"status":null,"latency_ms":"12","endpoint":"1.2.3.4:51820",
            "public_key":["k"]})");
    EXPECT_EQ(loose.name, "");
    EXPECT_EQ(loose.status, "");
    EXPECT_FALSE(loose.latencyMs);
    EXPECT_FALSE(loose.publicKey);
    EXPECT_EQ(loose.endpoint, "1.2.3.4:51820");

    // The id is strict: a non-string id fails, and so does a list element without one.
    EXPECT_THROW(decodeJson<VpnDevice>(R"({"id":5})"), JsonDecodeError);
    EXPECT_THROW(decodeJson<QList<VpnDevice>>(R"([{"id":"a"},{"name":"b"}])"), JsonDecodeError);

    // The token is never kept or written; the flag survives a round trip.
    const auto withToken = decodeJson<VpnDevice>(R"({"id":"d","push_token":"secret"})");
    const Json out = encoded(withToken);
    // Only has_push_token, taken from the token seen at decode, is written.
    EXPECT_FALSE(out.contains("push_token"));
    EXPECT_EQ(out["has_push_token"], true);
    EXPECT_EQ(decodeJson<VpnDevice>(encodeJson(withToken)), withToken);
    // A default, empty name is still written, unlike an absent optional.
    EXPECT_TRUE(encoded(deviceWithId("d")).contains("name"));
}

TEST(VpnRecords, ProfileUsageKeyPairAndRoutingMode) {
    // Profiles accept partial input. amnezia.h1 must be a string even when it looks numeric, and
    // dns must be a list.
    const auto p = decodeJson<ManagedVpnProfile>(
        R"({"version":3,"dns":["1.1.1.1"],"amnezia":{"jc":4,"h1":"123"}})");
    EXPECT_EQ(p.version, 3);
    EXPECT_EQ(p.amnezia->h1, "123");
    EXPECT_FALSE(p.server);
    EXPECT_THROW(decodeJson<ManagedVpnProfile>(R"({"amnezia":{"h1":123}})"), JsonDecodeError);
    EXPECT_THROW(decodeJson<ManagedVpnProfile>(R"({"dns":"1.1.1.1"})"), JsonDecodeError);

    // usage is optional, but every entry in it needs device_id.
    EXPECT_FALSE(decodeJson<VpnDeviceUsageResponse>("{}").usage);
    EXPECT_THROW(decodeJson<VpnDeviceUsageResponse>(
                     R"({"usage":[{"device_id":"a"},{"connected":true}]})"),
                 JsonDecodeError);

    // The two keys alone do not decode into a pair. A pair this code encodes, with its third field
    // set, decodes back equal.
    EXPECT_THROW(decodeJson<WireGuardKeyPair>(R"({"privateKey":"a","publicKey":"b"})"),
                 JsonDecodeError);
    const WireGuardKeyPair pair{"priv", "pub", 2};
    EXPECT_EQ(decodeJson<WireGuardKeyPair>(encodeJson(pair)), pair);

    // Routing modes convert to and from their snake_case text, and unknown text fails.
    EXPECT_EQ(decodeJson<VpnRoutingMode>(R"("full_tunnel")"), VpnRoutingMode::fullTunnel);
    EXPECT_EQ(encoded(VpnRoutingMode::allExceptRu), "all_except_ru");
    EXPECT_THROW(decodeJson<VpnRoutingMode>(R"("smart")"), JsonDecodeError);

    // Equality reaches into the nested device, so renaming the device makes the tunnels differ.
    PreparedTunnel a{deviceWithId("d"), "cfg", "de", 1, VpnRoutingMode::allExceptRu, "ru",
                     0, 0, "v1", false};
    auto b = a;
    b.device.name = "other";
    EXPECT_NE(a, b);
}

TEST(SupportRecords, TicketsEnvelopesAndConfig) {
    const char* ticket =
        R"({"id":"t","subject":"s","message":"m","status":"open","source":"macos-native",
            "created_at":"c","updated_at":"u"%1})";
    const auto t = decodeJson<SupportTicket>(QString::fromLatin1(ticket).arg("").toUtf8());
    EXPECT_FALSE(t.messages);
    EXPECT_FALSE(t.priority);
    EXPECT_FALSE(t.adminNote);
    EXPECT_FALSE(t.closedAt);
    // A null messages reads as absent, but an object where a list belongs fails.
    EXPECT_FALSE(decodeJson<SupportTicket>(
                     QString::fromLatin1(ticket).arg(R"(,"messages":null)").toUtf8())
                     .messages);
    EXPECT_THROW(decodeJson<SupportTicket>(
                     QString::fromLatin1(ticket).arg(R"(,"messages":{})").toUtf8()),
                 JsonDecodeError);
    const QString badMessage =
        QString::fromLatin1(ticket).arg(
            R"(,"messages":[{"id":"m","ticket_id":"t","body":"b","created_at":"c"}])");
    // The ticket whose message fails is placed inside a snapshot envelope, and that one failure
    // fails the whole envelope.
    EXPECT_THROW(decodeJson<SupportSocketEnvelope>(
                     (R"({"type":"snapshot","tickets":[)" + badMessage + "]}").toUtf8()),
                 JsonDecodeError);

    // Every config field is optional, so {} equals the default. Feature flag values must be
    // booleans.
    EXPECT_EQ(decodeJson<AppRemoteConfig>("{}"), AppRemoteConfig{});
    EXPECT_EQ(decodeJson<AppRemoteConfig>(R"({"featureFlags":{"a":true}})").featureFlags->value("a"),
              true);
    EXPECT_THROW(decodeJson<AppRemoteConfig>(R"({"featureFlags":{"a":"on"}})"), JsonDecodeError);

    const char* update =
        R"({"updateAvailable":true,"required":false,"latestVersion":"1.2","latestBuild":%1,
            "minSupportedBuild":1,"downloadUrl":"/d"})";
    EXPECT_FALSE(decodeJson<AppUpdateCheckResult>(QString::fromLatin1(update).arg("7").toUtf8())
                     .currentBuildBlocked);
    // A quoted build number is rejected, not coerced.
    EXPECT_THROW(decodeJson<AppUpdateCheckResult>(
                     QString::fromLatin1(update).arg(R"("7")").toUtf8()),
                 JsonDecodeError);
}

TEST(SupportRecords, DiagnosticsReportEncoding) {
    ClientDiagnosticsReport r;
    r.platform = "macos";
    r.reason = "vpn_connect_failed";
    r.status = "warning";
    r.vpnState = "disconnected";
    // appVersionText joins version and build with a plus, so a default KIVAppInfo gives 0.1.0+1.
    r.appVersion = ClientDiagnosticsReport::appVersionText(KIVAppInfo{});
    EXPECT_EQ(r.appVersion, "0.1.0+1");

    const Json json = encoded(r);
    // Absent optionals are left out, while the empty samples map is still written as an empty
    // object.
    for (const char* key : {"device_id", "endpoint", "latency_avg_ms"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    EXPECT_EQ(json["samples"], Json::object());
    EXPECT_EQ(decodeJson<ClientDiagnosticsReport>(encodeJson(r)), r);

    r.latencyAverageMs = 12.5;
    r.samples.insert("app", "native");
    // Once set, the average is written under latency_avg_ms, and the added sample survives the
    // round trip.
    EXPECT_EQ(encoded(r)["latency_avg_ms"], 12.5);
    EXPECT_EQ(decodeJson<ClientDiagnosticsReport>(encodeJson(r)), r);
}

}  // namespace
