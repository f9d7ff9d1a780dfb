/*
 * Builds the fixed JSON documents the emulator serves for one demo account: user, entitlement,
 * plans, payments, locations, devices, tickets and per-location server facts. Each function
 * returns a new value on every call, so a caller can change what it gets without affecting later
 * calls. The records refer to one another by id: the entitlement's plan_id matches a plan,
 * payments name that plan and a subscription, and each device's node and location point to entries
 * in the locations table.
 */
#include "EmulatorSeed.h"

namespace kivemu::seed {

Json user() {
    // The id here is the author_id of the user's message in the ticket seed.
    return {{"id", "usr_demo_0001"}, {"email", "demo@kiv.example"}, {"status", "active"}};
}

Json entitlement() {
    // An active entitlement on the pro-monthly plan, with access to the tunnel switched on.
    return {
        {"active", true},
        {"plan_id", "pro-monthly"},
        {"display_name", "KIV Pro"},
        {"account_status", "active"},
        {"subscription_title", "KIV Pro"},
        {"subscription_subtitle", "Ежемесячная подписка"},
        {"remaining_text", "Действует до 14 января 2027"},
        {"status", "active"},
        {"tier", "pro"},
        {"current_period_end", "2027-01-14T00:00:00Z"},
        {"effective_expires_at", "2027-01-14T00:00:00Z"},
        {"vpn_access", true},
    };
}

Json plans() {
    // Amounts are in hundredths of the currency, so 49900 reads as 499.00; the team plan's 899000
    // is its price for the whole year.
    return Json::array({
        {{"id", "basic-monthly"}, {"name", "KIV Basic"}, {"provider", "yookassa"},
         {"amount_cents", 29900}, {"currency", "RUB"}, {"interval", "monthly"},
         {"device_limit", 3}, {"tier", "basic"}, {"status", "active"}},
        {{"id", "pro-monthly"}, {"name", "KIV Pro"}, {"provider", "yookassa"},
         {"amount_cents", 49900}, {"currency", "RUB"}, {"interval", "monthly"},
         {"device_limit", 5}, {"tier", "pro"}, {"status", "active"}},
        {{"id", "team-yearly"}, {"name", "KIV Team"}, {"provider", "yookassa"},
         {"amount_cents", 899000}, {"currency", "RUB"}, {"interval", "yearly"},
         {"device_limit", 10}, {"tier", "team"}, {"status", "active"}},
        // Not offered any more: the plan list still carries it.
        {{"id", "legacy-monthly"}, {"amount_cents", 19900}, {"currency", "RUB"},
         {"interval", "monthly"}, {"device_limit", 1}, {"tier", "basic"},
         {"status", "archived"}},
    });
}

Json payments() {
    // Newest first by created_at: one payment that succeeded, one that was fully refunded
    // (refunded amount equals the amount) and one that failed with a reason and no
    // subscription_id.
    return Json::array({
        {{"id", "pay_0003"}, {"subscription_id", "sub_0001"}, {"checkout_session_id", "cs_0003"},
         {"plan_id", "pro-monthly"}, {"provider", "yookassa"}, {"amount_minor", 49900},
         {"currency", "RUB"}, {"method", "card"}, {"status", "succeeded"},
         {"receipt_url", "https://pay.kiv.example/receipts/pay_0003"},
         {"paid_at", "2026-12-14T09:30:00Z"}, {"created_at", "2026-12-14T09:29:12Z"}},
        {{"id", "pay_0002"}, {"subscription_id", "sub_0001"}, {"plan_id", "pro-monthly"},
         {"provider", "yookassa"}, {"amount_minor", 49900}, {"currency", "RUB"},
         {"method", "card"}, {"status", "refunded"}, {"refunded_amount_minor", 49900},
         {"refunded_at", "2026-11-20T12:00:00Z"}, {"created_at", "2026-11-14T09:29:40Z"}},
        {{"id", "pay_0001"}, {"plan_id", "basic-monthly"}, {"provider", "yookassa"},
         {"amount_minor", 29900}, {"currency", "RUB"}, {"method", "sbp"}, {"status", "failed"},
         {"failure_reason", "insufficient_funds"}, {"created_at", "2026-10-14T08:00:00Z"}},
    });
}

Json locations() {
    // The five entries cover the availability cases: three healthy; Helsinki with no latency_ms
    // field at all; Warsaw degraded with zero healthy nodes; New York retired and offline even
    // though it still reports healthy nodes.
    return Json::array({
        {{"id", "de"}, {"country_code", "DE"}, {"city", "Frankfurt"}, {"flag_emoji", "🇩🇪"},
         {"availability", "available"}, {"status", "online"}, {"healthy_nodes", 3},
         {"latency_ms", 38.4}},
        {{"id", "nl"}, {"country_code", "NL"}, {"city", "Amsterdam"}, {"flag_emoji", "🇳🇱"},
         {"availability", "available"}, {"status", "online"}, {"healthy_nodes", 2},
         {"latency_ms", 44.9}},
        {{"id", "fi"}, {"country_code", "FI"}, {"city", "Helsinki"}, {"flag_emoji", "🇫🇮"},
         {"availability", "available"}, {"status", "online"}, {"healthy_nodes", 1}},
        {{"id", "pl"}, {"country_code", "PL"}, {"city", "Warsaw"}, {"flag_emoji", "🇵🇱"},
         {"availability", "available"}, {"status", "degraded"}, {"healthy_nodes", 0},
         {"latency_ms", 51.0}},
        {{"id", "us"}, {"country_code", "US"}, {"city", "New York"}, {"flag_emoji", "🇺🇸"},
         {"availability", "retired"}, {"status", "offline"}, {"healthy_nodes", 2},
         {"latency_ms", 120.5}},
    });
}

Json devices() {
    // The active device carries the full provisioning record; the revoked one keeps only a few
    // fields and a push provider with a stored token.
    return Json::array({
        {{"id", "dev_0001"}, {"name", "MacBook Air"}, {"status", "active"},
         {"assigned_ipv4", "10.66.0.2"}, {"node_id", "node-de-1"}, {"protocol", "amneziawg"},
         {"protocol_label", "AmneziaWG"}, {"endpoint", "198.51.100.10:51820"},
         {"latency_ms", 38.4},
         {"public_key", "9pVw0ae3kaUmsNnUxSCFYnHwybvjnvH9wXfG5bfmXAg="},
         {"provisioning_mode", "managed_native"}, {"client_key_ownership", "client"},
         {"external_device_id", "seed-installation-0001"}, {"platform", "macos"},
         {"has_push_token", false}},
        {{"id", "dev_0002"}, {"name", "iPhone"}, {"status", "revoked"},
         {"assigned_ipv4", "10.66.0.3"}, {"protocol", "amneziawg"}, {"platform", "ios"},
         {"push_provider", "apns"}, {"has_push_token", true}},
    });
}

Json tickets() {
    // One ticket holding two messages, the user's and the support reply; its top-level message
    // repeats the first message body and its status reads answered.
    return Json::array({
        {{"id", "tkt_0001"},
         {"subject", "Не подключается VPN"},
         {"message", "Добрый день! Не могу подключиться к серверу в Германии."},
         {"messages",
          Json::array({
              {{"id", "msg_0001"}, {"ticket_id", "tkt_0001"}, {"sender", "user"},
               {"author_id", "usr_demo_0001"},
               {"body", "Добрый день! Не могу подключиться к серверу в Германии."},
               {"created_at", "2026-12-13T10:00:00Z"}},
              {{"id", "msg_0002"}, {"ticket_id", "tkt_0001"}, {"sender", "admin"},
               {"author_id", "support_01"},
               {"body", "Здравствуйте! Попробуйте переподключиться, мы обновили сервер."},
               {"created_at", "2026-12-13T10:05:00Z"}},
          })},
         {"status", "answered"},
         {"priority", "normal"},
         {"source", "macos-native"},
         {"created_at", "2026-12-13T10:00:00Z"},
         {"updated_at", "2026-12-13T10:05:00Z"}},
    });
}

// The table is built once, on the first call, and each match is returned as a copy.
Json locationServer(const std::string& locationId) {
    // Documentation address ranges (RFC 5737): nothing real answers there.
    static const std::pair<const char*, Json> servers[] = {
        {"de", {{"server", "198.51.100.10"}}},
        {"nl", {{"server", "198.51.100.20"}}},
        {"fi", {{"server", "198.51.100.30"}}},
        {"pl", {{"server", "198.51.100.40"}}},
        {"us", {{"server", "198.51.100.50"}}},
    };
    // Linear search comparing the std::string with each C-string id; "de" finds the first entry.
    for (const auto& [id, facts] : servers) {
        if (locationId == id) return facts;
    }
    // An unknown id gives a JSON null, not an empty object.
    return nullptr;
}

}  // namespace kivemu::seed
