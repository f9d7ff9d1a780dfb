#pragma once

#include "ScriptedHttpServer.h"
#include "TaskRunner.h"

#include "Services/APIClient/KIVAPIClient.h"
#include "Support/Clock.h"

#include <gtest/gtest.h>

// An entitlement reply as the service sends it.
inline const QByteArray kEntitlement = R"({"active":true,"vpn_access":true,"plan_id":"pro"})";

// A client pointed at a scripted server, a clock that stands still, and version facts of
// the test's own.
class ApiTest : public ::testing::Test {
protected:
    // The client with other settings (a shorter time-out, other version facts).
    void reconfigure(KIVAPIClientSettings settings) { client = KIVAPIClient(server.url(), clock, settings); }
    static KIVAPIClientSettings settingsWithTimeout(std::chrono::milliseconds timeout) {
        return KIVAPIClientSettings{timeout, testAppInfo()};
    }
    static KIVAppInfo testAppInfo() { return KIVAppInfo{QStringLiteral("2.3.4"), 57}; }

    const ReceivedRequest& only() const {
        if (server.received().size() != 1) {
            ADD_FAILURE() << "expected one request, got " << server.received().size();
            static ReceivedRequest none;
            return none;
        }
        return server.received().front();
    }

    static Json bodyJson(const ReceivedRequest& r) { return Json::parse(r.body.toStdString()); }

    ScriptedHttpServer server;
    KIVManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 30, 45, 678), Qt::UTC)};
    KIVAPIClient client{server.url(), clock, KIVAPIClientSettings{std::chrono::milliseconds(12000), testAppInfo()}};
};
